#!/usr/bin/env bash
# The Windows x64 module, cross-built with mingw-w64 and tested under Wine; then its release
# package, checked, and two more builds of the package, which must give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
cmake/wine-run.sh --init # makes the Wine prefix once, before tests are listed through Wine
cmake --preset windows
cmake --build --preset windows
# Wine fails a process start now and then (about one in ten thousand): a test that fails is run
# again, up to three times in all.
ctest --preset windows --repeat until-pass:3

cmake --build --preset windows --target package
bash scripts/check-package.sh build/windows/VEVAZErizir-*-win64.zip

# Reproducible: two builds of the package under other folders, file systems, umasks and time
# zones give the same bytes.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bash scripts/check-reproducible.sh windows "$tmp"
