// Kernel services over pthreads and POSIX files. Nothing here throws: names and paths are
// converted in bounded buffers on the stack, and every failure is an error value with its
// last-error code (kept beside the thread's slot values, in Tls.cpp). The module may hold its
// locks where these calls block or write, so the ones that are cancellation points run with
// cancellation held off.
#include "platform/posix/NoCancel.h"
#include "platform/posix/Text.h"
#include "platform/posix/WinTypes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <openssl/crypto.h>

namespace {

int ToFd(HANDLE h) {
    return static_cast<int>(reinterpret_cast<intptr_t>(h));
}
HANDLE ToHandle(int fd) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

constexpr size_t kNameBytes = 256;      // an environment variable's name in UTF-8
constexpr size_t kPathBytes = PATH_MAX; // a path in UTF-8, terminator included

DWORD ErrnoToLastError(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP: // a symbolic link where a file was expected
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

} // namespace

void InitializeCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}
void EnterCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_lock(&section->mutex);
}
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) {
    return pthread_mutex_trylock(&section->mutex) == 0;
}
void LeaveCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_unlock(&section->mutex);
}
void DeleteCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_destroy(&section->mutex);
}

void InitializeConditionVariable(CONDITION_VARIABLE* variable) {
    *variable = CONDITION_VARIABLE{PTHREAD_COND_INITIALIZER};
}
// The section is held exactly once, as Windows requires, so the wait releases it whole.
BOOL SleepConditionVariableCS(CONDITION_VARIABLE* variable, CRITICAL_SECTION* section,
                              DWORD milliseconds) {
    if (milliseconds != INFINITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platform::NoCancel noCancel; // pthread_cond_wait is a cancellation point
    pthread_cond_wait(&variable->cond, &section->mutex);
    return TRUE;
}
void WakeAllConditionVariable(CONDITION_VARIABLE* variable) {
    pthread_cond_broadcast(&variable->cond);
}

namespace {

// The UTF-8 value of the variable whose name is the `length` units at `name`; null, with the
// reason in `error`, when there is none.
const char* FindVariable(const wchar_t* name, size_t length, DWORD* error) {
    char utf8[kNameBytes];
    *error = platform::ToUtf8(name, length, utf8, sizeof utf8);
    if (*error)
        return nullptr;
    const char* value = std::getenv(utf8);
    if (!value)
        *error = ERROR_ENVVAR_NOT_FOUND;
    return value;
}

// Puts `source` into `sink` with each %NAME% whose variable is defined replaced by its value;
// other text, undefined references included, goes in unchanged. False when a value is not
// UTF-8.
bool Expand(const wchar_t* source, platform::WideSink& sink) {
    for (const wchar_t* p = source; *p;) {
        const wchar_t* close = *p == L'%' ? std::wcschr(p + 1, L'%') : nullptr;
        if (close && close > p + 1) {
            DWORD error;
            const char* value = FindVariable(p + 1, static_cast<size_t>(close - p - 1), &error);
            if (value) {
                if (!platform::PutUtf8(value, sink))
                    return false;
                p = close + 1;
                continue;
            }
        }
        sink.Put(*p++);
    }
    return true;
}

} // namespace

// Both environment calls convert names and values between UTF-8 and wchar_t; a value that is not
// UTF-8 makes them fail with ERROR_NO_UNICODE_TRANSLATION.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    DWORD error;
    const char* value = FindVariable(name, std::wcslen(name), &error);
    if (!value) {
        SetLastError(error);
        return 0;
    }
    platform::WideSink count = {nullptr, 0, 0};
    if (!platform::PutUtf8(value, count)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (count.count + 1 > size)
        return static_cast<DWORD>(count.count + 1);  // room needed, terminator included
    platform::WideSink sink = {buffer, size - 1, 0}; // bounded, as for ExpandEnvironmentStringsW
    platform::PutUtf8(value, sink);
    buffer[sink.count < size ? sink.count : size - 1] = L'\0';
    return static_cast<DWORD>(sink.count);
}

// Nothing is written when the result does not fit; the second pass is bounded all the same, as
// the environment may change in between.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
    platform::WideSink count = {nullptr, 0, 0};
    if (!Expand(source, count)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    DWORD needed = static_cast<DWORD>(count.count + 1);
    if (needed > size)
        return needed;
    platform::WideSink sink = {destination, size - 1, 0};
    if (!Expand(source, sink)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    destination[sink.count < size ? sink.count : size - 1] = L'\0';
    return static_cast<DWORD>(sink.count + 1);
}

// Opens regular files only and never through a symbolic link: the log's name is predictable
// and it often lies in a shared temporary folder. Share modes have no POSIX counterpart.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD, HANDLE) {
    // The log is the one file opened here: written to, created when missing, appended to.
    if (access != GENERIC_WRITE || disposition != OPEN_ALWAYS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    char file[kPathBytes];
    if (DWORD error = platform::ToUtf8(path, std::wcslen(path), file, sizeof file)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    platform::NoCancel noCancel; // open and close are cancellation points
    // O_NONBLOCK keeps a FIFO planted under the name from blocking the open.
    int fd = open(file, flags | O_NONBLOCK, 0644);
    if (fd < 0) {
        SetLastError(ErrnoToLastError(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return ToHandle(fd);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
    off_t offset = distance;
    if (distanceHigh)
        offset =
            static_cast<off_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                               static_cast<uint32_t>(distance));
    int whence = method == FILE_END ? SEEK_END : method == FILE_BEGIN ? SEEK_SET : SEEK_CUR;
    off_t at = lseek(ToFd(file), offset, whence);
    if (at < 0) {
        SetLastError(ErrnoToLastError(errno));
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh)
        *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(at) >> 32);
    return static_cast<DWORD>(at);
}

BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, LPOVERLAPPED) {
    if (written)
        *written = 0;
    const char* p = static_cast<const char*>(data);
    DWORD done = 0;
    platform::NoCancel noCancel; // write is a cancellation point
    while (done < size) {
        ssize_t n = write(ToFd(file), p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            SetLastError(ErrnoToLastError(errno));
            if (written)
                *written = done;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (written)
        *written = done;
    return TRUE;
}

BOOL CloseHandle(HANDLE object) {
    platform::NoCancel noCancel; // close is a cancellation point
    if (close(ToFd(object)) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

void GetSystemTime(SYSTEMTIME* time) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc;
    gmtime_r(&now.tv_sec, &utc);
    time->wYear = static_cast<WORD>(utc.tm_year + 1900);
    time->wMonth = static_cast<WORD>(utc.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(utc.tm_wday);
    time->wDay = static_cast<WORD>(utc.tm_mday);
    time->wHour = static_cast<WORD>(utc.tm_hour);
    time->wMinute = static_cast<WORD>(utc.tm_min);
    time->wSecond = static_cast<WORD>(utc.tm_sec);
    time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    counter->QuadPart = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    return TRUE;
}
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    frequency->QuadPart = 1000000000;
    return TRUE;
}

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(syscall(SYS_gettid));
}
DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

HANDLE GetProcessHeap() {
    static int heap;
    return &heap;
}
void* HeapAlloc(HANDLE, DWORD flags, size_t size) {
    return (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, size) : std::malloc(size);
}
BOOL HeapFree(HANDLE, DWORD, void* memory) {
    std::free(memory);
    return TRUE;
}
void SecureZeroMemory(void* memory, size_t size) {
    OPENSSL_cleanse(memory, size);
}
