// Lines of the module's log that several tests look for, whole or as their start.
#pragma once

namespace test {

// An object that could not be made: out of memory, or its engine out of memory.
constexpr char kCtorOutOfMemory[] = "CipherPlugin::ctor(): out of memory";
constexpr char kCtorEngineOutOfMemory[] = "CipherPlugin::ctor(): engine set-up failed 0xc0000017";
// The default engine's line where the platform's CNG lacks the "KeyLength" key property (Wine
// 8). It is informational: the engine works on, and the line takes the place of its key-length
// trace line.
constexpr char kNoKeyLengthLine[] =
    "CNGWinCrypt::Init: BCryptGetProperty(KEYLEN) failed, 0xc0000002";
// A new object (trace lines on).
constexpr char kCtorCalled[] = "CipherPlugin::ctor(): called";
// FreeBuffer, followed by the address (trace lines on).
constexpr char kFreeBufferCalled[] = "CipherPlugin::FreeBuffer(): called for address=";
// TransformBuffer without data.
constexpr char kInputIsNull[] = "CipherPlugin::TransformBuffer: Input buffer is NULL";
// A second phase on a thread without a first phase.
constexpr char kNoFirstPhase[] = "CipherPlugin::RestoreBuffer: no first phase on this thread";
// A refused message, followed by the engine's code.
constexpr char kDecryptFailed[] = "CipherPlugin::RestoreBuffer: Decrypt failed 0x";

} // namespace test
