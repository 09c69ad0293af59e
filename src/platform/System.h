// The system's declarations: everything above src/platform/ gets the operating system's types,
// constants and functions from here, never from <windows.h> directly. On Windows it brings in
// the real declarations; elsewhere the small subset of Windows services that the module uses,
// which src/platform/posix/ implements over pthreads, POSIX files and OpenSSL. The module's own
// code calls them through the table in platform/SystemCalls.h.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h first: the others build on its types.
#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>
#define VEVAZERIZIR_API extern "C"
// The log's formats mean the same to msvcrt.dll's printf and to mingw-w64's own; clang checks
// them as printf's, GCC as mingw-w64's, Microsoft's compiler not at all.
#if defined(__clang__)
#define VEVAZERIZIR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#elif defined(__GNUC__)
#define VEVAZERIZIR_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define VEVAZERIZIR_PRINTF(f, a)
#endif
#else
#include "platform/posix/WinTypes.h"
#define VEVAZERIZIR_API extern "C" __attribute__((visibility("default")))
#define VEVAZERIZIR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif
