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

void* LoadModule(const std::string& path) {
    std::wstring wide;
    return Widen(path, &wide) ? LoadLibraryW(wide.c_str()) : nullptr;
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
    std::fflush(stream);
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    std::wstring wide;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) && Widen(text, &wide)) {
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    // A file or a pipe gets the UTF-8 bytes.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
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
