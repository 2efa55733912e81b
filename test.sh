#!/usr/bin/env bash
# Builds everything twice (Release, and Debug with AddressSanitizer + UndefinedBehaviorSanitizer,
# both with warnings as errors) and runs every test of both builds; the Release build also runs
# each suite once more whole in shuffled order; then the short fuzz runs. Every stage runs even
# after one has failed (a stage that needs a failed build is reported as not run), and the end
# says what failed where; the exit status is 1 if anything did.
set -uo pipefail
cd "$(dirname "$0")"
jobs=${TAVO_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Most tests wait on a simulated line or phone rather than compute (on two cores the Release tests
# keep them a tenth busy at 8 at once, the ASan ones nine tenths at 16): run more of them at once
# than there are cores.
test_jobs=${TAVO_TEST_JOBS:-$(( jobs * 2 > 16 ? jobs * 2 : 16 ))}

started=$SECONDS
work=$(mktemp -d "${TMPDIR:-/tmp}/tavo-test-sh-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=$work/failures # one line for each failed stage or test; stages in the background add theirs too
: >"$failures"

# stage NAME COMMAND...: runs the command, notes it when it fails; the status is the command's.
stage() {
  local name=$1 status at=$SECONDS
  shift
  echo "== $name"
  "$@"
  status=$?
  echo "== $name: $([ $status = 0 ] && echo passed || echo "FAILED (exit status $status)") in $(( SECONDS - at )) s"
  [ $status = 0 ] || echo "$name (exit status $status)" >>"$failures"
  return $status
}
# build DIR CMAKE-OPTIONS...
build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DTAVO_WERROR=ON -DTAVO_TESTS=ON "$@" >/dev/null && cmake --build "$dir" -j "$jobs"
}
# run_tests DIR CTEST-OPTIONS...: the tests of a build; each failed one is noted by name.
run_tests() {
  local dir=$1 status log=$1/Testing/Temporary/LastTestsFailed.log
  shift
  rm -f "$log"
  ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" --timeout 600 "$@"
  status=$?
  [ -f "$log" ] && sed "s|^[0-9]*:|    failed in $dir: |" "$log" >>"$failures"
  return $status
}
# niced COMMAND...: at a lower priority, so that the tests running beside it keep their times.
niced() { (renice -n 10 -p "$BASHPID" >/dev/null; "$@"); }

# A stage whose tools are missing fails on its own; the later ones are tried all the same.
stage "tools" ./scripts/ensure-tools.sh --install --tests

# The Release tests mostly wait: the ASan build and the fuzz build compile meanwhile. Their
# output comes whole when they are done (the shuffled whole-suite runs, ctest -L shuffled, are
# among them; their names end in .shuffled).
release_tests=
if stage "build: release" build build-test-release -DCMAKE_BUILD_TYPE=Release; then
  stage "tests: release" run_tests build-test-release >"$work/release.log" 2>&1 &
  release_tests=$!
  echo "== tests: release: running beside the other builds"
else
  echo "tests: release not run (the build failed)" >>"$failures"
fi
if stage "build: asan" niced build build-test-asan -DTAVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug; then
  asan_built=1
else
  asan_built=0
  echo "tests: asan not run (the build failed)" >>"$failures"
fi
stage "build: fuzz" niced ./scripts/fuzz-short.sh --build
if [ -n "$release_tests" ]; then
  wait "$release_tests"
  cat "$work/release.log"
fi
[ "$asan_built" = 1 ] && stage "tests: asan" run_tests build-test-asan -LE shuffled
stage "fuzz: short runs" ./scripts/fuzz-short.sh

echo
echo "== summary: $(( SECONDS - started )) s, $jobs build jobs, $test_jobs tests at once"
if [ ! -s "$failures" ]; then
  echo "everything passed"
  exit 0
fi
echo "FAILED:"
sed 's/^[^ ]/  &/' "$failures"
exit 1
