#!/usr/bin/env bash
# Builds everything twice (Release, and Debug with AddressSanitizer + UndefinedBehaviorSanitizer,
# both with warnings as errors) and runs every test of both builds.
set -euo pipefail
cd "$(dirname "$0")"
jobs=${TAVO_JOBS:-$(nproc 2>/dev/null || echo 2)}
./scripts/ensure-tools.sh --install --tests
for cfg in release asan; do
  dir=build-test-$cfg
  extra=(-DCMAKE_BUILD_TYPE=Release)
  [ "$cfg" = asan ] && extra=(-DTAVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  cmake -S . -B "$dir" -G Ninja -DTAVO_WERROR=ON -DTAVO_TESTS=ON "${extra[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests: $cfg"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
done
