#!/usr/bin/env bash
# Builds the Debian package of the studio (optimised build in build-release/) and prints
# its path. Install it with: apt-get install ./build-release/zarvo-studio_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")"
# dpkg-shlibdeps finds the dependencies; CPack needs file to pick out the programs.
tools/install-deps.sh dpkg-dev file
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
# The studio's target builds the whole application tree beside it; the tests are not needed.
cmake --build build-release --target zarvo-studio -j"$(nproc)"
cd build-release
rm -f zarvo-studio_*.deb
cpack -G DEB >/dev/null
ls "$PWD"/zarvo-studio_*.deb
