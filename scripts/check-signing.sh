#!/usr/bin/env bash
# Checks the signing step of BUILD, a Windows build folder configured with
# -DVEVAZERIZIR_SIGN_PKCS12 that has made its package, whose key file's password is in
# VEVAZERIZIR_SIGN_PASSWORD: a wrong, unset or empty password fails the package step with its
# cause named (an unset or empty one before osslsigncode runs) and leaves no package under the
# release name; a step interrupted while signing leaves the password in no file of the build;
# Wine programs get no password. The package is left removed.
#   VEVAZERIZIR_SIGN_PASSWORD=... scripts/check-signing.sh BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
password=$VEVAZERIZIR_SIGN_PASSWORD
export -n VEVAZERIZIR_SIGN_PASSWORD # given only to the commands that need it
package=$(ls "$build"/VEVAZErizir-*-win64.zip)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "check-signing: $*" >&2
    exit 1
}
cp "$package" "$tmp/earlier.zip"

for case in wrong unset empty; do
    case $case in
        wrong) change=(VEVAZERIZIR_SIGN_PASSWORD=wrong) expect='osslsigncode could not sign' ;;
        unset) change=(-u VEVAZERIZIR_SIGN_PASSWORD) expect='VEVAZERIZIR_SIGN_PASSWORD is not set' ;;
        empty) change=(VEVAZERIZIR_SIGN_PASSWORD=) expect='VEVAZERIZIR_SIGN_PASSWORD is not set' ;;
    esac
    cp "$tmp/earlier.zip" "$package"
    if env "${change[@]}" cmake --build "$build" --target package >"$tmp/out" 2>&1; then
        fail "$case password: the package step did not fail"
    fi
    if ! grep -qF "$expect" "$tmp/out"; then
        cat "$tmp/out" >&2
        fail "$case password: no \"$expect\""
    fi
    if [ "$case" != wrong ] && grep -qF 'PKCS#12' "$tmp/out"; then
        fail "$case password: osslsigncode ran"
    fi
    [ ! -e "$package" ] || fail "$case password: a package is left under the release name"
    echo "check-signing: $case password: the package step fails and leaves no package"
done

# Interrupted while signing, as by Ctrl-C: an osslsigncode that notes the build's files that
# hold the password while it runs, then stops the package step (cpack, its parent).
cat >"$tmp/osslsigncode" <<EOF
#!/bin/sh
grep -rlF "\$VEVAZERIZIR_SIGN_PASSWORD" "$build" >"$tmp/while-signing" || true
kill -INT "\$PPID"
exec sleep 5 </dev/null >/dev/null 2>&1
EOF
chmod +x "$tmp/osslsigncode"
real=$(cmake -L -N "$build" | sed -n 's/^CPACK_VZ_OSSLSIGNCODE:FILEPATH=//p')
cmake -DCPACK_VZ_OSSLSIGNCODE="$tmp/osslsigncode" "$build" >/dev/null
if VEVAZERIZIR_SIGN_PASSWORD=$password cmake --build "$build" --target package \
    >"$tmp/out" 2>&1; then
    fail "interrupted: the package step did not fail"
fi
cmake -DCPACK_VZ_OSSLSIGNCODE="$real" "$build" >/dev/null
[ -e "$tmp/while-signing" ] || fail "interrupted: osslsigncode did not run"
if [ -s "$tmp/while-signing" ]; then
    fail "interrupted: the password was in $(cat "$tmp/while-signing") while signing"
fi
if grep -rlF "$password" "$build"; then
    fail "interrupted: the password is left in the files above"
fi
echo "check-signing: interrupted while signing: the password is in no file"

VEVAZERIZIR_SIGN_PASSWORD=$password cmake/scripts/wine-run.sh cmd.exe /c set >"$tmp/out"
if grep -qF "$password" "$tmp/out"; then
    fail "a Wine program got the password"
fi
echo "check-signing: Wine programs start without the password"
