#!/usr/bin/env bash
# Builds everything and runs the program on the demo set-up in demo/.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)
./scripts/ensure-tools.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs"
exec ./demo/run-demo.sh "$PWD/build/bin"
