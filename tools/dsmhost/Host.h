// The reference host's commands and what they share.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "DsmModule.h"

struct Options {
    std::string module; // path of the module
    std::string key;    // the password, from a file, a variable or the command line
    bool haveKey = false;
    int chunk = 65536; // plain bytes per message
    int updates = 300; // demo: framebuffer updates
    int maxUpdate = 4 << 20;
    std::vector<std::string> files;
};

// A user error: one line on standard error; the command exits with code 2.
struct UsageError {
    std::string message;
};
// A failure of the data (damaged stream, mismatch): exit code 1.
struct DataError {
    std::string message;
};

int RunInfo(const DsmModule& module, const Options& options);
int RunEncrypt(const DsmModule& module, const Options& options);
int RunDecrypt(const DsmModule& module, const Options& options);
int RunDemo(const DsmModule& module, const Options& options);

// Sets the password as a host does; the text never goes to any output.
void SetKey(const DsmModule& module, const std::string& key);
