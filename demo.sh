#!/usr/bin/env bash
# Builds the programs and runs them on the demo set-up in demo/ (TAVO_JOBS: build jobs, as for
# test.sh).
set -euo pipefail
cd "$(dirname "$0")"
jobs=${TAVO_JOBS:-$(nproc 2>/dev/null || echo 2)}
./scripts/ensure-tools.sh --install
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs" --target tavo xbitool tracedump phonesim
exec ./demo/run-demo.sh "$PWD/build/bin"
