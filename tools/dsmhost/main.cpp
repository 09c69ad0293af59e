// dsmhost: the reference host. It loads the plug-in module by path, as a VNC host does, and
//   info      shows what the module says of itself, what the trace settings make it do, and
//             key check values
//   encrypt   turns a file or a pipe into a stream of messages
//   decrypt   turns such a stream back into the plain bytes
//   demo      runs a VNC-like session between two plug-in objects and checks every byte
#include <cstdlib>
#include <exception>

#include "Host.h"
#include "VEVAZErizir.h"
#include "loader/HostOs.h"

namespace {

const char kUsage[] =
    "usage: dsmhost [--module PATH] COMMAND [options] [--] [INPUT [OUTPUT]]\n"
    "commands: info | encrypt | decrypt | demo | help\n"
    "options (an option's value follows it, or comes after '=': --chunk=4096):\n"
    "  --module PATH     the plug-in module (default: VEVAZERIZIR_MODULE, or VEVAZErizir.dsm\n"
    "                    beside this program or in ../lib); a relative PATH is taken from the\n"
    "                    current folder, and no other folder is searched\n"
    "  --key-file FILE   the password is the first line of FILE (UTF-8, or UTF-16 with a\n"
    "                    byte-order mark); '-' reads it from standard input\n"
    "  --key-env NAME    the password is the value of variable NAME (default VEVAZERIZIR_KEY)\n"
    "  --key-utf8        the password goes to the module as UTF-8 (default: in the system's\n"
    "                    code page, as hosts with narrow strings pass it)\n"
    "  --json            info: one JSON object of the same facts, for scripts\n"
    "  --chunk BYTES     encrypt: plain bytes per message (1 to 67108864, default 65536)\n"
    "  --updates N       demo: number of framebuffer updates (default 300)\n"
    "  --max-update BYTES  demo: size of a full-screen update (default 4194304)\n"
    "  --allow-unencrypted  encrypt, decrypt, demo: run even when VEVAZERIZIR_TRACE selects\n"
    "                    the pass-through engine, which does NOT encrypt\n"
    "  --force           encrypt: write the stream to a terminal\n"
    "  --version         dsmhost's version, which is the module's\n"
    "  --help, -h        this text\n"
    "  --                the end of the options: what follows is the command or a file name\n"
    "INPUT and OUTPUT default to standard input and output ('-' names them too). OUTPUT is\n"
    "written as a new file in its folder, which takes OUTPUT's name once the whole run has\n"
    "succeeded: a failed run leaves OUTPUT as it was. INPUT and OUTPUT must be two files.\n"
    "Without --key-file and --key-env, and with VEVAZERIZIR_KEY not set, encrypt and decrypt\n"
    "ask for the password at the terminal, without showing it.\n"
    "The engine is the one VEVAZERIZIR_TRACE selects; the password is never shown.\n"
    "exit codes:\n"
    "  0    done\n"
    "  1    a truncated, damaged or foreign stream, or a demo whose bytes did not arrive intact\n"
    "  2    a user error, named on standard error: the command line, the key, a file, the\n"
    "       module, or an engine that does not encrypt\n"
    "  141  the reader of standard output went away (on POSIX the signal SIGPIPE ends dsmhost,\n"
    "       which a shell reports as 141)\n";

int ParseCount(const std::string& option, const std::string& text, int low, int high) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || value < low || value > high)
        throw CommandLineError{option + " needs a number from " + std::to_string(low) + " to " +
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
    std::string keyEnv, keyFile;
    try {
        bool optionsEnded = false;
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string& arg = args[i];
            if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
                if (command.empty())
                    command = arg;
                else
                    options.files.push_back(arg);
                continue;
            }
            if (arg == "--") {
                optionsEnded = true;
                continue;
            }
            // --name=value, or --name and the next argument.
            const size_t equals = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
            const std::string name = arg.substr(0, equals);
            const bool inlineValue = equals != std::string::npos;
            // An empty value would quietly mean the default (no key file, the default module).
            auto value = [&]() -> std::string {
                std::string text = inlineValue           ? arg.substr(equals + 1)
                                   : i + 1 < args.size() ? args[++i]
                                                         : "";
                if (text.empty())
                    throw CommandLineError{name + " needs a value"};
                return text;
            };
            auto flag = [&]() {
                if (inlineValue)
                    throw CommandLineError{name + " takes no value"};
                return true;
            };
            if (name == "--help" || name == "-h") {
                flag();
                host::WriteText(stdout, kUsage);
                return 0;
            } else if (name == "--version") {
                flag();
                host::WriteText(stdout, "dsmhost " VEVAZERIZIR_VERSION_STRING "\n");
                return 0;
            } else if (name == "--module") {
                options.module = value();
            } else if (name == "--key-file") {
                keyFile = value();
            } else if (name == "--key-env") {
                keyEnv = value();
            } else if (name == "--json") {
                options.json = flag();
            } else if (name == "--key-utf8") {
                options.keyUtf8 = flag();
            } else if (name == "--allow-unencrypted") {
                options.allowUnencrypted = flag();
            } else if (name == "--force") {
                options.force = flag();
            } else if (name == "--chunk") {
                options.chunk = ParseCount(name, value(), 1, 64 << 20);
            } else if (name == "--updates") {
                options.updates = ParseCount(name, value(), 0, 1000000);
            } else if (name == "--max-update") {
                options.maxUpdate = ParseCount(name, value(), 8, 64 << 20);
            } else {
                throw CommandLineError{"unknown option " + name};
            }
        }
        if (command == "help") {
            host::WriteText(stdout, kUsage);
            return 0;
        }
        int (*run)(const DsmModule&, const Options&) = nullptr;
        if (command.empty())
            throw CommandLineError{"no command given: info, encrypt, decrypt, demo or help"};
        else if (command == "info")
            run = RunInfo;
        else if (command == "encrypt")
            run = RunEncrypt;
        else if (command == "decrypt")
            run = RunDecrypt;
        else if (command == "demo")
            run = RunDemo;
        else
            throw CommandLineError{"unknown command " + command};
        const bool carriesData = run == RunEncrypt || run == RunDecrypt;
        if (options.files.size() > (carriesData ? 2u : 0u))
            throw CommandLineError{carriesData ? "too many file names"
                                               : command + " takes no file names"};
        if (options.json && run != RunInfo)
            throw CommandLineError{"--json goes with info only"};
        if (keyFile == "-" && carriesData && (options.files.empty() || options.files[0] == "-"))
            throw CommandLineError{"--key-file - and the input both want standard input; name "
                                   "an INPUT file"};

        if (!keyFile.empty())
            ReadKeyFile(keyFile, &options);
        else if (!keyEnv.empty())
            ReadKeyVariable(keyEnv, true, &options);
        else if (!ReadKeyVariable("VEVAZERIZIR_KEY", false, &options) && carriesData &&
                 host::IsTerminal(stdin))
            ReadKeyFromTerminal(&options);
        options.module =
            host::AbsolutePath(options.module.empty() ? DefaultModule() : options.module);

        DsmModule module;
        std::string error;
        if (!module.Load(options.module, &error))
            throw UsageError{error};
        return run(module, options);
    } catch (const CommandLineError& e) {
        host::WriteText(stderr, "dsmhost: " + e.message + " (see dsmhost --help)\n");
        return 2;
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
