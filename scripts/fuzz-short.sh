#!/usr/bin/env bash
# A short run of every fuzz target (tests/fuzz) under libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer: each target a few seconds over a copy of its seed corpus, all side
# by side. Without a clang that links -fsanitize=fuzzer it says so and ends with 0 (the plain
# drivers over the corpus are tests of every build). A finding ends with 1 and leaves its input
# in the scratch directory, which is named.
#   scripts/fuzz-short.sh [SECONDS]   (default 5; TAVO_JOBS: build jobs)
#   scripts/fuzz-short.sh --build     (only the build, for test.sh to make beside other work)
set -uo pipefail
cd "$(dirname "$0")/.."
build_only=0
[ "${1:-}" = --build ] && { build_only=1; shift; }
seconds=${1:-5}
jobs=${TAVO_JOBS:-$(nproc 2>/dev/null || echo 2)}
cxx=${TAVO_FUZZ_CXX:-clang++}
dir=build-test-fuzz

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
if ! command -v "$cxx" >/dev/null || ! "$cxx" -fsanitize=fuzzer "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
  echo "== fuzz: $cxx with -fsanitize=fuzzer not available, short runs left out"
  exit 0
fi

targets=()
for c in tests/fuzz/corpus/*/; do targets+=("$(basename "$c")"); done
cmake -S . -B "$dir" -G Ninja -DTAVO_WERROR=ON -DTAVO_FUZZ=ON -DTAVO_TESTS=OFF \
  -DCMAKE_CXX_COMPILER="$cxx" >/dev/null || exit 1
cmake --build "$dir" -j "$jobs" --target "${targets[@]/#/fuzz_}" || exit 1
[ "$build_only" = 1 ] && exit 0

work=$(mktemp -d "${TMPDIR:-/tmp}/tavo-fuzz-short-XXXXXX")
echo "== fuzz: ${#targets[@]} targets, $seconds s each, in $work"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  cp tests/fuzz/corpus/"$t"/* "$work/$t"/
  TMPDIR="$work" "$dir/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$work/$t-" "$work/$t" >"$work/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")
    echo "fuzz_$t: ${runs:-?} executions"
  else
    echo "fuzz_$t: FINDING (log and input in $work)"
    tail -n 30 "$work/$t.log"
    failed=1
  fi
done
[ "$failed" = 0 ] && rm -rf "$work"
exit "$failed"
