#!/usr/bin/env bash
# The Windows x64 module, cross-built in Microsoft's ABI with clang-cl and lld-link, and tested
# under Wine by programs built with clang and lld for mingw-w64; then its release package,
# checked, and its symbols zip; then two more builds of both, signed with a throwaway
# certificate, which must give the same bytes, and the signed package checked and run under
# Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
# The Wine prefix, before tests are listed through Wine; no deaths yet.
cmake/scripts/wine-run.sh --init
cmake --preset windows
cmake --build --preset windows
# Every test runs once. A program that Wine did not start, that was cut short or that hung fails
# its test, and the runner names the cause (tests/runner/run_gtest.cmake,
# cmake/scripts/wine-run.sh).
ctest --preset windows
# A wineserver that died at any time since --init fails the job, whether or not a test saw it.
cmake/scripts/wine-run.sh --deaths

cmake --build --preset windows --target package
bash scripts/check-package.sh build/windows/VEVAZErizir-*-win64.zip
cmake --build --preset windows --target symbols

# A throwaway code-signing certificate with a random password, made for this run. The
# password is given only to the commands that sign (and openssl), as a release build would.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
password=$(openssl rand -hex 16)
openssl req -x509 -newkey rsa:3072 -sha256 -days 2 -nodes -subj "/CN=VEVAZErizir CI throwaway" \
    -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=codeSigning \
    -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null
VEVAZERIZIR_SIGN_PASSWORD=$password openssl pkcs12 -export -inkey "$tmp/key.pem" \
    -in "$tmp/cert.pem" -passout env:VEVAZERIZIR_SIGN_PASSWORD -out "$tmp/sign.p12"

# Reproducible, signatures included: two signed builds of the package under other folders,
# file systems, umasks and time zones give the same bytes. Without a time stamp, whose time
# would differ (scripts/ci-sign-token.sh signs with one).
VEVAZERIZIR_SIGN_PASSWORD=$password bash scripts/check-reproducible.sh windows "$tmp" \
    -DVEVAZERIZIR_SIGN_PKCS12="$tmp/sign.p12" -DVEVAZERIZIR_SIGN_TIMESTAMP=none

# The signed package as a recipient gets it: the sums, the signatures, the programs' hardening,
# the version resource, and a round trip through the signed module and dsmhost.exe under Wine.
package=$(ls "$tmp"/a/VEVAZErizir-*-win64.zip)
bash scripts/check-package.sh "$package"
mkdir "$tmp/unpacked"
(cd "$tmp/unpacked" && cmake -E tar xf "$package")
dir="$tmp/unpacked/$(basename "$package" .zip)"
for file in VEVAZErizir.dsm dsmhost.exe; do
    if ! osslsigncode verify -CAfile "$tmp/cert.pem" -in "$dir/$file" >"$tmp/verify.log"; then
        cat "$tmp/verify.log"
        exit 1
    fi
    echo "signature verified: $file"
done
python3 tests/module/windows/check_hardening.py module "$dir/VEVAZErizir.dsm" | tail -1
python3 tests/module/windows/check_hardening.py program "$dir/dsmhost.exe" | tail -1
windows_dir="Z:${dir//\//\\}"
cmake/scripts/wine-run.sh build/windows/packaging/version_info.exe "$windows_dir\\VEVAZErizir.dsm"
head -c 1000000 /dev/urandom >"$tmp/plain"
host() { VEVAZERIZIR_KEY=throwaway cmake/scripts/wine-run.sh "$dir/dsmhost.exe" \
    --module "$windows_dir\\VEVAZErizir.dsm" "$@"; }
host encrypt <"$tmp/plain" >"$tmp/sealed"
host decrypt <"$tmp/sealed" | cmp - "$tmp/plain"
host demo --updates 50
echo "signed package: round trip intact"

# The password reaches no file of the build; a wrong, unset or empty one, or an interrupted
# step, leaves no package and no password behind (scripts/check-signing.sh).
if grep -rqF "$password" "$tmp/a"; then
    echo "ci-windows: the signing password is in a file of the build" >&2
    exit 1
fi
VEVAZERIZIR_SIGN_PASSWORD=$password bash scripts/check-signing.sh "$tmp/a"
# No process that the builds started (Wine's server and services outlive them) keeps it.
holders=$(grep -lsF "$password" /proc/[0-9]*/environ || true)
if [ -n "$holders" ]; then
    echo "ci-windows: processes still hold the signing password: $holders" >&2
    exit 1
fi
