# Fails unless the Windows module imports nothing but the functions allowed below, exports
# exactly its functions under their plain names and pinned ordinals, says subsystem
# version 6.0 (Vista, for bcrypt) and carries no debug information of its own (the PDB has it).
#   cmake -DREADOBJ=llvm-readobj -DMODULE=VEVAZErizir.dsm -P check_imports.cmake
cmake_minimum_required(VERSION 3.25) # IN_LIST
include(${CMAKE_CURRENT_LIST_DIR}/../ExpectExports.cmake)
execute_process(COMMAND ${READOBJ} --file-headers --sections --coff-imports --coff-exports
                        ${MODULE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "llvm-readobj failed on ${MODULE}")
endif()

# What the module may import, per DLL: the calls of the system-call list under the DLL that has
# them, the few functions that src/platform/windows/ calls itself, and the functions of msvcrt.dll
# that it uses. Nothing of a threads runtime (thread control, other processes, vectored exception
# handlers), of a C runtime's start-up or exit, or of a C++ runtime.
file(READ ${CMAKE_CURRENT_LIST_DIR}/../../src/platform/SystemCallList.h calls)
string(REPLACE "\\\n" " " calls "${calls}") # each list on the line of its #define
foreach(dll kernel32 bcrypt advapi32)
  string(TOUPPER ${dll} upper)
  if(NOT calls MATCHES "#define VZ_${upper}_CALLS\\(CALL, CANNOT_FAIL\\)([^\n]*)")
    message(FATAL_ERROR "SystemCallList.h has no VZ_${upper}_CALLS")
  endif()
  string(REGEX MATCHALL "(CALL|CANNOT_FAIL)\\([^,]+, *[A-Za-z0-9_]+" rows "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "[^;]*, *([A-Za-z0-9_]+)" "\\1" allowed_${dll} "${rows}")
endforeach()
list(APPEND allowed_kernel32
  # the providers pinned before FreeLibrary's teardown (src/platform/windows/LoadGlue.cpp)
  GetModuleHandleExW
  # the stack cookie's seed, and the end of the process where the processor has no fast fail
  # (src/platform/windows/Runtime.cpp)
  GetSystemTimeAsFileTime IsProcessorFeaturePresent TerminateProcess GetCurrentProcess)
set(allowed_msvcrt
  # the log's formatted output (src/platform/windows/Runtime.cpp)
  _vsnprintf _vsnwprintf
  # what the compiler and the code call for memory and text
  memcpy memmove memset strchr strlen)

string(REPLACE ";" "," out "${out}")
string(REPLACE "\n" ";" lines "${out}")
set(dll "")
set(imported 0)
set(exported "")
set(ordinal "")
set(debugSections "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Import {$")
    set(dll "")
  elseif(line MATCHES "^  Name: (.+)$" AND dll STREQUAL "")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    string(REGEX REPLACE "\\.dll$" "" dll "${dll}")
    if(NOT DEFINED allowed_${dll})
      message(FATAL_ERROR "the module depends on ${dll}.dll")
    endif()
  elseif(line MATCHES "^  Symbol: ([^ ]+) \\([0-9]+\\)$")
    math(EXPR imported "${imported} + 1")
    if(NOT CMAKE_MATCH_1 IN_LIST allowed_${dll})
      message(FATAL_ERROR "the module imports ${CMAKE_MATCH_1} from ${dll}.dll")
    endif()
  elseif(line MATCHES "^Export {$")
    set(dll "-")
    set(ordinal "")
  elseif(line MATCHES "^  Ordinal: ([0-9]+)$")
    set(ordinal ${CMAKE_MATCH_1})
  elseif(line MATCHES "^  Name: ([A-Za-z_]+)$" AND dll STREQUAL "-")
    # lld writes an unnamed, empty entry for ordinal 0
    list(APPEND exported ${CMAKE_MATCH_1})
    list(FIND VZ_EXPORTS ${CMAKE_MATCH_1} index)
    math(EXPR wanted "${index} + 1")
    if(NOT ordinal EQUAL wanted)
      message(FATAL_ERROR "${CMAKE_MATCH_1} has ordinal ${ordinal}")
    endif()
  elseif(line MATCHES "^    Name: (\\.debug[^ ]*) ")
    list(APPEND debugSections ${CMAKE_MATCH_1})
  endif()
endforeach()
if(imported EQUAL 0)
  message(FATAL_ERROR "no imports found in the llvm-readobj output")
endif()
if(NOT out MATCHES "MajorSubsystemVersion: 6\n" OR NOT out MATCHES "MinorSubsystemVersion: 0\n")
  message(FATAL_ERROR "the subsystem version is not 6.0")
endif()
if(debugSections)
  message(FATAL_ERROR "the module carries debug sections: ${debugSections}")
endif()
vz_expect_exports("${exported}")
