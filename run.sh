#!/usr/bin/env bash
# Builds the studio with everything beside it (engine, gnuplot link, examples, updater)
# and starts it. Extra arguments are documents to open.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
# The studio's target brings its companions (engine, examples, updater), not the tests.
cmake --build build-release --target zarvo-studio -j"$(nproc)"
studio="build-release/tree/studio/Contents/Linux/zarvo-studio"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a "$studio" "$@"
fi
exec "$studio" "$@"
