# Cross-build for 64-bit Windows with Debian's mingw-w64; programs built here
# (tests, gtest discovery) run under Wine through wine-run.sh.
#   cmake -S . -B build-win -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)

# The "-posix" compilers use the winpthreads thread model: GCC 12's "-win32"
# model has no std::thread / std::mutex, which the tests use.
find_program(MINGW_CC NAMES ${MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(MINGW_CXX NAMES ${MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(MINGW_RC NAMES ${MINGW_TRIPLET}-windres REQUIRED)
set(CMAKE_C_COMPILER ${MINGW_CC})
set(CMAKE_CXX_COMPILER ${MINGW_CXX})
set(CMAKE_RC_COMPILER ${MINGW_RC})

# Libraries, headers and packages only from the mingw-w64 sysroot (so the
# host's OpenSSL or GTest are never picked up); programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in statically: the programs then import
# only system DLLs. The module links less still (CMakeLists.txt).
set(MINGW_STATIC_LINK "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${MINGW_STATIC_LINK}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${MINGW_STATIC_LINK}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${MINGW_STATIC_LINK}")

# Standard C printf/scanf (%zu, %lld, C rounding) rather than msvcrt's. It is
# already the default for C99+ and forced by libstdc++ for C++; stated here
# so no C file falls back to msvcrt's formats.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")

# ctest and gtest_discover_tests start the Windows programs through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
