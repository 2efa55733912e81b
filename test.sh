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

failures=()
started=$SECONDS
# stage NAME COMMAND...: runs the command, notes it when it fails; the status is the command's.
stage() {
  local name=$1 status at=$SECONDS
  shift
  echo "== $name"
  "$@"
  status=$?
  echo "== $name: $([ $status = 0 ] && echo passed || echo "FAILED (exit status $status)") in $(( SECONDS - at )) s"
  [ $status = 0 ] || failures+=("$name (exit status $status)")
  return $status
}
# The failed tests of the last ctest run in DIR, one line each.
failed_tests() {
  local log=$1/Testing/Temporary/LastTestsFailed.log
  [ -f "$log" ] && sed 's/^[0-9]*:/    /' "$log"
}

# A stage whose tools are missing fails on its own; the later ones are tried all the same.
stage "tools" ./scripts/ensure-tools.sh --install --tests
for cfg in release asan; do
  dir=build-test-$cfg
  extra=(-DCMAKE_BUILD_TYPE=Release)
  [ "$cfg" = asan ] && extra=(-DTAVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  if ! stage "build: $cfg" bash -c 'cmake -S . -B "$1" -G Ninja -DTAVO_WERROR=ON -DTAVO_TESTS=ON "${@:3}" >/dev/null &&
                                     cmake --build "$1" -j "$2"' build "$dir" "$jobs" "${extra[@]}"; then
    failures+=("tests: $cfg not run (the build failed)")
    continue
  fi
  # The shuffled whole-suite runs (ctest -L shuffled) are in the Release run, side by side with
  # the single tests; their names end in .shuffled.
  only=()
  [ "$cfg" = asan ] && only=(-LE shuffled)
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
  stage "tests: $cfg" ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" --timeout 600 "${only[@]}" ||
    failures+=("$(failed_tests "$dir")")
done
stage "fuzz: short runs" ./scripts/fuzz-short.sh

echo
echo "== summary: $(( SECONDS - started )) s, $jobs build jobs, $test_jobs tests at once"
if [ ${#failures[@]} = 0 ]; then
  echo "everything passed"
  exit 0
fi
echo "FAILED:"
printf '%s\n' "${failures[@]}" | sed '/^$/d; s/^[^ ]/  &/'
exit 1
