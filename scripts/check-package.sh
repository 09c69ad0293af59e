#!/usr/bin/env bash
# Unpacks a release package (.zip or .tar.gz) into a temporary folder and checks it as a
# recipient would: it has its install text (and the Linux package the README), SHA256SUMS lists
# every other file, and sha256sum -c accepts them all.
#   scripts/check-package.sh PACKAGE
set -euo pipefail
package=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
case "$package" in
    *.zip) cmake -E tar xf "$package" ;;
    *.tar.gz) tar -xzf "$package" ;;
    *) echo "check-package: not a package: $package" >&2; exit 2 ;;
esac
cd "$(basename "$package" | sed -E 's/\.(zip|tar\.gz)$//')"
wanted="INSTALL.txt"
case "$package" in *.tar.gz) wanted="$wanted README.md" ;; esac
for name in $wanted; do
    if [ -z "$(find . -type f -name "$name")" ]; then
        echo "check-package: the package has no $name" >&2
        exit 1
    fi
done
listed=$(sed -E 's/^[0-9a-f]{64}  //' SHA256SUMS | sort)
present=$(find . -type f ! -name SHA256SUMS | sed 's|^\./||' | sort)
if [ "$listed" != "$present" ]; then
    echo "check-package: SHA256SUMS does not list exactly the package's files" >&2
    diff <(echo "$listed") <(echo "$present") >&2 || true
    exit 1
fi
sha256sum --strict --quiet -c SHA256SUMS
echo "$(basename "$package"): $(echo "$present" | wc -l) files, sums correct"
