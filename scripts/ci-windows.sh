#!/usr/bin/env bash
# The Windows x64 module, cross-built with mingw-w64 and tested under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
cmake/wine-run.sh --init # makes the Wine prefix once, before tests are listed through Wine
cmake --preset windows
cmake --build --preset windows
# Wine fails a process start now and then (about one in ten thousand): a test that fails is run
# again, up to three times in all.
ctest --preset windows --repeat until-pass:3
