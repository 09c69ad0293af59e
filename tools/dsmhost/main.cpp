// dsmhost: the reference host. It loads the plug-in module by path, as a VNC host does, and
//   info      shows what the module says of itself and key check values
//   encrypt   turns a file or a pipe into a stream of messages
//   decrypt   turns such a stream back into the plain bytes
//   demo      runs a VNC-like session between two plug-in objects and checks every byte
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "Host.h"
#include "loader/HostOs.h"

namespace {

const char kUsage[] =
    "usage: dsmhost [--module PATH] COMMAND [options] [INPUT [OUTPUT]]\n"
    "commands: info | encrypt | decrypt | demo\n"
    "options:\n"
    "  --module PATH     the plug-in module (default: VEVAZERIZIR_MODULE, or VEVAZErizir.dsm\n"
    "                    beside this program or in ../lib)\n"
    "  --key-file FILE   the password is the first line of FILE\n"
    "  --key-env NAME    the password is the value of variable NAME (default VEVAZERIZIR_KEY)\n"
    "  --chunk BYTES     encrypt: plain bytes per message (1 to 67108864, default 65536)\n"
    "  --updates N       demo: number of framebuffer updates (default 300)\n"
    "  --max-update BYTES  demo: size of a full-screen update (default 4194304)\n"
    "INPUT and OUTPUT default to standard input and output ('-' names them too).\n"
    "The engine is the one VEVAZERIZIR_TRACE selects; the password is never shown.\n";

int ParseCount(const std::string& option, const char* text, int low, int high) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < low || value > high)
        throw UsageError{option + " needs a number from " + std::to_string(low) + " to " +
                         std::to_string(high)};
    return static_cast<int>(value);
}

std::string ReadKeyFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in)
        throw UsageError{"cannot read key file " + name};
    std::string key;
    std::getline(in, key);
    if (!key.empty() && key.back() == '\r')
        key.pop_back();
    return key;
}

std::string DefaultModule(const char* argv0) {
    if (const char* path = std::getenv("VEVAZERIZIR_MODULE"))
        return path;
    std::filesystem::path self = std::filesystem::absolute(argv0).parent_path();
    for (const auto& candidate :
         {self / "VEVAZErizir.dsm", self / ".." / "lib" / "VEVAZErizir.dsm"})
        if (std::filesystem::exists(candidate))
            return candidate.string();
    return (self / "VEVAZErizir.dsm").string();
}

} // namespace

int main(int argc, char** argv) {
    host::PrepareProcess();
    Options options;
    std::string command;
    std::string keyEnv = "VEVAZERIZIR_KEY", keyFile;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            auto value = [&]() -> const char* {
                if (i + 1 >= argc)
                    throw UsageError{arg + " needs a value"};
                return argv[++i];
            };
            if (arg == "--help" || arg == "-h") {
                std::cout << kUsage;
                return 0;
            } else if (arg == "--module") {
                options.module = value();
            } else if (arg == "--key-file") {
                keyFile = value();
            } else if (arg == "--key-env") {
                keyEnv = value();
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
        if (!keyFile.empty()) {
            options.key = ReadKeyFile(keyFile);
            options.haveKey = true;
        } else if (const char* key = std::getenv(keyEnv.c_str())) {
            options.key = key;
            options.haveKey = true;
        }
        if (options.module.empty())
            options.module = DefaultModule(argv[0]);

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

        DsmModule module;
        std::string error;
        if (!module.Load(options.module, &error))
            throw UsageError{error};
        return run(module, options);
    } catch (const UsageError& e) {
        std::cerr << "dsmhost: " << e.message << "\n";
        return 2;
    } catch (const DataError& e) {
        std::cerr << "dsmhost: " << command << ": " << e.message << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "dsmhost: " << e.what() << "\n";
        return 1;
    }
}
