#!/usr/bin/env bash
# The Windows package signed as a release is signed: with a key made inside a token that it
# never leaves (SoftHSM2, through its PKCS#11 module and OpenSSL's PKCS#11 engine), and time
# stamped by an RFC 3161 server (scripts/tsa-responder.py on 127.0.0.1). Both signatures and
# both time stamps are verified with osslsigncode against this run's throwaway authority, and
# the signed zip's programs are checked for their hardening. Runs on the build that
# scripts/ci-windows.sh made (build/windows), which it leaves configured as it found it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
tmp=$(mktemp -d)
responder=
cleanup() {
    [ -z "$responder" ] || kill "$responder" 2>/dev/null || true
    cmake --preset windows -UVEVAZERIZIR_SIGN_* >/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

# A token of this run's own, with a PIN given only to the commands that need it.
module=/usr/lib/softhsm/libsofthsm2.so
mkdir "$tmp/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' \
    "$tmp/tokens" >"$tmp/softhsm2.conf"
export SOFTHSM2_CONF=$tmp/softhsm2.conf
pin=$(openssl rand -hex 8)
softhsm2-util --init-token --free --label vevazerizir-ci --pin "$pin" \
    --so-pin "$(openssl rand -hex 8)" >/dev/null
pkcs11-tool --module "$module" --token-label vevazerizir-ci --login --pin "$pin" \
    --keypairgen --key-type rsa:3072 --id 01 --label release >/dev/null
key='pkcs11:token=vevazerizir-ci;object=release;type=private'

# An authority for this run; it certifies the token's key for code signing and the time stamp
# server's key for time stamps.
ca() { openssl x509 -req -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -days 2 -sha256 "$@" 2>/dev/null; }
openssl req -x509 -newkey rsa:3072 -sha256 -days 2 -nodes -subj "/CN=VEVAZErizir CI authority" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$tmp/ca.key" -out "$tmp/ca.pem" 2>/dev/null
VZ_PIN=$pin PKCS11_MODULE_PATH=$module openssl req -new -engine pkcs11 -keyform engine \
    -key "$key" -passin env:VZ_PIN -subj "/CN=VEVAZErizir CI release" -out "$tmp/sign.csr" \
    2>/dev/null
printf 'keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$tmp/sign.ext"
ca -in "$tmp/sign.csr" -extfile "$tmp/sign.ext" -out "$tmp/sign.pem"
openssl req -new -newkey rsa:3072 -nodes -subj "/CN=VEVAZErizir CI time stamps" \
    -keyout "$tmp/tsa.key" -out "$tmp/tsa.csr" 2>/dev/null
printf 'keyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' \
    >"$tmp/tsa.ext"
ca -in "$tmp/tsa.csr" -extfile "$tmp/tsa.ext" -out "$tmp/tsa.pem"
echo 01 >"$tmp/tsa.serial"
cat >"$tmp/tsa.cnf" <<EOF
[tsa]
default_tsa = ci
[ci]
serial = $tmp/tsa.serial
signer_cert = $tmp/tsa.pem
certs = $tmp/ca.pem
signer_key = $tmp/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
EOF
python3 scripts/tsa-responder.py "$tmp/tsa.cnf" "$tmp/port" 300 &
responder=$!
for _ in $(seq 50); do
    [ -s "$tmp/port" ] && break
    sleep 0.1
done
url=http://127.0.0.1:$(cat "$tmp/port")/

# The package step, as a release manager runs it: the PIN in the environment alone.
cmake --preset windows -DVEVAZERIZIR_SIGN_PKCS11_KEY="$key" \
    -DVEVAZERIZIR_SIGN_PKCS11_MODULE="$module" -DVEVAZERIZIR_SIGN_CERT="$tmp/sign.pem" \
    -DVEVAZERIZIR_SIGN_TIMESTAMP="$url" >/dev/null
VEVAZERIZIR_SIGN_PASSWORD=$pin cmake --build --preset windows --target package >"$tmp/out"
grep -F "signed and time-stamped by $url" "$tmp/out"
if grep -rqF "$pin" build/windows; then
    echo "ci-sign-token: the PIN is in a file of the build" >&2
    exit 1
fi

package=$(realpath build/windows/VEVAZErizir-*-win64.zip)
bash scripts/check-package.sh "$package"
mkdir "$tmp/unpacked"
(cd "$tmp/unpacked" && cmake -E tar xf "$package")
dir="$tmp/unpacked/$(basename "$package" .zip)"
for file in VEVAZErizir.dsm dsmhost.exe; do
    if ! osslsigncode verify -CAfile "$tmp/ca.pem" -TSA-CAfile "$tmp/ca.pem" -in "$dir/$file" \
        >"$tmp/verify.log" 2>&1 || ! grep -q '^Timestamp Server Signature verification: ok' \
        "$tmp/verify.log"; then
        cat "$tmp/verify.log"
        echo "ci-sign-token: $file: no valid signature with a valid time stamp" >&2
        exit 1
    fi
    echo "signature and time stamp verified: $file"
done
python3 tests/module/windows/check_hardening.py module "$dir/VEVAZErizir.dsm" | tail -1
python3 tests/module/windows/check_hardening.py program "$dir/dsmhost.exe" | tail -1
