// The few operating-system services a host needs around the module: loading it and finding its
// functions, the process's environment and ids, and a pipe. One implementation per platform,
// chosen by the build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// The module at `path`, loaded, or null. It stays loaded for the life of the process.
void* LoadModule(const std::string& path);
// The address of the module's function `name`, or null.
void* FindFunction(void* module, const char* name);

// Readies the process: standard input and output carry bytes unchanged, and a closed
// connection is an error of the write, not a signal.
void PrepareProcess();

// Sets (or with null removes) a variable of the process's environment, where the module reads
// it.
void SetEnv(const char* name, const char* value);
// The ids that the module's log lines carry.
unsigned long ProcessId();
unsigned long ThreadId();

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
