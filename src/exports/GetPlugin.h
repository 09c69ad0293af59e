// The process-wide plug-in object behind the buffer calls, made on first use.
#pragma once

class CipherPlugin;

// The object; with `create`, made when there is none. Null when none can be made.
CipherPlugin* GetPlugin(bool create);
// Detaches the object, in one step under ParamsLock; the caller destroys it.
CipherPlugin* TakeSharedPlugin();
// A new object with the stored key and the engine that the trace flags choose, made under
// ParamsLock (an engine's key derivation runs before it is taken); null, after an error line
// naming `caller`, when none can be made.
CipherPlugin* NewPlugin(const char* caller);
