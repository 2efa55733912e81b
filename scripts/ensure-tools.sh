#!/usr/bin/env bash
# Checks for the tools that the build, the tests and the demo use, and says which Debian
# packages bring what is missing. --install installs them (apt-get, through sudo when not
# root); test.sh, demo.sh and .ci/run ask for that. --tests adds GoogleTest, which only the
# tests need.
#   scripts/ensure-tools.sh [--install] [--tests]
set -euo pipefail
install=0
tests=0
for arg in "$@"; do
  case "$arg" in
    --install) install=1 ;;
    --tests) tests=1 ;;
    *) echo "usage: scripts/ensure-tools.sh [--install] [--tests]" >&2; exit 2 ;;
  esac
done

missing=()
need() { # need PACKAGE COMMAND...
  local package=$1 command
  shift
  for command in "$@"; do
    if ! command -v "$command" >/dev/null; then
      [[ " ${missing[*]-} " == *" $package "* ]] || missing+=("$package")
      return
    fi
  done
}
need cmake cmake ctest
need ninja-build ninja
need g++ g++
need coreutils nproc mktemp seq truncate head
if [ "$tests" = 1 ]; then
  found=0
  for config in /usr/lib/cmake/GTest /usr/lib/*/cmake/GTest /usr/local/lib/cmake/GTest /usr/local/lib/*/cmake/GTest; do
    [ -e "$config/GTestConfig.cmake" ] && found=1
  done
  [ "$found" = 1 ] || missing+=(libgtest-dev)
fi

[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$install" = 0 ]; then
  echo "missing: ${missing[*]}" >&2
  again="scripts/ensure-tools.sh --install"
  [ "$tests" = 1 ] && again+=" --tests"
  echo "install with: sudo apt-get install ${missing[*]}   (or: $again)" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
