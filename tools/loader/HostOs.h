// The few operating-system services a host needs around the module: loading it, finding its
// functions and unloading it, the process's environment and ids, files, text and a pipe. One
// implementation per platform, chosen by the build.
//
// Text that the system hands over (arguments, variables, paths) travels as std::string: on
// Windows UTF-8, converted from and to the system's wide strings; on POSIX the system's own
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace host {

// The program's own main: the platform's entry point calls it with the arguments, the program's
// name first.
int HostMain(const std::vector<std::string>& arguments);

// The module at `path`, loaded, or null: exactly that file. A relative path is taken from the
// current folder (also one without a folder), and the system searches no other folder for it;
// on Windows the module's own dependencies come from System32 alone.
void* LoadModule(const std::string& path);
// `path` with the current folder in front when it is relative.
std::string AbsolutePath(const std::string& path);
// The system's own words for this thread's last failed LoadModule (dlerror, FormatMessageW).
std::string LoadFailure();
// The address of the module's function `name`, or null.
void* FindFunction(void* module, const char* name);
// Unloads a module that LoadModule loaded (dlclose, FreeLibrary); true when the call succeeded.
bool UnloadModule(void* module);

// Readies the process: standard input and output carry bytes unchanged, a closed connection
// is an error of the write, not a signal, and an interrupt (Ctrl-C, a termination request)
// first removes the output file in the making and shows the terminal's input again.
void PrepareProcess();
// True when the write that has just failed found no reader: the other end of the pipe has gone.
bool ReaderHasGone();
// Ends the program as a closed pipe ends others, quietly: by the signal SIGPIPE on POSIX
// (status 141 in a shell), with exit code 141 on Windows.
[[noreturn]] void EndAsClosedPipe();

// Sets (or with null removes) a variable of the process's environment, where the module reads
// it.
void SetEnv(const char* name, const char* value);
// Reads a variable. NotText: on Windows, a value that is no Unicode text (a lone surrogate).
enum class Variable { Unset, Set, NotText };
Variable GetEnv(const std::string& name, std::string* value);
// True on Windows, where variables hold Unicode text; false on POSIX, where they hold bytes,
// which a host passes on as they are.
extern const bool kVariablesAreText;

// Text in the character set of the system's narrow strings, as a host that uses them passes it:
// the system's ANSI code page on Windows, the locale's character set on POSIX. `charset` names
// the set. A character that the set cannot hold is never replaced: DoesNotFit.
enum class Encoded { Done, DoesNotFit, NoCharset };
Encoded ToNarrowCharset(const std::string& utf8, std::string* bytes, std::string* charset);

// fopen of a file named by its path.
FILE* OpenFile(const std::string& path, const char* mode);
// What tells two names of one file apart from names of two files: the device or volume and the
// file's number on it. `known` is false when there is no such file, and for anything but a
// regular file (a pipe, a terminal, a device).
struct FileId {
    bool known = false;
    uint64_t volume = 0, index = 0;
    bool SameFileAs(const FileId& other) const {
        return known && other.known && volume == other.volume && index == other.index;
    }
};
FileId IdOfFile(FILE* stream);
FileId IdOfPath(const std::string& path);
// A new, empty file in the folder of `target`, for output that is to take its name, opened for
// writing bytes; null with errno set. Its name goes to `temporary`; an interrupt removes it
// until RenameOver or RemoveFile has run.
FILE* CreateFileBeside(const std::string& target, std::string* temporary);
// Gives the closed file `temporary` the name `target`, which it replaces (on POSIX a file that
// `target` names through a symbolic link is replaced where it lies); false with errno set.
bool RenameOver(const std::string& temporary, const std::string& target);
void RemoveFile(const std::string& path);
// True when `stream` is a terminal (a console on Windows).
bool IsTerminal(FILE* stream);
// A line typed at the terminal of standard input, without showing it, after `prompt` on standard
// error; false when standard input is no terminal or nothing could be read. On POSIX the
// terminal's bytes, on Windows its text as UTF-8.
bool ReadHiddenLine(const std::string& prompt, std::string* line);
// True when `path` names a file that is not a folder.
bool IsFile(const std::string& path);
bool IsFolder(const std::string& path);
// The running program's file, or "" when unknown.
std::string ProgramFile();
// The folder of the running program's file, ending in kPathSeparator, or "" when unknown.
std::string ProgramFolder();
extern const char kPathSeparator;
// Writes text to standard output or error; a console shows it in its own characters. When the
// reader of standard output has gone away, the program ends as EndAsClosedPipe says.
void WriteText(FILE* stream, const std::string& text);

// The ids that the module's log lines carry.
unsigned long ProcessId();
unsigned long ThreadId();

// A thread of the program's own that runs `body` and ends, made by the system's own call
// (_beginthreadex, pthread_create): a Windows program needs no threads library for it. Null when
// the system made no thread. JoinThread waits for its end and frees it.
struct Thread;
Thread* StartThread(std::function<void()> body);
void JoinThread(Thread* thread);

// One direction of a connection; each end is closed once.
struct Pipe {
    intptr_t read = -1, write = -1;
};
bool OpenPipe(Pipe* pipe);
// Whole buffers, or false when the connection broke.
bool WriteAll(intptr_t end, const unsigned char* data, size_t size);
bool ReadAll(intptr_t end, unsigned char* data, size_t size);
void CloseEnd(intptr_t end);

} // namespace host
