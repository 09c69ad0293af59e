// The reference host's commands and what they share.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "loader/DsmModule.h"

struct Options {
    std::string module; // path of the module
    std::string key;    // the password's bytes, from a file or a variable
    bool haveKey = false;
    std::string noKey;      // why a password that was given counts as none (it is empty)
    bool keyUtf8 = false;   // the password goes as UTF-8, not in the system's character set
    std::string keyCharset; // how the password became bytes, for info
    int chunk = 65536;      // plain bytes per message
    int updates = 300;      // demo: framebuffer updates
    int maxUpdate = 4 << 20;
    bool json = false;             // info: one JSON object
    bool allowUnencrypted = false; // run with an engine that does not encrypt
    bool force = false;            // encrypt: write the stream to a terminal
    std::vector<std::string> files;
};

// A user error: one line on standard error; the command exits with code 2.
struct UsageError {
    std::string message;
};
// A command line that dsmhost cannot take: a user error whose line points at --help.
struct CommandLineError {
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

// The password from the first line of a key file ("-": standard input), from a variable, or
// typed at the terminal: key, haveKey and keyCharset of `options`, as keyUtf8 says. An empty
// password is no key (the module would pad it to sixteen zero bytes): haveKey stays false and
// noKey says why. ReadKeyVariable returns false when the variable is not set; noKey then says
// so when the user named it.
void ReadKeyFile(const std::string& path, Options* options);
bool ReadKeyVariable(const std::string& name, bool named, Options* options);
void ReadKeyFromTerminal(Options* options);
// The first line of a key file's content, as UTF-8: the content is UTF-8, with or without a
// byte-order mark, or UTF-16 with one; the line ends at CR or LF, which are not part of it.
// `source` names the file in a refusal ("key file NAME").
std::string KeyFileLine(const std::string& content, const std::string& source);
bool IsUtf8(const std::string& text);
// UTF-8 text as the system's wide characters (UTF-16 where wchar_t has 16 bits); false for bytes
// that are not UTF-8.
bool ToWide(const std::string& utf8, std::wstring* wide);
