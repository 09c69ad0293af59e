# Fails unless the Windows module imports nothing but the functions allowed below, exports
# exactly its twelve functions under their plain names and pinned ordinals, says subsystem
# version 6.0 (Vista, for bcrypt) and carries no debug information of its own (only the link to
# VEVAZErizir.dsm.debug).
cmake_minimum_required(VERSION 3.25) # IN_LIST
execute_process(COMMAND ${OBJDUMP} -p -h ${MODULE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()

# What the module may import, per DLL: the services that its code calls, and what the C runtime's
# start-up, pseudo-relocations and formatted output call. Nothing of a threads runtime (thread
# control, other processes, vectored exception handlers) and nothing of a C++ runtime.
set(allowed_kernel32
  # the module's code (src/platform/SystemCalls.h)
  CloseHandle CreateFileW DeleteCriticalSection EnterCriticalSection ExpandEnvironmentStringsW
  GetCurrentProcessId GetCurrentThreadId GetEnvironmentVariableW GetLastError GetProcessHeap
  GetSystemTime HeapAlloc HeapFree InitializeConditionVariable InitializeCriticalSection
  LeaveCriticalSection QueryPerformanceCounter QueryPerformanceFrequency SetFilePointer
  SetLastError SleepConditionVariableCS TlsAlloc TlsFree TlsGetValue TlsSetValue
  TryEnterCriticalSection WakeAllConditionVariable WriteFile
  # the providers pinned before FreeLibrary's teardown (src/platform/windows/LoadGlue.cpp)
  GetModuleHandleExW
  # the stack guard's seed (src/platform/windows/Runtime.cpp)
  GetSystemTimeAsFileTime
  # the C runtime: start-up lock, pseudo-relocations, wide text in formatted output
  Sleep VirtualProtect VirtualQuery IsDBCSLeadByteEx MultiByteToWideChar WideCharToMultiByte)
set(allowed_advapi32
  CryptAcquireContextW CryptCreateHash CryptDecrypt CryptDeriveKey CryptDestroyHash
  CryptDestroyKey CryptDuplicateKey CryptEncrypt CryptGetKeyParam CryptHashData
  CryptReleaseContext CryptSetKeyParam)
set(allowed_bcrypt
  BCryptCloseAlgorithmProvider BCryptDecrypt BCryptDestroyKey BCryptEncrypt BCryptGetProperty
  BCryptImportKey BCryptOpenAlgorithmProvider)
set(allowed_msvcrt
  # start-up and exit: initialisers, the exit table, its lock, fatal errors
  _initterm _amsg_exit _lock _unlock malloc calloc realloc free abort
  # the C library that the code and the formatted output use
  memcpy memmove memset strchr strlen strncmp wcslen _errno strerror localeconv
  ___lc_codepage_func ___mb_cur_max_func __iob_func fwrite fputc fputwc fwprintf vfprintf)

string(REPLACE ";" "," imports "${out}")
string(REPLACE "\n" ";" imports "${imports}")
set(dll "")
set(imported 0)
foreach(line IN LISTS imports)
  if(line MATCHES "^\tDLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    string(REGEX REPLACE "\\.dll$" "" dll "${dll}")
    if(NOT DEFINED allowed_${dll})
      message(FATAL_ERROR "the module depends on ${dll}.dll")
    endif()
  elseif(dll AND line MATCHES "^\t[0-9a-f]+\t +[0-9]+ +([A-Za-z0-9_@?$]+)$")
    math(EXPR imported "${imported} + 1")
    if(NOT CMAKE_MATCH_1 IN_LIST allowed_${dll})
      message(FATAL_ERROR "the module imports ${CMAKE_MATCH_1} from ${dll}.dll")
    endif()
  elseif(line STREQUAL "")
    set(dll "")
  endif()
endforeach()
if(imported EQUAL 0)
  message(FATAL_ERROR "no imports found in the objdump output")
endif()
if(NOT out MATCHES "MajorSubsystemVersion[ \t]+6\n"
   OR NOT out MATCHES "MinorSubsystemVersion[ \t]+0\n")
  message(FATAL_ERROR "the subsystem version is not 6.0")
endif()
if(out MATCHES "\\.debug_" OR NOT out MATCHES "\\.gnu_debuglink")
  message(FATAL_ERROR "the module is not stripped with a debug link")
endif()
# The names follow "[Ordinal/Name Pointer] Table", one "[ n] Name" line each (n is the ordinal
# less the base: lld's base is 0, GNU ld's 1), up to a blank line.
include(${CMAKE_CURRENT_LIST_DIR}/../ExpectExports.cmake)
if(NOT out MATCHES "Ordinal Base[ \t]+([01])\n")
  message(FATAL_ERROR "the ordinal base is neither 0 nor 1")
endif()
set(base ${CMAKE_MATCH_1})
string(REPLACE ";" "," out "${out}")
string(REPLACE "\n" ";" lines "${out}")
set(names)
set(inTable FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "\\[Ordinal/Name Pointer\\] Table")
    set(inTable TRUE)
  elseif(inTable AND line MATCHES "^[ \t]*\\[ *([0-9]+)\\] ([A-Za-z_]+)$")
    list(APPEND names ${CMAKE_MATCH_2})
    list(FIND VZ_EXPORTS ${CMAKE_MATCH_2} index)
    math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
    math(EXPR wanted "${index} + 1")
    if(NOT ordinal EQUAL wanted)
      message(FATAL_ERROR "${CMAKE_MATCH_2} has ordinal ${ordinal}")
    endif()
  elseif(inTable)
    break()
  endif()
endforeach()
vz_expect_exports("${names}")
