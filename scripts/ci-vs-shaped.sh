#!/usr/bin/env bash
# The windows-clang-cl preset's configure and build, as a Visual Studio prompt on Windows runs
# them, on Debian: no toolchain file, only what such a prompt gives CMake (clang-cl and lld-link
# as the compilers and linker, INCLUDE and LIB naming the SDK's folders), with mingw-w64's
# headers and import libraries and its GCC's libstdc++ headers standing in for the SDK's and
# for Microsoft's C and C++ libraries. So a flag or a library that leaks from the module to
# dsmhost (or back) fails here. What the stand-ins reach:
# - the module compiles and links against the Universal CRT's import library (mingw-w64's
#   libucrt.a as ucrt.lib; an empty libvcruntime.lib, as mingw-w64's library holds the memory
#   functions too) and runs under Wine, driven by this build's dsmhost.exe;
# - dsmhost and the loader compile with the toolchain's C++ flags (/EHsc), and their link asks
#   for the default system libraries and for nothing that is missing here but Microsoft's C and
#   C++ runtime (libcmt.lib, libcpmt.lib, oldnames.lib, ...), which only Visual Studio has, so
#   that link stops there.
# Needs build/windows (scripts/ci-windows.sh) for the dsmhost.exe that drives the module.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
build=build/vs-shaped
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mingw=/usr/x86_64-w64-mingw32
cxx=$(dirname "$(x86_64-w64-mingw32-gcc-win32 -print-libgcc-file-name)")/include/c++

# LIB: the SDK's and Visual Studio's import libraries, by their Windows names.
mkdir "$tmp/lib"
for lib in kernel32 advapi32 bcrypt user32 gdi32 winspool shell32 ole32 oleaut32 uuid comdlg32; do
    ln -s "$mingw/lib/lib$lib.a" "$tmp/lib/$lib.lib"
done
ln -s "$mingw/lib/libucrt.a" "$tmp/lib/ucrt.lib"
llvm-ar-14 rc "$tmp/lib/libvcruntime.lib"
export LIB=$tmp/lib
export INCLUDE="$cxx;$cxx/x86_64-w64-mingw32;$mingw/include"
# What mingw-w64's and libstdc++'s headers need to pass for the SDK's and Microsoft's: a GNU
# compiler, strict ISO C++, and __declspec as a macro (they test for it with #ifdef).
stand_in="/clang:-fgnuc-version=12 -fms-compatibility-version=19.30"
export CFLAGS=$stand_in
export CXXFLAGS="$stand_in -D__STRICT_ANSI__ -D__declspec=__declspec"

# The windows-clang-cl preset's cache variables; the rest is what a Windows host implies (the
# system, the tools beside clang-cl) and that no library links a test program here.
rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEVAZERIZIR_WERROR=ON \
    -DVEVAZERIZIR_TESTS=OFF -DCMAKE_C_COMPILER=clang-cl-14 -DCMAKE_CXX_COMPILER=clang-cl-14 \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64 -DCMAKE_LINKER=lld-link-14 \
    -DCMAKE_RC_COMPILER=llvm-rc-14 -DCMAKE_MT=llvm-mt-14 -DCMAKE_AR=llvm-lib-14 \
    -DCMAKE_ASM_MASM_COMPILER=llvm-ml-14 -DCMAKE_ASM_MASM_FLAGS=-m64 \
    -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY >"$tmp/configure.log" ||
    { cat "$tmp/configure.log"; exit 1; }

cmake --build "$build" --target VEVAZErizir
imports=$(llvm-readobj-14 --coff-imports "$build/VEVAZErizir.dsm" | sed -n 's/^  Name: //p' |
          sort | tr '\n' ' ')
echo "vs-shaped: the module imports from $imports"
if [[ $imports == *msvcrt* || $imports != *api-ms-win-crt-* ]]; then
    echo "vs-shaped: the module's C runtime is not the Universal CRT" >&2
    exit 1
fi
module="Z:${PWD//\//\\}\\$build\\VEVAZErizir.dsm"
VEVAZERIZIR_KEY=stand-in cmake/scripts/wine-run.sh build/windows/dsmhost.exe --module "$module" \
    demo --updates 20

link=$(ninja -C "$build" -t commands dsmhost.exe | tail -1)
for lib in kernel32.lib user32.lib advapi32.lib; do
    if [[ " $link " != *" $lib "* ]]; then
        echo "vs-shaped: dsmhost's link names no $lib: $link" >&2
        exit 1
    fi
done
if cmake --build "$build" --target dsmhost -- -k 0 >"$tmp/dsmhost.log" 2>&1; then
    echo "vs-shaped: dsmhost.exe linked, where Microsoft's runtime is missing?" >&2
    exit 1
fi
# Every object compiled; the link found every library but Microsoft's runtime.
failed=$(grep '^FAILED: ' "$tmp/dsmhost.log" || true)
missing=$(grep -o "could not open '[^']*'" "$tmp/dsmhost.log" | sed "s/could not open //" |
          sort -u | tr '\n' ' ')
runtime="could not open '\(libcmt\|libcpmt\|oldnames\|libvcruntime\|libucrt\|libconcrt\)[.]lib'"
errors=$(grep 'error:' "$tmp/dsmhost.log" | grep -v "$runtime" || true)
if [ "$failed" != "FAILED: dsmhost.exe " ] || [ -n "$errors" ]; then
    cat "$tmp/dsmhost.log" >&2
    echo "vs-shaped: dsmhost failed before its link reached Microsoft's runtime" >&2
    exit 1
fi
echo "vs-shaped: dsmhost and the loader compiled; the link lacks only $missing"
