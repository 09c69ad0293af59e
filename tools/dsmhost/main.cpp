// dsmhost: the reference host. It loads the plug-in module by path, as a VNC host does, and
//   info      shows what the module says of itself, what the trace settings make it do, and
//             key check values
//   encrypt   turns a file or a pipe into a stream of messages
//   decrypt   turns such a stream back into the plain bytes
//   demo      runs a VNC-like session between two plug-in objects and checks every byte
#include <cstdlib>
#include <exception>

#include "Host.h"
#include "loader/HostOs.h"

namespace {

const char kUsage[] =
    "usage: dsmhost [--module PATH] COMMAND [options] [INPUT [OUTPUT]]\n"
    "commands: info | encrypt | decrypt | demo\n"
    "options:\n"
    "  --module PATH     the plug-in module (default: VEVAZERIZIR_MODULE, or VEVAZErizir.dsm\n"
    "                    beside this program or in ../lib)\n"
    "  --key-file FILE   the password is the first line of FILE (UTF-8, or UTF-16 with a\n"
    "                    byte-order mark)\n"
    "  --key-env NAME    the password is the value of variable NAME (default VEVAZERIZIR_KEY)\n"
    "  --key-utf8        the password goes to the module as UTF-8 (default: in the system's\n"
    "                    code page, as hosts with narrow strings pass it)\n"
    "  --json            info: one JSON object of the same facts, for scripts\n"
    "  --chunk BYTES     encrypt: plain bytes per message (1 to 67108864, default 65536)\n"
    "  --updates N       demo: number of framebuffer updates (default 300)\n"
    "  --max-update BYTES  demo: size of a full-screen update (default 4194304)\n"
    "INPUT and OUTPUT default to standard input and output ('-' names them too).\n"
    "The engine is the one VEVAZERIZIR_TRACE selects; the password is never shown.\n";

int ParseCount(const std::string& option, const std::string& text, int low, int high) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || value < low || value > high)
        throw UsageError{option + " needs a number from " + std::to_string(low) + " to " +
                         std::to_string(high)};
    return static_cast<int>(value);
}

std::string DefaultModule() {
    std::string path;
    switch (host::GetEnv("VEVAZERIZIR_MODULE", &path)) {
    case host::Variable::Set:
        return path;
    case host::Variable::NotText:
        throw UsageError{"variable VEVAZERIZIR_MODULE is not Unicode text"};
    case host::Variable::Unset:
        break;
    }
    const std::string self = host::ProgramFolder(), sep(1, host::kPathSeparator);
    for (const std::string& candidate :
         {self + "VEVAZErizir.dsm", self + ".." + sep + "lib" + sep + "VEVAZErizir.dsm"})
        if (host::IsFile(candidate))
            return candidate;
    return self + "VEVAZErizir.dsm";
}

} // namespace

int host::HostMain(const std::vector<std::string>& args) {
    host::PrepareProcess();
    Options options;
    std::string command;
    std::string keyEnv = "VEVAZERIZIR_KEY", keyFile;
    try {
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string& arg = args[i];
            // An empty value would quietly mean the default (no key file, the default module).
            auto value = [&]() -> const std::string& {
                if (i + 1 >= args.size() || args[i + 1].empty())
                    throw UsageError{arg + " needs a value"};
                return args[++i];
            };
            if (arg == "--help" || arg == "-h") {
                host::WriteText(stdout, kUsage);
                return 0;
            } else if (arg == "--module") {
                options.module = value();
            } else if (arg == "--key-file") {
                keyFile = value();
            } else if (arg == "--key-env") {
                keyEnv = value();
            } else if (arg == "--json") {
                options.json = true;
            } else if (arg == "--key-utf8") {
                options.keyUtf8 = true;
            } else if (arg == "--chunk") {
                options.chunk = ParseCount(arg, value(), 1, 64 << 20);
            } else if (arg == "--updates") {
                options.updates = ParseCount(arg, value(), 0, 1000000);
            } else if (arg == "--max-update") {
                options.maxUpdate = ParseCount(arg, value(), 8, 64 << 20);
            } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
                throw UsageError{"unknown option " + arg};
            } else if (command.empty()) {
                command = arg;
            } else {
                options.files.push_back(arg);
            }
        }
        if (command.empty())
            throw UsageError{"no command given (info, encrypt, decrypt or demo)"};
        if (!keyFile.empty())
            ReadKeyFile(keyFile, &options);
        else
            ReadKeyVariable(keyEnv, &options);
        if (options.module.empty())
            options.module = DefaultModule();

        int (*run)(const DsmModule&, const Options&) = nullptr;
        if (command == "info")
            run = RunInfo;
        else if (command == "encrypt")
            run = RunEncrypt;
        else if (command == "decrypt")
            run = RunDecrypt;
        else if (command == "demo")
            run = RunDemo;
        else
            throw UsageError{"unknown command " + command};
        if (options.files.size() > (command == "info" || command == "demo" ? 0u : 2u))
            throw UsageError{"too many file names"};
        if (options.json && command != "info")
            throw UsageError{"--json goes with info only"};

        DsmModule module;
        std::string error;
        if (!module.Load(options.module, &error))
            throw UsageError{error};
        return run(module, options);
    } catch (const UsageError& e) {
        host::WriteText(stderr, "dsmhost: " + e.message + "\n");
        return 2;
    } catch (const DataError& e) {
        host::WriteText(stderr, "dsmhost: " + command + ": " + e.message + "\n");
        return 1;
    } catch (const std::exception& e) {
        host::WriteText(stderr, std::string("dsmhost: ") + e.what() + "\n");
        return 1;
    }
}
