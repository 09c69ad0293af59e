# The Windows module in the Microsoft C++ ABI, cross-built on Debian: clang-cl-14 compiles in
# the compatibility mode of Visual Studio 2022's compiler, lld-link-14 links, llvm-rc-14 makes
# the resources. Headers and import libraries are mingw-w64's (Debian's mingw-w64 packages), C++
# headers those of its GCC, used for their inline code alone: no library of GCC's or mingw-w64's
# own code is linked, only import libraries of system DLLs and of msvcrt.dll.
# The windows preset configures the module's sub-build with this file (CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

find_program(CLANG_CL NAMES clang-cl-14 REQUIRED)
find_program(LLD_LINK NAMES lld-link-14 REQUIRED)
set(CMAKE_C_COMPILER ${CLANG_CL})
set(CMAKE_CXX_COMPILER ${CLANG_CL})
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_LINKER ${LLD_LINK})
find_program(CMAKE_RC_COMPILER NAMES llvm-rc-14 REQUIRED)
find_program(CMAKE_AR NAMES llvm-lib-14 REQUIRED)
find_program(CMAKE_MT NAMES llvm-mt-14 REQUIRED)
find_program(CMAKE_ASM_MASM_COMPILER NAMES llvm-ml-14 REQUIRED)
set(CMAKE_ASM_MASM_FLAGS_INIT -m64)

set(MINGW_SYSROOT /usr/x86_64-w64-mingw32)
find_program(MINGW_GCC NAMES x86_64-w64-mingw32-gcc-posix REQUIRED)
execute_process(COMMAND ${MINGW_GCC} -print-libgcc-file-name OUTPUT_VARIABLE MINGW_LIBGCC
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(MINGW_GCC_LIBDIR ${MINGW_LIBGCC} DIRECTORY)
set(cxx ${MINGW_GCC_LIBDIR}/include/c++)

# mingw-w64's headers and libstdc++'s expect a GNU compiler: without __GNUC__ they define
# __attribute__ away (which breaks clang's own intrinsics headers) and libstdc++ lacks its
# atomics. clang-cl says it is GCC 12 as well, and strict ISO C++ as -std=c++17 makes GCC say.
# The C++ headers come first, since theirs include_next the C ones.
set(flags "/clang:-fgnuc-version=12 -fms-compatibility-version=19.30 /imsvc${cxx} \
/imsvc${cxx}/x86_64-w64-mingw32 /imsvc${MINGW_SYSROOT}/include")
set(CMAKE_C_FLAGS_INIT "${flags}")
set(CMAKE_CXX_FLAGS_INIT "${flags} -D__STRICT_ANSI__")
set(CMAKE_RC_FLAGS_INIT "/I ${MINGW_SYSROOT}/include")
# clang-cl 14 and lld-link 14 write their whole command lines into the CodeView records: the
# module's commands run with relative paths (cmake/msvc-module/CMakeLists.txt).
set(VZ_RELATIVE_COMMANDS ON)
# The test programs' compile checks link nothing (there is no C runtime start-up to link).
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH ${MINGW_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
