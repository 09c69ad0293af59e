#include "loader/HostOs.h"
#include "loader/windows/Wide.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace host {
namespace {

HANDLE HandleOf(intptr_t end) {
    return reinterpret_cast<HANDLE>(end);
}

// A wide string into `codePage`, refusing what it cannot hold: without best-fit mappings
// (which turn "é" into "e" in code page 1251) and without the default character ('?').
bool Narrow(UINT codePage, const wchar_t* wide, size_t length, std::string* text) {
    text->clear();
    if (length == 0)
        return true;
    // UTF-8 takes neither best fit nor a default character, only the refusal of lone
    // surrogates.
    bool utf8 = codePage == CP_UTF8;
    DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultFlag = utf8 ? nullptr : &usedDefault;
    int size = WideCharToMultiByte(codePage, flags, wide, static_cast<int>(length), nullptr, 0,
                                   nullptr, usedDefaultFlag);
    if (size <= 0 || usedDefault)
        return false;
    text->resize(static_cast<size_t>(size));
    return WideCharToMultiByte(codePage, flags, wide, static_cast<int>(length), &(*text)[0], size,
                               nullptr, usedDefaultFlag) == size &&
           !usedDefault;
}

// What an interrupt undoes: the output file in the making, and a console whose input is not
// shown. Written by the main thread, read by the console's control handler on its own thread.
wchar_t PendingFile[32768];   // process-wide: set before PendingFileSet, by the main thread
volatile LONG PendingFileSet; // process-wide: written by the main thread
DWORD ShownConsole;           // process-wide: set before ConsoleHidden, by the main thread
volatile LONG ConsoleHidden;  // process-wide: written by the main thread

BOOL WINAPI OnInterrupt(DWORD) {
    if (PendingFileSet)
        DeleteFileW(PendingFile); // the file is open with FILE_SHARE_DELETE
    if (ConsoleHidden)
        SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), ShownConsole);
    return FALSE; // the default handler ends the process
}

void SetPendingFile(const wchar_t* path) {
    InterlockedExchange(&PendingFileSet, 0);
    size_t length = path ? wcslen(path) : 0;
    if (path && length < sizeof PendingFile / sizeof PendingFile[0]) {
        std::memcpy(PendingFile, path, (length + 1) * sizeof(wchar_t));
        InterlockedExchange(&PendingFileSet, 1);
    }
}

// The full path of `path`: the current folder and drive in front of a relative one, "." and
// ".." resolved; empty for text that is no path.
std::wstring FullPath(const std::wstring& path) {
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return L"";
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    if (length == 0 || length >= size)
        return L"";
    full.resize(length);
    return full;
}

} // namespace

bool Widen(const std::string& text, std::wstring* wide) {
    wide->clear();
    if (text.empty())
        return true;
    int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                   static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0)
        return false;
    wide->resize(static_cast<size_t>(size));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                               static_cast<int>(text.size()), &(*wide)[0], size) == size;
}

bool ToUtf8(const wchar_t* wide, size_t length, std::string* text) {
    return Narrow(CP_UTF8, wide, length, text);
}

const bool kVariablesAreText = true;
const char kPathSeparator = '\\';

// A full path makes the loader take that file and search no folder for it; the module's own
// imports then come from System32 alone. Windows 7 and Vista without update KB2533623 do not
// know that flag (ERROR_INVALID_PARAMETER): there the module's own folder stands in for the
// program's in the search for its imports.
void* LoadModule(const std::string& path) {
    std::wstring wide;
    if (!Widen(path, &wide) || (wide = FullPath(wide)).empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER)
        module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return module;
}

std::string AbsolutePath(const std::string& path) {
    std::wstring wide;
    std::string full;
    if (!Widen(path, &wide) || (wide = FullPath(wide)).empty() ||
        !ToUtf8(wide.data(), wide.size(), &full))
        return path;
    return full;
}

std::string LoadFailure() {
    DWORD code = GetLastError();
    wchar_t* wide = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
    std::string message;
    if (length == 0 || !ToUtf8(wide, length, &message))
        message.clear();
    LocalFree(wide);
    // The system's text may name the file as "%1", and ends in CR LF and often a full stop.
    size_t insert = message.find("%1");
    if (insert != std::string::npos)
        message.replace(insert, 2, "the file");
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    char number[32];
    std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
    return message.empty() ? number : message + " (" + number + ")";
}

void* FindFunction(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

bool UnloadModule(void* module) {
    return FreeLibrary(static_cast<HMODULE>(module)) != 0;
}

void PrepareProcess() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    SetConsoleCtrlHandler(OnInterrupt, TRUE);
}

// The C runtime reports a pipe without a reader (ERROR_NO_DATA) as EINVAL.
bool ReaderHasGone() {
    DWORD error = GetLastError();
    return errno == EPIPE || error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
}

void EndAsClosedPipe() {
    ExitProcess(141);
}

void SetEnv(const char* name, const char* value) {
    std::wstring wideName, wideValue;
    if (Widen(name, &wideName) && (!value || Widen(value, &wideValue)))
        SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr);
}

Variable GetEnv(const std::string& name, std::string* value) {
    std::wstring wideName, wide(64, L'\0');
    if (!Widen(name, &wideName))
        return Variable::Unset;
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD length =
            GetEnvironmentVariableW(wideName.c_str(), &wide[0], static_cast<DWORD>(wide.size()));
        if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return Variable::Unset;
        if (length < wide.size())
            return ToUtf8(wide.data(), length, value) ? Variable::Set : Variable::NotText;
        wide.resize(length); // the size with the terminator
    }
}

Encoded ToNarrowCharset(const std::string& utf8, std::string* bytes, std::string* charset) {
    // The process keeps the system's ANSI code page (its manifest names none), the one that
    // hosts without a manifest of their own get.
    UINT codePage = GetACP();
    *charset = "code page " + std::to_string(codePage);
    std::wstring wide;
    if (!Widen(utf8, &wide) || !Narrow(codePage, wide.data(), wide.size(), bytes))
        return Encoded::DoesNotFit;
    return Encoded::Done;
}

FILE* OpenFile(const std::string& path, const char* mode) {
    std::wstring widePath, wideMode(mode, mode + std::strlen(mode));
    if (!Widen(path, &widePath)) {
        errno = EINVAL;
        return nullptr;
    }
    return _wfopen(widePath.c_str(), wideMode.c_str());
}

namespace {

FileId IdOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information;
    FileId id;
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return id;
    id.known = true;
    id.volume = information.dwVolumeSerialNumber;
    id.index = static_cast<uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
    return id;
}

} // namespace

FileId IdOfFile(FILE* stream) {
    return IdOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

FileId IdOfPath(const std::string& path) {
    std::wstring wide;
    if (!Widen(path, &wide))
        return FileId();
    // No access asked for: only the file's information, also of a file that others hold open.
    HANDLE handle =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FileId id = IdOfHandle(handle);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    return id;
}

FILE* CreateFileBeside(const std::string& target, std::string* temporary) {
    std::wstring wide;
    if (!Widen(target, &wide) || (wide = FullPath(wide)).empty()) {
        errno = EINVAL;
        return nullptr;
    }
    std::wstring folder = wide.substr(0, wide.find_last_of(L'\\') + 1);
    std::wstring name = wide.substr(folder.size());
    // Shared for deletion, so that an interrupt can remove it while it is open.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::wstring path = folder + L"~" + name + L"." + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(GetTickCount() + attempt) + L".dsmhost";
        HANDLE handle =
            CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            errno = GetLastError() == ERROR_ACCESS_DENIED    ? EACCES
                    : GetLastError() == ERROR_PATH_NOT_FOUND ? ENOENT
                                                             : EIO;
            return nullptr;
        }
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        FILE* file = fd < 0 ? nullptr : _fdopen(fd, "wb");
        if (!file) {
            if (fd < 0)
                CloseHandle(handle);
            else
                _close(fd);
            DeleteFileW(path.c_str());
            errno = ENOMEM;
            return nullptr;
        }
        SetPendingFile(path.c_str());
        if (!ToUtf8(path.data(), path.size(), temporary))
            temporary->clear();
        return file;
    }
    errno = EEXIST;
    return nullptr;
}

bool RenameOver(const std::string& temporary, const std::string& target) {
    std::wstring from, to;
    if (!Widen(temporary, &from) || !Widen(target, &to)) {
        errno = EINVAL;
        return false;
    }
    if (!MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
        return false;
    }
    SetPendingFile(nullptr);
    return true;
}

void RemoveFile(const std::string& path) {
    SetPendingFile(nullptr);
    std::wstring wide;
    if (Widen(path, &wide))
        DeleteFileW(wide.c_str());
}

bool IsTerminal(FILE* stream) {
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &mode) != 0;
}

bool ReadHiddenLine(const std::string& prompt, std::string* line) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD shown = 0;
    if (!GetConsoleMode(input, &shown))
        return false;
    ShownConsole = shown;
    InterlockedExchange(&ConsoleHidden, 1);
    bool hiding = SetConsoleMode(input, (shown & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                                            ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) != 0;
    WriteText(stderr, prompt); // echo is off first: nothing typed at the prompt is shown
    // The console gives the line with its CR LF once Enter is pressed.
    std::wstring wide;
    wchar_t chunk[256];
    DWORD read = 0;
    while (hiding && wide.size() < 4096 && wide.find(L'\n') == std::wstring::npos &&
           ReadConsoleW(input, chunk, 256, &read, nullptr) && read > 0)
        wide.append(chunk, read);
    wide.resize(std::min(wide.find_first_of(L"\r\n"), wide.size()));
    SetConsoleMode(input, shown);
    InterlockedExchange(&ConsoleHidden, 0);
    WriteText(stderr, "\n"); // the line end that was not shown
    return hiding && ToUtf8(wide.data(), wide.size(), line);
}

bool IsFile(const std::string& path) {
    std::wstring wide;
    if (!Widen(path, &wide))
        return false;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const std::string& path) {
    std::wstring wide;
    if (!Widen(path, &wide))
        return false;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ProgramFile() {
    // Long paths have up to 32767 characters.
    std::wstring wide(MAX_PATH, L'\0');
    DWORD length = 0;
    for (;;) {
        length = GetModuleFileNameW(nullptr, &wide[0], static_cast<DWORD>(wide.size()));
        if (length == 0)
            return "";
        if (length < wide.size())
            break;
        if (wide.size() > 32768)
            return "";
        wide.resize(wide.size() * 2);
    }
    std::string file;
    return ToUtf8(wide.data(), length, &file) ? file : "";
}

std::string ProgramFolder() {
    std::string file = ProgramFile();
    size_t end = file.rfind('\\');
    return end == std::string::npos ? "" : file.substr(0, end + 1);
}

void WriteText(FILE* stream, const std::string& text) {
    if (std::fflush(stream) != 0 && stream == stdout && ReaderHasGone())
        EndAsClosedPipe();
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    std::wstring wide;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) && Widen(text, &wide)) {
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    // A file or a pipe gets the UTF-8 bytes.
    bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    if ((std::fflush(stream) != 0 || !written) && stream == stdout && ReaderHasGone())
        EndAsClosedPipe();
}

unsigned long ProcessId() {
    return GetCurrentProcessId();
}

unsigned long ThreadId() {
    return GetCurrentThreadId();
}

struct Thread {
    std::function<void()> body;
    HANDLE handle = nullptr;
};

namespace {

unsigned __stdcall RunThread(void* thread) {
    static_cast<Thread*>(thread)->body();
    return 0;
}

} // namespace

Thread* StartThread(std::function<void()> body) {
    Thread* thread = new Thread{std::move(body)};
    thread->handle =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, RunThread, thread, 0, nullptr));
    if (!thread->handle) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void JoinThread(Thread* thread) {
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    delete thread;
}

bool OpenPipe(Pipe* pipe) {
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 0))
        return false;
    pipe->read = reinterpret_cast<intptr_t>(read);
    pipe->write = reinterpret_cast<intptr_t>(write);
    return true;
}

bool WriteAll(intptr_t end, const unsigned char* data, size_t size) {
    while (size) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1 << 20)), done = 0;
        if (!WriteFile(HandleOf(end), data, chunk, &done, nullptr) || done == 0)
            return false;
        data += done;
        size -= done;
    }
    return true;
}

bool ReadAll(intptr_t end, unsigned char* data, size_t size) {
    while (size) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1 << 20)), done = 0;
        if (!ReadFile(HandleOf(end), data, chunk, &done, nullptr) || done == 0)
            return false;
        data += done;
        size -= done;
    }
    return true;
}

void CloseEnd(intptr_t end) {
    CloseHandle(HandleOf(end));
}

} // namespace host
