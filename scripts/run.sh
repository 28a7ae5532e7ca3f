#!/usr/bin/env bash
# Installs what is missing, builds the program optimised and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF -DKV_BENCH=OFF
cmake --build build/release -j "$(nproc)"
exec build/release/app/korvantis "$@"
