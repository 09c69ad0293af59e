#!/usr/bin/env bash
# The Windows x64 module, cross-built with clang and lld for mingw-w64 and tested under Wine;
# then its release package, checked, its symbols zip, and two more builds of the release targets
# in fresh folders, which must give the same bytes.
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
cmake --build --preset windows --target symbols

# Reproducible: the module and the package from a fresh build of this tree equal, byte for
# byte, those from a fresh build of a copy of it in another folder (so other source and build
# paths). Both take their time stamps from the commit.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/copy"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - |
    tar -xf - -C "$tmp/copy"
for build in "$tmp/a" "$tmp/copy/build/b"; do
    src=.
    [ "$build" = "$tmp/a" ] || src="$tmp/copy"
    (cd "$src" && cmake --preset windows -B "$build" -DVEVAZERIZIR_TESTS=OFF >/dev/null)
    cmake --build "$build" --target package symbols >/dev/null
done
for file in VEVAZErizir.dsm VEVAZErizir.pdb $(cd "$tmp/a" && ls VEVAZErizir-*-win64.zip) \
    $(cd "$tmp/a" && ls VEVAZErizir-*-win64-symbols.zip); do
    cmp "$tmp/a/$file" "$tmp/copy/build/b/$file"
    echo "reproducible: $file"
done
