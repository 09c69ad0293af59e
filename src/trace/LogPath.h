// Where the log file of a process goes, and how it is opened: the first folder that the
// platform's patterns name, the file name with the process id, and the bounds of the path. The
// module opens its log through it, and dsmhost's info asks it where and whether the module
// will write, with the same system calls.
#pragma once

#include <cstddef>

#include "platform/System.h"

constexpr size_t kLogPathUnits = 260; // the log path, terminator included

// The calls that the log path and the opening need: the module passes its system calls, a
// host program the platform's own.
struct LogFileCalls {
    decltype(&ExpandEnvironmentStringsW) expand;
    decltype(&CreateFileW) create;
};

enum class LogPathResult {
    Made,       // `path` is the log's path
    NoFolder,   // no pattern names a folder: no variable set, or set but empty
    Unreadable, // a folder variable's value cannot be read (on POSIX: it is not UTF-8)
    TooLong,    // the folder or the whole path does not fit kLogPathUnits
};

struct LogPlace {
    int pattern = -1;              // the index of the pattern that named the folder
    wchar_t folder[kLogPathUnits]; // its expansion, when a pattern gave one
    wchar_t path[kLogPathUnits];   // the log's path, when Made
};

// The log's place for process `processId`.
LogPathResult FindLogPlace(const LogFileCalls& calls, DWORD processId, LogPlace* place);

// Opens the log at `path` as the module does: for writing, created when missing, appended to,
// readable by others but not writable or deletable while it is open. INVALID_HANDLE_VALUE with
// the system's last-error code when it can't be opened.
HANDLE OpenLogAt(const LogFileCalls& calls, const wchar_t* path);
