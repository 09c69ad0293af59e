#!/bin/sh
# Clears the data directories (exports, imports, debug directory, ...) of the PE32+ image $1,
# in place: for the DWARF copy of a module, whose sections objcopy --only-keep-debug emptied
# apart from the debug ones. llvm-symbolizer reads the PDB that a CodeView record in the debug
# directory names, instead of the DWARF, and fails on an export table without contents.
#   cmake/clear-data-directories.sh FILE
set -eu
at() { od -An -t"$1" -j"$2" -N"$3" "$4" | tr -d ' '; } # little-endian fields, read on x86
pe=$(at u4 60 4 "$1")                                   # e_lfanew
optional=$((pe + 24))                                   # after "PE\0\0" and the file header
count=$(at u4 $((optional + 108)) 4 "$1")               # NumberOfRvaAndSizes
if [ "$(at x2 "$optional" 2 "$1")" != 020b ] || [ "$count" -gt 16 ]; then
    echo "clear-data-directories.sh: $1: not a PE32+ image" >&2
    exit 1
fi
dd if=/dev/zero of="$1" bs=1 seek=$((optional + 112)) count=$((count * 8)) conv=notrunc \
    status=none
