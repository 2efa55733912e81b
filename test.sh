#!/usr/bin/env bash
# Builds everything twice (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs every test of both builds.
set -euo pipefail
cd "$(dirname "$0")"
jobs=${TAVO_JOBS:-$(nproc 2>/dev/null || echo 2)}
./scripts/ensure-tools.sh --install --tests
for cfg in release asan; do
  dir=build-test-$cfg
  extra=()
  [ "$cfg" = asan ] && extra=(-DTAVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  cmake -S . -B "$dir" -G Ninja -DTAVO_WERROR=ON -DTAVO_TESTS=ON "${extra[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests: $cfg"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
done
