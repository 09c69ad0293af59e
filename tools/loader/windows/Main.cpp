// The program's entry point: the wide command line (the program is linked with -municode), as
// UTF-8.
#include <cwchar>

#include "loader/HostOs.h"
#include "loader/windows/Wide.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i)
        if (!host::ToUtf8(argv[i], std::wcslen(argv[i]), &arguments[static_cast<size_t>(i)])) {
            host::WriteText(stderr, "argument " + std::to_string(i) + " is not Unicode text\n");
            return 2;
        }
    return host::HostMain(arguments);
}
