# Cross-build for 64-bit Windows of the test programs, dsmhost and the unit tests (the module
# itself: cmake/toolchains/clang-cl-x86_64.cmake): clang-14 in mingw mode and lld-14 compile and
# link (they write CodeView and PDBs), against Debian's mingw-w64 headers and libraries and the runtime of its
# GCC's "-posix" compilers (the winpthreads thread model: GCC 12's "-win32" model has no
# std::thread / std::mutex, which the tests use). Programs built here (tests, gtest discovery)
# run under Wine through cmake/scripts/wine-run.sh.
# Used by the windows preset: cmake --preset windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)

find_program(MINGW_CC NAMES clang-14 REQUIRED)
find_program(MINGW_CXX NAMES clang++-14 REQUIRED)
find_program(MINGW_LLD NAMES ld.lld-14 REQUIRED)
# The GCC whose runtime (libgcc, libstdc++, libssp) is linked; clang does not find its folder.
find_program(MINGW_GCC NAMES ${MINGW_TRIPLET}-gcc-posix REQUIRED)
execute_process(COMMAND ${MINGW_GCC} -print-libgcc-file-name OUTPUT_VARIABLE MINGW_LIBGCC
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(MINGW_GCC_LIBDIR ${MINGW_LIBGCC} DIRECTORY)
find_program(MINGW_RC NAMES ${MINGW_TRIPLET}-windres REQUIRED)
set(CMAKE_C_COMPILER ${MINGW_CC})
set(CMAKE_CXX_COMPILER ${MINGW_CXX})
set(CMAKE_C_COMPILER_TARGET ${MINGW_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_TRIPLET})
set(CMAKE_RC_COMPILER ${MINGW_RC})
foreach(tool AR RANLIB OBJCOPY OBJDUMP STRIP)
  string(TOLOWER ${tool} name)
  find_program(CMAKE_${tool} NAMES ${MINGW_TRIPLET}-${name} REQUIRED)
endforeach()

# Headers and libraries only from the mingw-w64 sysroot and that GCC (so the host's OpenSSL,
# GTest or C++ headers are never picked up); programs from the host.
set(CMAKE_SYSROOT /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(MINGW_CXX_HEADERS "-nostdinc++ -isystem ${MINGW_GCC_LIBDIR}/include/c++ \
-isystem ${MINGW_GCC_LIBDIR}/include/c++/${MINGW_TRIPLET} \
-isystem ${MINGW_GCC_LIBDIR}/include/c++/backward")

# Standard C printf/scanf (%zu, %lld, C rounding) rather than msvcrt's, for C and C++ alike.
# Thread-local variables as GCC makes them (emulated), as libstdc++ has them.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -femulated-tls")
set(CMAKE_CXX_FLAGS_INIT "${MINGW_CXX_HEADERS} -D__USE_MINGW_ANSI_STDIO=1 -femulated-tls")

# lld, with the same bytes from every link of the same input (-Brepro: hashes for time stamps
# and PDB identities). Programs link libgcc, libstdc++ and winpthread statically and so import
# only system DLLs, and are marked CET-compatible; the module links less still (CMakeLists.txt).
# A link also gets the C++ compile flags, whose -nostdinc++ it does not use: clang need not say
# so at every link.
set(MINGW_LINK_TOOLS "-fuse-ld=lld-14 -Wl,-Xlink=-Brepro -Wno-unused-command-line-argument")
set(MINGW_LINK "${MINGW_LINK_TOOLS} -L${MINGW_GCC_LIBDIR}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${MINGW_LINK} -static -lpthread -Wl,-Xlink=-cetcompat")
# The same for a program built against the runtime of GCC's "-win32" compilers (dsmhost, in
# tools/), whose libstdc++ and libgcc need no winpthread: with its folder instead.
find_program(MINGW_WIN32_GCC NAMES ${MINGW_TRIPLET}-gcc-win32 REQUIRED)
execute_process(COMMAND ${MINGW_WIN32_GCC} -print-libgcc-file-name
                OUTPUT_VARIABLE MINGW_WIN32_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(MINGW_WIN32_GCC_LIBDIR ${MINGW_WIN32_LIBGCC} DIRECTORY)
set(MINGW_WIN32_EXE_LINKER_FLAGS "${MINGW_LINK_TOOLS} -L${MINGW_WIN32_GCC_LIBDIR} -static -Wl,-Xlink=-cetcompat")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${MINGW_LINK}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${MINGW_LINK}")

# ctest and gtest_discover_tests start the Windows programs through Wine.
cmake_path(SET CMAKE_CROSSCOMPILING_EMULATOR NORMALIZE
           ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
