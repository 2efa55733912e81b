#!/bin/sh
# Installs the build into a temporary prefix and runs the installed programs; then makes the
# Debian package where dpkg-deb is there and checks what it holds and depends on.
#   install_test.sh BUILD_DIR
set -u
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tavo-install-XXXXXX") || exit 1
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix/usr" >"$prefix/install.log" 2>&1 || { cat "$prefix/install.log"; fail "cmake --install"; }
for f in bin/tavo bin/xbitool bin/tracedump bin/phonesim share/man/man1/tavo.1 share/man/man1/xbitool.1 \
         share/man/man1/tracedump.1 share/man/man1/phonesim.1 share/doc/tavo/README.md share/doc/tavo/TAVO.INI; do
    [ -f "$prefix/usr/$f" ] || fail "not installed: $f"
done

# The installed tavo, with the example TAVO.INI found through VCBINI, from an empty directory.
mkdir "$prefix/work" && cd "$prefix/work" || exit 1
out=$(env -i PATH=/usr/bin:/bin TMP="$prefix/work" VCBINI="$prefix/usr/share/doc/tavo" TAVO_COM1=none \
      TAVO_COM2=none TAVO_COM3=none TAVO_COM4=none NO_COLOR=1 "$prefix/usr/bin/tavo" /i 2>&1)
status=$?
[ $status -eq 0 ] || { echo "$out"; fail "installed tavo /i: exit status $status"; }
case $out in *"TAVO"*"V1."*) ;; *) echo "$out"; fail "tavo /i printed no information page" ;; esac

out=$("$prefix/usr/bin/xbitool" --help) || fail "installed xbitool --help: exit status $?"
case $out in "usage: xbitool build"*) ;; *) echo "$out"; fail "xbitool --help printed no usage" ;; esac

if ! command -v dpkg-deb >/dev/null 2>&1; then
    echo "dpkg-deb not installed: the package is not checked"
    exit 0
fi
cd "$build" || exit 1
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$prefix/deb" >"$prefix/cpack.log" 2>&1 ||
    { cat "$prefix/cpack.log"; fail "cpack -G DEB"; }
deb=$(ls "$prefix"/deb/tavo_*.deb) || fail "no package written"
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/tavo ./usr/bin/xbitool ./usr/bin/tracedump ./usr/bin/phonesim ./usr/share/man/man1/tavo.1 \
         ./usr/share/doc/tavo/TAVO.INI; do
    echo "$contents" | grep -q " $f\$" || fail "package lacks $f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6; do
    case $depends in *"$lib"*) ;; *) fail "package does not depend on $lib: $depends" ;; esac
done
echo "installed programs run; package $(basename "$deb"), Depends: $depends"
