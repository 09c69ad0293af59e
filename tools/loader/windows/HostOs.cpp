#include "loader/HostOs.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace host {
namespace {

HANDLE HandleOf(intptr_t end) {
    return reinterpret_cast<HANDLE>(end);
}

std::wstring Widen(const char* text) {
    return std::filesystem::path(text).wstring();
}

} // namespace

void* LoadModule(const std::string& path) {
    return LoadLibraryW(Widen(path.c_str()).c_str());
}

void* FindFunction(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void PrepareProcess() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

void SetEnv(const char* name, const char* value) {
    std::wstring wideValue = value ? Widen(value) : std::wstring();
    SetEnvironmentVariableW(Widen(name).c_str(), value ? wideValue.c_str() : nullptr);
}

unsigned long ProcessId() {
    return GetCurrentProcessId();
}

unsigned long ThreadId() {
    return GetCurrentThreadId();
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
