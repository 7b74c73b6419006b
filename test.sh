#!/usr/bin/env bash
# Builds everything with the address and undefined-behaviour sanitizers and runs every
# test through CTest. Exits non-zero on any failure. Benchmarks are not run here.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZARVO_SANITIZE=ON -DZARVO_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-asan -j"${ZARVO_JOBS:-$(nproc)}"
cd build-asan
ctest --output-on-failure -j"${ZARVO_JOBS:-$(nproc)}" -LE benchmark "$@"
