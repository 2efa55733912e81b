#!/bin/sh
# The command lines of the tools and benchmarks: --help is usage on standard output (exit 0),
# --version names program and version, a wrong option is one line on standard error naming it
# (exit 2). tavo keeps its own options (/h).
#   options_test.sh BIN_DIR VERSION
set -u
bin=$1
version=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavo-options-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

programs="xbitool tracedump phonesim"
for b in "$bin"/bench_*; do [ -x "$b" ] && programs="$programs $(basename "$b")"; done
for p in $programs; do
    "$bin/$p" --help >"$scratch/out" 2>"$scratch/err"; status=$?
    [ $status -eq 0 ] || fail "$p --help: exit status $status"
    grep -q "^usage: $p" "$scratch/out" || fail "$p --help: no usage on standard output"
    [ -s "$scratch/err" ] && fail "$p --help wrote to standard error: $(cat "$scratch/err")"

    "$bin/$p" --version >"$scratch/out" 2>"$scratch/err"; status=$?
    [ $status -eq 0 ] || fail "$p --version: exit status $status"
    [ "$(cat "$scratch/out")" = "$p $version" ] || fail "$p --version printed '$(cat "$scratch/out")'"

    "$bin/$p" --no-such-option >"$scratch/out" 2>"$scratch/err"; status=$?
    [ $status -eq 2 ] || fail "$p --no-such-option: exit status $status"
    [ "$(wc -l <"$scratch/err")" -eq 1 ] || fail "$p --no-such-option: not one line: $(cat "$scratch/err")"
    grep -q -- "--no-such-option" "$scratch/err" || fail "$p: the line does not name the option: $(cat "$scratch/err")"
    [ -s "$scratch/out" ] && fail "$p --no-such-option wrote to standard output"
done
[ $failed -eq 0 ] && echo "checked: $programs"
exit $failed
