#!/usr/bin/env bash
# Builds everything twice (Release, and Debug with AddressSanitizer + UndefinedBehaviorSanitizer,
# both with warnings as errors) and runs every test of both builds; the Release build also runs
# each suite once more whole in shuffled order.
set -euo pipefail
cd "$(dirname "$0")"
jobs=${TAVO_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Most tests wait on a simulated line or phone rather than compute: run more of them at once than
# there are cores.
test_jobs=${TAVO_TEST_JOBS:-$(( jobs * 2 > 8 ? jobs * 2 : 8 ))}
./scripts/ensure-tools.sh --install --tests
for cfg in release asan; do
  dir=build-test-$cfg
  extra=(-DCMAKE_BUILD_TYPE=Release)
  [ "$cfg" = asan ] && extra=(-DTAVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  cmake -S . -B "$dir" -G Ninja -DTAVO_WERROR=ON -DTAVO_TESTS=ON "${extra[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests: $cfg"
  only=()
  [ "$cfg" = asan ] && only=(-LE shuffled)
  ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" --timeout 600 "${only[@]}"
done
echo "== fuzz: short runs"
./scripts/fuzz-short.sh
