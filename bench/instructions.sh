#!/usr/bin/env bash
# The instructions of one round trip through each engine, by where they run: the module's own
# code, OpenSSL's libcrypto, and the C library and the rest (callgrind counts instructions, not
# time, so the figures repeat whatever else the machine does).
#
#   bench/instructions.sh [SIZE] [MODULE]    default: 16 bytes, the build's own module
#
# Environment: VZ_BUILD (default build/default).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VZ_BUILD:-$root/build/default}"
size="${1:-16}"
module="${2:-$build/VEVAZErizir.dsm}"
program="$build/bench/vz_round_trips"
command -v valgrind >/dev/null || { echo "instructions.sh: valgrind is missing" >&2; exit 2; }
[ -x "$program" ] || { echo "instructions.sh: build first: $program is missing" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
few=1000
many=3000
echo "instructions per $size-byte round trip ($module)"
printf '%-12s %8s %10s %8s %8s\n' engine module libcrypto other all
for engine in $(python3 - "$root" <<'PY'
import re, sys
text = open(sys.argv[1] + "/tests/support/EngineNames.h").read()
print(" ".join(re.findall(r'Names\(CryptEngine::\w+, "\w+", "(\w+)"', text)))
PY
); do
    for count in $few $many; do
        valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*RoundTrips*' \
            --callgrind-out-file="$tmp/$engine.$count" "$program" "$module" "$engine" "$size" \
            "$count" 2>/dev/null
    done
    python3 "$root/bench/callgrind_objects.py" "$module" $((many - few)) \
        "$tmp/$engine.$few" "$tmp/$engine.$many" "$engine"
done
