#!/usr/bin/env bash
# Makes engine_messages.txt (AES engine messages) with the openssl command line,
# after checking the NIST AES-256-CBC vectors in aes256cbc_nist.txt.
# Usage: make_vectors.sh [output-file]   (default: stdout)
# Uses only bash, openssl, xxd and printf.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
nist_file="$here/aes256cbc_nist.txt"

# First 16 bytes of the 32-byte FixedIV c43648663b644eaca9532deb4ee50aaa09387695867cb437e8df3ef1b1537655
IV=c43648663b644eaca9532deb4ee50aaa

die() { echo "make_vectors.sh: $*" >&2; exit 1; }

hex() { xxd -p | tr -d '\n'; }                 # stdin bytes -> lowercase hex
unhex() { printf '%s' "$1" | xxd -r -p; }      # hex -> bytes on stdout

# enc KEYHEX IVHEX HEX [extra openssl args] -> ciphertext hex
enc() { unhex "$3" | openssl enc -aes-256-cbc -K "$1" -iv "$2" "${@:4}" | hex; }
# dec KEYHEX IVHEX HEX [extra openssl args] -> plaintext hex
dec() { unhex "$3" | openssl enc -d -aes-256-cbc -K "$1" -iv "$2" "${@:4}" | hex; }

# ---- check the NIST vectors ----
check_nist_record() {
    [[ -n ${r_key:-} ]] || return 0
    local c p
    c=$(enc "$r_key" "$r_iv" "$r_pt" -nopad)
    p=$(dec "$r_key" "$r_iv" "$r_ct" -nopad)
    [[ $c == "$r_ct" ]] || die "NIST encrypt mismatch: $c"
    [[ $p == "$r_pt" ]] || die "NIST decrypt mismatch: $p"
    nist_count=$((nist_count + 1))
    r_key= r_iv= r_pt= r_ct=
}
if [[ -f $nist_file ]]; then
    nist_count=0 r_key= r_iv= r_pt= r_ct=
    while IFS= read -r line || [[ -n $line ]]; do
        case $line in
            'Key = '*)        r_key=${line#Key = } ;;
            'IV = '*)         r_iv=${line#IV = } ;;
            'Plaintext = '*)  r_pt=${line#Plaintext = } ;;
            'Ciphertext = '*) r_ct=${line#Ciphertext = } ;;
            '')               check_nist_record ;;
        esac
    done < "$nist_file"
    check_nist_record
    [[ $nist_count -eq 2 ]] || die "expected 2 NIST records, checked $nist_count"
    echo "NIST AES-256-CBC vectors: $nist_count records OK" >&2
else
    echo "make_vectors.sh: $nist_file not found, NIST check skipped" >&2
fi

# ---- engine messages ----

# key16 KEYTEXT -> hex of bytes 0..15 of the zero-filled key buffer
key16() {
    local h
    h=$(printf '%s' "$1" | hex)
    h="${h}00000000000000000000000000000000"
    printf '%s' "${h:0:32}"
}

# plain N -> hex of bytes i = (i*7+3) mod 256, i = 0..N-1
plain() {
    local i out=
    for ((i = 0; i < $1; i++)); do
        printf -v out '%s%02x' "$out" $(((i * 7 + 3) % 256))
    done
    printf '%s' "$out"
}

cng_key()      { local k; k=$(key16 "$1"); printf '%s' "$k$k"; }
wincrypt_key() { unhex "$(key16 "$1")" | openssl dgst -sha256 -binary | hex; }

# message ENGINE KEYTEXT PLAINHEX -> message hex
message() {
    case $1 in
        cng)      printf 'a321%s' "$(enc "$(cng_key "$2")" "$IV" "$3")" ;;
        wincrypt) enc "$(wincrypt_key "$2")" "$IV" "$3" ;;
        *)        die "unknown engine $1" ;;
    esac
}

keys=("" abc VncPassword16chr VncPassword16chrXYZW)
lengths=(0 1 15 16 17 1000)

generate() {
    local engine key n p m want first=1
    echo "# Messages of the AES engines; made once with the openssl command line."
    echo "# IV = first 16 bytes of FixedIV; plain byte i = (i * 7 + 3) mod 256."
    for engine in cng wincrypt; do
        for key in "${keys[@]}"; do
            for n in "${lengths[@]}"; do
                p=$(plain "$n")
                m=$(message "$engine" "$key" "$p")
                # length check
                want=$((16 * (n / 16 + 1)))
                [[ $engine == cng ]] && want=$((want + 2))
                [[ ${#m} -eq $((2 * want)) ]] || die "$engine/$key/$n: length ${#m} hex"
                # decrypt back
                if [[ $engine == cng ]]; then
                    [[ ${m:0:4} == a321 ]] || die "$engine/$key/$n: bad prefix"
                    [[ $(dec "$(cng_key "$key")" "$IV" "${m:4}") == "$p" ]] || die "$engine/$key/$n: decrypt"
                else
                    [[ $(dec "$(wincrypt_key "$key")" "$IV" "$m") == "$p" ]] || die "$engine/$key/$n: decrypt"
                fi
                # the 20-char key must give the messages of the 16-char key
                if [[ $key == VncPassword16chrXYZW ]]; then
                    [[ $m == "$(message "$engine" VncPassword16chr "$p")" ]] || die "$engine/$key/$n: differs from 16-char key"
                fi
                echo
                echo "Engine = $engine"
                echo "Key = $key"
                echo "Plain = $p"
                echo "Message = $m"
            done
        done
    done
}

if [[ $# -ge 1 ]]; then
    generate > "$1"
    echo "wrote $1" >&2
else
    generate
fi
