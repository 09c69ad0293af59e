#include <windows.h>

#include <fstream>

#include "dsmhost/Program.h"

namespace program {
namespace {

std::wstring Wide(const std::string& text) {
    return U8(text).wstring();
}

// One argument as the C runtime's parser reads it back: in quotes, with the backslashes before
// a quote doubled.
std::wstring Quote(const std::wstring& arg) {
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

HANDLE Inheritable(const std::wstring& path, bool write) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

Result RunProgram(const std::vector<std::string>& args, const Launch& run) {
    test::TempDir output;
    const std::filesystem::path in = output.path() / "in";
    std::ofstream(in, std::ios::binary)
        .write(run.input.data(), static_cast<std::streamsize>(run.input.size()));
    std::wstring command;
    for (const std::string& arg : args)
        command += Quote(Wide(arg)) + L" ";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = Inheritable(in.wstring(), false);
    if (run.closedOutput) {
        // A pipe whose reading end is closed before the program starts: no reader at all.
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE reader = nullptr;
        if (!CreatePipe(&reader, &startup.hStdOutput, &inherit, 0))
            ADD_FAILURE() << "no pipe: error " << GetLastError();
        CloseHandle(reader);
    } else {
        startup.hStdOutput = Inheritable((output.path() / "out").wstring(), true);
    }
    startup.hStdError = Inheritable((output.path() / "err").wstring(), true);
    PROCESS_INFORMATION process = {};
    Result result;
    std::wstring folder = Wide(run.folder);
    if (CreateProcessW(Wide(args[0]).c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
        DWORD status = 0;
        if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(process.hProcess, &status))
            result.status = static_cast<int>(status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        ADD_FAILURE() << "cannot start " << args[0] << ": error " << GetLastError();
    }
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        CloseHandle(handle);
    result.out = run.closedOutput ? "" : test::ReadFile(output.path() / "out");
    result.err = test::ReadFile(output.path() / "err");
    return result;
}

// Under Wine the Unix root is drive Z:, and sysfs takes no new files, from root either.
std::string UnwritableFolder() {
    return "Z:\\sys";
}

bool EndedByClosedPipe(const Result& result) {
    return result.status == 141;
}

std::string NarrowCharset() {
    UINT codePage = GetACP();
    return codePage == CP_UTF8 ? "UTF-8" : "CP" + std::to_string(codePage);
}

} // namespace program
