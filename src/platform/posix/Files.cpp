// The log's file calls over POSIX files. The path is converted to UTF-8 in a bounded buffer on
// the stack, and every failure sets its last-error code. The module may hold its locks where
// these calls write, so the cancellation points among them run with cancellation held off.
#include "platform/posix/NoCancel.h"
#include "platform/posix/Text.h"
#include "platform/posix/WinTypes.h"

#include <cerrno>
#include <climits>
#include <cwchar>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int ToFd(HANDLE h) {
    return static_cast<int>(reinterpret_cast<intptr_t>(h));
}
HANDLE ToHandle(int fd) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

constexpr size_t kPathBytes = PATH_MAX; // a path in UTF-8, terminator included

DWORD ErrnoToLastError(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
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
