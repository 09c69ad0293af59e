#!/usr/bin/env bash
# Fails when a tracked C or C++ file is not as clang-format-14 writes it with the repository's
# .clang-format; clang-format names each file and line that differ. To fix a file:
# clang-format-14 -i FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format-14 >/dev/null || {
    echo "check-format: no clang-format-14 (scripts/install-deps.sh)" >&2
    exit 2
}
files=$(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | wc -l)
if ! git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
    xargs -0 clang-format-14 --dry-run --Werror; then
    echo "check-format: the files above are not formatted (clang-format-14 -i FILE)" >&2
    exit 1
fi
echo "check-format: $files files formatted"
