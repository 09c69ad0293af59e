#!/usr/bin/env bash
# Launcher of the compiles and the link of the Windows module on Debian (cmake/msvc-module/CMakeLists.txt).
# clang-cl and lld-link write their whole command lines into the CodeView records, and so into
# the PDB, whose hash identifies it in the DLL. Here the build folder becomes "." and the source
# folder "source" (a link to it in the build folder) in every argument, so that builds in any
# folders give the same bytes.
#   compile-relative.sh SOURCE_DIR BUILD_DIR COMMAND ARGS...
set -euo pipefail
src=$1 build=$2
shift 2
args=()
for arg in "$@"; do
    arg=${arg//"$build"/.}
    args+=("${arg//"$src"/source}")
done
exec "${args[@]}"
