#!/usr/bin/env bash
# The Windows x64 module, cross-built with clang and lld for mingw-w64 and tested under Wine;
# then its release package, checked, and its symbols zip; then two more builds of both, signed
# with a throwaway certificate, which must give the same bytes, and the signed package checked
# and run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
cmake/wine-run.sh --init # makes the Wine prefix once, before tests are listed through Wine
cmake --preset windows
cmake --build --preset windows
# Wine fails a process start now and then (about one in ten thousand): the test's program
# prints nothing at all (a GoogleTest program always names itself first), or a line of Wine's
# loader, or a test reports the failed CreateProcess of a program it starts (tests/host:
# "cannot start X.exe: error N"). Under load Wine 8 also loses a thread now and then, in test
# hosts that start and end thousands of threads and processes: the thread is gone but its end
# never reached wineserver (a join then waits for ever), or it went while it held ntdll's own
# lock of the handle cache (NtClose then blocks for ever), and the test runs into its timeout
# with its output stopped in the middle. Only such tests run again, up to three runs in all,
# and are named; any other failure fails the script.
wine_start_failure='^wine: (could not load|failed to|cannot)|^wine client error|cannot start [^ ]+[.]exe: error [0-9]+$'
results=build/windows/Testing/Temporary
# True when the output of test `$1` in the last run shows a failed Wine start.
wine_failed_to_start() {
    awk -v name="$1" -v failure="$wine_start_failure" '
        /^[0-9]+\/[0-9]+ Test: / {
            sub(/^[0-9]+\/[0-9]+ Test: /, ""); inside = $0 == name; output = 0; next
        }
        inside && /^Output:$/ { output = 1; lines = 0; next }
        inside && output == 1 && /^-+$/ { output = 2; next }
        inside && output == 2 && /^<end of output>$/ { if (lines == 0) found = 1; output = 0; next }
        inside && output == 2 { ++lines; if ($0 ~ failure) found = 1 }
        END { exit !found }' "$results/LastTest.log"
}
# True when test `$1` ran into its timeout in the last run (ctest's console output).
timed_out() {
    awk -v name=" $1 " '/Test +#[0-9]+: / && index($0, name) && index($0, "***Timeout") { found = 1 }
        END { exit !found }' "$results/console.log"
}
run=(ctest --preset windows)
mkdir -p "$results"
for attempt in 1 2 3; do
    if "${run[@]}" | tee "$results/console.log"; then
        break
    fi
    retried=()
    while IFS= read -r name; do
        if [ "$attempt" -lt 3 ] && { wine_failed_to_start "$name" || timed_out "$name"; }; then
            retried+=("$name")
        else
            echo "ci-windows: failed: $name" >&2
            exit 1
        fi
    done < <(cut -d: -f2- "$results/LastTestsFailed.log")
    [ "${#retried[@]}" -gt 0 ] || exit 1 # no test failed: ctest itself did
    printf 'ci-windows: run again after a failed Wine start or a lost thread: %s\n' "${retried[@]}"
    run=(ctest --preset windows --rerun-failed)
done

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
python3 tests/windows/check_hardening.py module "$dir/VEVAZErizir.dsm" | tail -1
python3 tests/windows/check_hardening.py program "$dir/dsmhost.exe" | tail -1
windows_dir="Z:${dir//\//\\}"
cmake/wine-run.sh build/windows/packaging/version_info.exe "$windows_dir\\VEVAZErizir.dsm"
head -c 1000000 /dev/urandom >"$tmp/plain"
host() { VEVAZERIZIR_KEY=throwaway cmake/wine-run.sh "$dir/dsmhost.exe" \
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
