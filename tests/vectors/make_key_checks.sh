#!/usr/bin/env bash
# Makes key_checks.txt: the key check values that dsmhost info prints for passwords in the
# character sets that hosts use, with iconv for the bytes and the openssl command line for AES.
# A check value is the first three bytes of AES-256-CBC, under the engine's key and from the
# first 16 bytes of FixedIV, of sixteen zero bytes; a text that iconv cannot put into a set is
# recorded as refused there.
# Usage: make_key_checks.sh [output-file]   (default: stdout)
# Uses only bash, iconv, openssl, xxd and printf.
set -euo pipefail
export LC_ALL=C.UTF-8

IV=c43648663b644eaca9532deb4ee50aaa

hex() { xxd -p | tr -d '\n'; }
unhex() { printf '%s' "$1" | xxd -r -p; }

# key16 BYTESHEX -> hex of the zero-filled 16-byte key
key16() { local h="${1}00000000000000000000000000000000"; printf '%s' "${h:0:32}"; }
# check KEYHEX -> the first three ciphertext bytes of sixteen zero bytes
check() { unhex 00000000000000000000000000000000 |
          openssl enc -aes-256-cbc -K "$1" -iv "$IV" -nopad | hex | cut -c1-6; }
cng() { local k; k=$(key16 "$1"); check "$k$k"; }
cryptoapi() { check "$(unhex "$(key16 "$1")" | openssl dgst -sha256 -binary | hex)"; }

# Texts and the sets they are tried in. ASCII is the C locale's set on Linux.
texts=(secret пароль секрет café 密码)
charsets=(UTF-8 CP1251 CP1252 CP932 CP936 ASCII)

generate() {
    local text charset bytes
    echo "# Key check values of passwords in the character sets of hosts; made once with iconv and"
    echo "# the openssl command line (tests/vectors/make_key_checks.sh)."
    for text in "${texts[@]}"; do
        for charset in "${charsets[@]}"; do
            echo
            echo "Text = $text"
            echo "Charset = $charset"
            if bytes=$(printf '%s' "$text" | iconv -f UTF-8 -t "$charset" 2>/dev/null | hex); then
                echo "Bytes = $bytes"
                echo "CNG = $(cng "$bytes")"
                echo "CryptoAPI = $(cryptoapi "$bytes")"
            else
                echo "Refused = yes"
            fi
        done
    done
}

# The check values that INSTALL.txt shows for "secret".
[[ $(cng 736563726574) == 12cc7e && $(cryptoapi 736563726574) == 3f4199 ]] ||
    { echo "make_key_checks.sh: the values of \"secret\" differ from INSTALL.txt" >&2; exit 1; }

if [[ $# -ge 1 ]]; then
    generate > "$1"
    echo "wrote $1" >&2
else
    generate
fi
