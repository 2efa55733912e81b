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
for f in bin/tavo bin/xbitool bin/tracedump bin/phonesim share/man/man1/tavo.1.gz share/man/man1/xbitool.1.gz \
         share/man/man1/tracedump.1.gz share/man/man1/phonesim.1.gz share/doc/tavo/README.md share/doc/tavo/doc/manual.md \
         share/doc/tavo/doc/design.md share/doc/tavo/doc/benchmarks.md share/doc/tavo/TAVO.INI \
         share/doc/tavo/copyright share/doc/tavo/changelog.gz share/doc/tavo/60-tavo-serial.rules \
         share/bash-completion/completions/tavo share/bash-completion/completions/xbitool \
         share/bash-completion/completions/tracedump share/bash-completion/completions/phonesim; do
    [ -f "$prefix/usr/$f" ] || fail "not installed: $f"
done
for page in "$prefix"/usr/share/man/man1/*.gz; do
    gzip -t "$page" || fail "not a gzip file: $page"
done
gzip -dc "$prefix/usr/share/doc/tavo/changelog.gz" | grep -q "^tavo (" || fail "changelog.gz holds no Debian changelog"
if command -v bash >/dev/null 2>&1; then
    # The completion loads, and completes the options of tavo and the commands of xbitool.
    words=$(bash -c '. "$1"; COMP_WORDS=(tavo /no); COMP_CWORD=1; _tavo; echo "${COMPREPLY[*]}"
                     COMP_WORDS=(xbitool co); COMP_CWORD=1; _xbitool; echo "${COMPREPLY[*]}"' _ \
            "$prefix/usr/share/bash-completion/completions/tavo") || fail "the bash completion does not load"
    [ "$words" = "$(printf '/nocheck /nopatch\ncompare')" ] || fail "bash completion offered: $words"
fi

# The installed tavo, with the example TAVO.INI found through VCBINI, from an empty directory.
mkdir "$prefix/work" && cd "$prefix/work" || exit 1
out=$(env -i PATH=/usr/bin:/bin TMP="$prefix/work" VCBINI="$prefix/usr/share/doc/tavo" TAVO_COM1=none \
      TAVO_COM2=none TAVO_COM3=none TAVO_COM4=none NO_COLOR=1 "$prefix/usr/bin/tavo" /i 2>&1)
status=$?
[ $status -eq 0 ] || { echo "$out"; fail "installed tavo /i: exit status $status"; }
case $out in *"TAVO"*"V1."*) ;; *) echo "$out"; fail "tavo /i printed no information page" ;; esac

# An installed program run as an ordinary user: its directory cannot be written, so the trace
# goes to the user's state directory; TAVO.INI comes from the user's settings directory; without
# one, standard error names the installed example. Run as nobody when the test runs as root.
as_user=""
if [ "$(id -u)" -eq 0 ]; then
    if command -v setpriv >/dev/null 2>&1 && id nobody >/dev/null 2>&1; then
        as_user="setpriv --reuid=$(id -u nobody) --regid=$(id -g nobody) --clear-groups"
    else
        as_user=skip
    fi
fi
if [ "$as_user" = skip ]; then
    echo "root without setpriv: the places of an ordinary user are not checked"
else
    chmod 755 "$prefix" && chmod 555 "$prefix/usr/bin"
    user=$prefix/user && mkdir -p "$user/home" "$user/state" "$user/config/tavo" "$user/work"
    cp "$prefix/usr/share/doc/tavo/TAVO.INI" "$user/config/tavo/TAVO.INI"
    [ -n "$as_user" ] && chown -R nobody "$user"
    run_user() { # HOME, XDG_STATE_HOME, XDG_CONFIG_HOME, arguments
        h=$1 s=$2 c=$3; shift 3
        (cd "$user/work" && env -i PATH=/usr/bin:/bin HOME="$h" ${s:+XDG_STATE_HOME="$s"} ${c:+XDG_CONFIG_HOME="$c"} \
            TAVO_COM1=none TAVO_COM2=none TAVO_COM3=none TAVO_COM4=none NO_COLOR=1 \
            $as_user "$prefix/usr/bin/tavo" "$@" 2>"$user/err")
    }
    out=$(run_user "$user/home" "$user/state" "$user/config" /i)
    status=$?
    [ $status -eq 0 ] || { echo "$out"; cat "$user/err"; fail "tavo /i as a user: exit status $status"; }
    case $out in *"Ini-FILE: $user/config/tavo/TAVO.INI"*) ;; *) echo "$out"; fail "TAVO.INI not read from XDG_CONFIG_HOME" ;; esac
    [ -s "$user/state/tavo/trace00.trc" ] || fail "no trace file in XDG_STATE_HOME/tavo"
    "$prefix/usr/bin/tracedump" "$user/state/tavo/trace00.trc" >/dev/null || fail "tracedump cannot read the trace"

    # Without XDG_*: under HOME; without any TAVO.INI: the example and where to copy it.
    mkdir -p "$user/home/.config/tavo" && cp "$user/config/tavo/TAVO.INI" "$user/home/.config/tavo/"
    [ -n "$as_user" ] && chown -R nobody "$user/home"
    out=$(run_user "$user/home" "" "" /i) || { echo "$out"; fail "tavo /i with HOME only"; }
    case $out in *"Ini-FILE: $user/home/.config/tavo/TAVO.INI"*) ;; *) echo "$out"; fail "HOME's .config not used" ;; esac
    [ -s "$user/home/.local/state/tavo/trace00.trc" ] || fail "no trace file in HOME's .local/state/tavo"
    out=$(run_user "$user/state" "" "" /i)
    status=$?
    [ $status -eq 206 ] || { echo "$out"; fail "no TAVO.INI: exit status $status"; }
    grep -q "the example is $prefix/usr/share/doc/tavo/TAVO.INI: mkdir -p $user/state/.config/tavo && cp " "$user/err" ||
        { cat "$user/err"; fail "no line naming the installed example"; }
    chmod 755 "$prefix/usr/bin"
fi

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
for f in ./usr/bin/tavo ./usr/bin/xbitool ./usr/bin/tracedump ./usr/bin/phonesim ./usr/share/man/man1/tavo.1.gz \
         ./usr/share/doc/tavo/TAVO.INI ./usr/share/doc/tavo/copyright ./usr/share/doc/tavo/changelog.gz; do
    echo "$contents" | grep -q " $f\$" || fail "package lacks $f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6; do
    case $depends in *"$lib"*) ;; *) fail "package does not depend on $lib: $depends" ;; esac
done
maintainer=$(dpkg-deb -f "$deb" Maintainer)
case $maintainer in *@localhost*|"") fail "package maintainer: '$maintainer'" ;; esac
if command -v lintian >/dev/null 2>&1; then
    errors=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep '^E: ')
    [ -z "$errors" ] || { echo "$errors"; fail "lintian reports errors"; }
fi
echo "installed programs run; package $(basename "$deb"), Depends: $depends"
