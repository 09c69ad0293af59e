#!/usr/bin/env bash
# Builds the release package of a preset twice and checks that the module and the package (and
# on Windows dsmhost.exe, both PDBs and the symbols zip) are the same bytes: once from this tree in OUT/a, once from a copy of it in another folder on
# another file system (tmpfs, /dev/shm), under umask 077 and the time zone UTC+14. So other
# source and build paths, file modes, directory order and local time; both builds take their
# times from the commit (SOURCE_DATE_EPOCH). OUT/a is left for further checks.
#   scripts/check-reproducible.sh PRESET OUT [CMAKE OPTIONS...]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=$1 out=$2
shift 2
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
other=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$other"' EXIT
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$other"
options=(-DVEVAZERIZIR_TESTS=OFF -DVEVAZERIZIR_BENCH=OFF "$@")
cmake --preset "$preset" -B "$out/a" "${options[@]}" >/dev/null
targets=(package)
if grep -q '^build symbols:' "$out/a/build.ninja"; then
    targets+=(symbols)
fi
cmake --build "$out/a" --target "${targets[@]}" >/dev/null
(
    cd "$other"
    umask 077
    export TZ='<+14>-14' # Kiritimati's, spelt out so that it needs no time zone data
    cmake --preset "$preset" -B build/b "${options[@]}" >/dev/null
    cmake --build build/b --target "${targets[@]}" >/dev/null
)
shopt -s nullglob
packages=()
for package in "$out"/a/VEVAZErizir-*.zip "$out"/a/VEVAZErizir-*.tar.gz; do
    [[ $package == *-symbols.zip ]] || packages+=("$package")
done
if [ ${#packages[@]} -ne 1 ]; then
    echo "check-reproducible: no single package in $out/a" >&2
    exit 1
fi
files=(VEVAZErizir.dsm "$(basename "${packages[0]}")")
for symbols in "$out"/a/VEVAZErizir.pdb "$out"/a/dsmhost.exe "$out"/a/dsmhost.pdb \
    "$out"/a/VEVAZErizir-*-symbols.zip; do
    [ -e "$symbols" ] && files+=("$(basename "$symbols")")
done
for file in "${files[@]}"; do
    cmp "$out/a/$file" "$other/build/b/$file"
    echo "reproducible: $file"
done
