/* VEVAZErizir.dsm: the host's view of the cipher plug-in.
 *
 * A host loads the module by path and resolves these functions by name. Each outgoing buffer
 * goes through TransformBuffer and comes back as one message; each incoming message is
 * restored in two RestoreBuffer calls on the same thread:
 *   1. RestoreBuffer(NULL, plainLength, &n): returns this thread's restore buffer, of at least
 *      n bytes; read exactly n message bytes from the peer into it. It is the plug-in's buffer
 *      like any other (see below): read into it, never free it yourself. A call with a NULL
 *      destination is always this first call, also where a second one was meant.
 *   2. RestoreBuffer(destination, n, &plain): writes at most plainLength plain bytes to
 *      destination (room for plainLength bytes is enough), their number to plain, and returns
 *      the restore buffer. A message that holds more plain bytes is refused like a damaged one:
 *      plain is 0, destination is untouched, and the log has an error line; one that holds
 *      fewer gives them, and plain tells how many, so check it. A second call without a first
 *      one on this thread is refused the same way. A second call with n 0 or negative gives
 *      the restore buffer and plain 0 (a negative n also an error line). The plainLength of
 *      this thread's last first call holds for every message read into the same buffer until
 *      the next first call or a FreeBuffer of the buffer. A valid message of a peer for the
 *      length asked for holds exactly that many plain bytes.
 *   A refused message and a message of 0 plain bytes both give plain 0. So compare plain with
 *   the plainLength you asked for: only a message of the peer for that length gives exactly
 *   that many, and anything else is not the message you expected. For a plainLength of 0 the
 *   results cannot tell an empty message from a refused one (only the log's error line does):
 *   a host that must know sends no empty messages.
 *
 * Rules a host keeps:
 * - Call SetParams(NULL, password) before the first buffer call. An object takes its key and
 *   its engine when it is made: the shared object behind the buffer functions at the first
 *   TransformBuffer or RestoreBuffer (and at the first one after InitLogFlags), an object of
 *   the host's own when CreatePluginInterface makes it. A key set later reaches neither; the
 *   shared object takes it after InitLogFlags, the host's objects never. Without a key,
 *   objects encrypt with an all-zero key that anyone can read, and each one made that way
 *   writes an error line; the GCM engine makes no object without a key (NULL, and its error
 *   line). Pass NULL as hostHandle: with any other value the call is ignored (it returns 1,
 *   the key stays as it was and GetParams still says "VNCPasswordNeeded" when none is set),
 *   with a trace line.
 * - Startup, Reset and Shutdown are optional: no call needs them first, and a host may call
 *   them any number of times in any order (each returns 1). Shutdown closes the trace log, which
 *   stays closed until InitLogFlags; the key, the objects and the buffer calls go on as before.
 * - Buffers returned by TransformBuffer and RestoreBuffer belong to the plug-in and to the
 *   calling thread. One stays valid until the next call of the same kind on that thread needs
 *   a larger one, FreeBuffer releases it, its object is destroyed, or the thread that got it
 *   ends; its content holds until the next call of the same kind. Never free them yourself.
 * - FreeBuffer(buffer) gives one of them back early, on the thread that got it; the next call
 *   of that kind makes a new one, and after the restore buffer a second RestoreBuffer call
 *   needs a first one again. Any other pointer (NULL, a buffer of another thread, the host's
 *   own memory, a pointer inside a buffer) releases nothing.
 * - When a thread ends, its buffers in every object are released: a thread-per-connection
 *   host leaves nothing behind. Do not hand a buffer to another thread that outlives the one
 *   that got it.
 * - Objects are limited by memory alone: the module takes one thread-local slot for all of
 *   them, with its first object. CreatePluginInterface returns NULL when no object can be made
 *   (no memory, no slot for that first object, an engine that can't start); the module works
 *   again once memory or a slot is back. A failed encryption never gives a buffer.
 * - Unloading the module (FreeLibrary, dlclose) destroys the shared object and every object
 *   still alive, and closes the log; none of them may be used afterwards. On Linux every thread
 *   that has called the module keeps it loaded until that thread ends (its end runs the
 *   module's code), so dlclose unloads it once the last such thread has ended; until then a
 *   dlopen gets the same module back, with its state.
 * - Load the module with LoadLibrary or dlopen. dlmopen into a new namespace is not supported:
 *   the namespace's own C library numbers its thread keys apart from the host's, so the
 *   module's keys overwrite the host's and the host's thread ends never reach the module.
 * - Any thread may call any function. Every engine call of the process runs under one lock,
 *   which serves the longest waiting call once it has waited a millisecond as the first in
 *   line. Do not call InitLogFlags while another thread is inside a buffer call or still uses
 *   a buffer it returned: it destroys the shared object.
 * - TransformBuffer needs a data pointer that is not NULL, also for 0 bytes (an empty
 *   std::vector's data() may be NULL): pass any valid pointer for an empty message, which is
 *   sent as the well-formed message for no data.
 * - Do not pass the transform buffer (or bytes in it) to TransformBuffer: the message would
 *   overwrite its input, so the call is refused. Restoring into the restore buffer itself works.
 * - Objects from CreatePluginInterface belong to the caller, who destroys them with
 *   DestroyPluginInterface once no call on them is running. That works for every compiler and
 *   for C; `delete` works only where the host's compiler lays out tables as the module does
 *   (Microsoft's compiler on Windows, g++ and clang elsewhere).
 * - On Windows the objects carry no type information (no RTTI pointer before their table): call
 *   their slots only, never typeid or dynamic_cast on an IPlugin*.
 * - Texts returned by Description and GetParams belong to the module.
 * - The header's own types and function-pointer types alone, for a host whose names clash with
 *   the exports' (Reset, Startup, ...): define VEVAZERIZIR_NO_PROTOTYPES before including it,
 *   and it declares none of the exports (IPlugin and DestroyPluginInterface stay).
 *
 * What a buffer call that is refused returns, and what it leaves in the out-length. Each one
 * writes an error line to the trace log, except a second RestoreBuffer call with n 0.
 *   TransformBuffer with data NULL              NULL; the out-length as it was (0 when the
 *                                               shared object cannot be made)
 *   any buffer call with outLen NULL            NULL; nothing is written
 *   TransformBuffer, or a first RestoreBuffer call, with a negative length or one too large
 *   for a message; TransformBuffer with its input in its own transform buffer; a failed
 *   encryption; no memory; no object (the shared one cannot be made)
 *                                               NULL; 0
 *   a second RestoreBuffer call with n 0 or negative, without a first call on this thread,
 *   with n larger than the restore buffer, or with a message that is refused (damaged, cut,
 *   of another key or engine, of more plain bytes than plainLength)
 *                                               the restore buffer (NULL on a thread that
 *                                               has none); 0
 *   a second RestoreBuffer call when no memory is left for the thread's record
 *                                               NULL; 0
 */
#ifndef VEVAZERIZIR_H
#define VEVAZERIZIR_H

/* The header needs no other header and compiles as C89 or later and C++98 or later. */

/* The module's version, as its version resource and Description give it: 1.2.1.27. */
#define VEVAZERIZIR_VERSION_MAJOR 1
#define VEVAZERIZIR_VERSION_MINOR 2
#define VEVAZERIZIR_VERSION_PATCH 1
#define VEVAZERIZIR_VERSION_TWEAK 27
#define VEVAZERIZIR_VERSION_TEXT_(n) #n
#define VEVAZERIZIR_VERSION_TEXT(n) VEVAZERIZIR_VERSION_TEXT_(n)
#define VEVAZERIZIR_VERSION_STRING                                                                 \
    VEVAZERIZIR_VERSION_TEXT(VEVAZERIZIR_VERSION_MAJOR)                                            \
    "." VEVAZERIZIR_VERSION_TEXT(VEVAZERIZIR_VERSION_MINOR) "." VEVAZERIZIR_VERSION_TEXT(          \
        VEVAZERIZIR_VERSION_PATCH) "." VEVAZERIZIR_VERSION_TEXT(VEVAZERIZIR_VERSION_TWEAK)

/* The bits of the environment variable VEVAZERIZIR_TRACE, which the module reads as "0x" and a
 * hex number (e.g. "0x3") at its first log call and at each InitLogFlags: the trace log; with
 * it, call-tracing lines and hex dumps; with both, the share of ciphertext bytes equal to the
 * plain bytes. */
#define VEVAZERIZIR_TRACE_LOG_FILE 0x01u
#define VEVAZERIZIR_TRACE_VERBOSE 0x02u
#define VEVAZERIZIR_TRACE_EQUAL_BYTES 0x04u
/* The engine of objects made afterwards, the first of these bits that is set: NO_CRYPT the
 * pass-through engine, which does NOT encrypt (for tests only), whatever the others say; else
 * WIN_CRYPT the AES engine over CryptoAPI; else GCM_CRYPT the AES-256-GCM engine, whose
 * messages are authenticated (both ends must set it, and set the password); without any of
 * them the default AES engine, over CNG. So 0x10 wins over 0x20 and 0x40, and 0x20 over 0x40. */
#define VEVAZERIZIR_TRACE_NO_CRYPT 0x10u
#define VEVAZERIZIR_TRACE_WIN_CRYPT 0x20u
#define VEVAZERIZIR_TRACE_GCM_CRYPT 0x40u

/* The result of SupportsPluginStreaming: C++'s bool, one byte, as the module returns it; C89
 * has no bool, so C hosts read the same byte as an unsigned char (0 false, 1 true). */
#ifdef __cplusplus
typedef bool VEVAZErizirBool;
#else
typedef unsigned char VEVAZErizirBool;
#endif
typedef char VEVAZErizirBoolIsOneByte[sizeof(VEVAZErizirBool) == 1 ? 1 : -1];

/* The object interface. Its slot order binds plug-in and host: the destructor, then
 * TransformBuffer, RestoreBuffer and FreeBuffer, with the same arguments and results as the
 * functions below, each taking the object first.
 * - Windows: the module's objects carry the table as Microsoft's compiler lays it out. Slot 0
 *   is one deleting destructor that takes the object and a flags argument (bit 0: free the
 *   memory) and returns the object; slots 1 to 3 are TransformBuffer, RestoreBuffer and
 *   FreeBuffer. g++ and clang for mingw give a virtual destructor two slots of another kind, so
 *   for them slot 0 is declared as that function itself.
 * - Linux: the Itanium C++ ABI of g++ and clang. A virtual destructor has two slots, slot 0 the
 *   complete-object destructor (it destroys, not frees) and slot 1 the deleting destructor (it
 *   destroys and frees), each taking only the object; slots 2 to 4 are TransformBuffer,
 *   RestoreBuffer and FreeBuffer.
 * The module is built by the platform's own compilers (Microsoft's C++ ABI on Windows), so its
 * objects are handed out as they are. Its code is also compiled by g++ and clang for mingw for
 * tests; there it keeps the compiler's own layout (VEVAZERIZIR_BUILDING_MODULE). C hosts get
 * the table of their platform as a struct, IPluginTable. */
#ifdef __cplusplus
#if defined(_WIN32) && !defined(_MSC_VER) && !defined(VEVAZERIZIR_BUILDING_MODULE)
class IPlugin {
public:
    virtual void* DeletingDestructor(unsigned int flags) = 0;
    virtual unsigned char* TransformBuffer(unsigned char* data, int datalen, int* outLen) = 0;
    virtual unsigned char* RestoreBuffer(unsigned char* data, int datalen, int* outLen) = 0;
    virtual void FreeBuffer(unsigned char* buffer) = 0;

protected:
    ~IPlugin() {} /* never `delete`: DestroyPluginInterface */
};
inline void DestroyPluginInterface(IPlugin* plugin) {
    if (plugin)
        plugin->DeletingDestructor(1);
}
#else
class IPlugin {
public:
    virtual ~IPlugin() {}
    virtual unsigned char* TransformBuffer(unsigned char* data, int datalen, int* outLen) = 0;
    virtual unsigned char* RestoreBuffer(unsigned char* data, int datalen, int* outLen) = 0;
    virtual void FreeBuffer(unsigned char* buffer) = 0;
};
inline void DestroyPluginInterface(IPlugin* plugin) {
    delete plugin;
}
#endif
extern "C" {
#else
/* The object and its table for a C host, which calls
 * plugin->table->TransformBuffer(plugin, data, datalen, &outLen) and destroys the object with
 * DestroyPluginInterface(plugin). */
typedef struct IPlugin IPlugin;
#ifdef _WIN32
/* Microsoft's layout. */
typedef struct IPluginTable {
    void* (*DeletingDestructor)(IPlugin* self, unsigned int flags);
    unsigned char* (*TransformBuffer)(IPlugin* self, unsigned char* data, int datalen, int* outLen);
    unsigned char* (*RestoreBuffer)(IPlugin* self, unsigned char* data, int datalen, int* outLen);
    void (*FreeBuffer)(IPlugin* self, unsigned char* buffer);
} IPluginTable;
#else
/* The Itanium C++ ABI's layout. A C host never calls CompleteDestructor: it would destroy the
 * object without freeing its memory. */
typedef struct IPluginTable {
    void (*CompleteDestructor)(IPlugin* self);
    void (*DeletingDestructor)(IPlugin* self);
    unsigned char* (*TransformBuffer)(IPlugin* self, unsigned char* data, int datalen, int* outLen);
    unsigned char* (*RestoreBuffer)(IPlugin* self, unsigned char* data, int datalen, int* outLen);
    void (*FreeBuffer)(IPlugin* self, unsigned char* buffer);
} IPluginTable;
#endif
struct IPlugin {
    const IPluginTable* table;
};
/* Slot 0 with flags 1 in Microsoft's layout, the deleting destructor (slot 1) in the Itanium
 * one. */
static __inline void DestroyPluginInterface(IPlugin* plugin) {
    if (plugin)
#ifdef _WIN32
        plugin->table->DeletingDestructor(plugin, 1);
#else
        plugin->table->DeletingDestructor(plugin);
#endif
}
#endif

/* No export throws: C++ hosts see them as noexcept (throw() before C++11). */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define VEVAZERIZIR_NOEXCEPT noexcept
#elif defined(__cplusplus)
#define VEVAZERIZIR_NOEXCEPT throw()
#else
#define VEVAZERIZIR_NOEXCEPT
#endif

#ifndef VEVAZERIZIR_NO_PROTOTYPES
/* "name,version,date,maker,file": the plug-in's description. */
const char* Description(void) VEVAZERIZIR_NOEXCEPT;
int Startup(void) VEVAZERIZIR_NOEXCEPT;                             /* 1 */
int Shutdown(void) VEVAZERIZIR_NOEXCEPT;                            /* 1; closes the trace log */
int Reset(void) VEVAZERIZIR_NOEXCEPT;                               /* 1 */
VEVAZErizirBool SupportsPluginStreaming(void) VEVAZERIZIR_NOEXCEPT; /* false */
/* The key is the text before the first comma, at most 127 characters; 1 when stored (an empty
 * key part leaves no key), -1 when refused (no key is stored then). A non-null hostHandle makes
 * the call a no-op that returns 1 and keeps the key as it was. */
int SetParams(void* hostHandle, const char* params) VEVAZERIZIR_NOEXCEPT;
/* The stored key, or "VNCPasswordNeeded" while none is set. */
const char* GetParams(void) VEVAZERIZIR_NOEXCEPT;

unsigned char* TransformBuffer(unsigned char* data, int datalen, int* outLen) VEVAZERIZIR_NOEXCEPT;
unsigned char* RestoreBuffer(unsigned char* data, int datalen, int* outLen) VEVAZERIZIR_NOEXCEPT;
void FreeBuffer(unsigned char* buffer) VEVAZERIZIR_NOEXCEPT;
/* Re-reads VEVAZERIZIR_TRACE and drops the shared object; the next buffer call builds a new
 * one with the current key and engine. */
void InitLogFlags(void) VEVAZERIZIR_NOEXCEPT;
/* A new object of the caller's own, or NULL when none can be made. */
IPlugin* CreatePluginInterface(void) VEVAZERIZIR_NOEXCEPT;
#endif

/* The exports' types, for hosts that resolve them by name (GetProcAddress, dlsym). */
typedef const char* (*VEVAZErizirDescriptionFn)(void);
typedef int (*VEVAZErizirStartupFn)(void);
typedef int (*VEVAZErizirShutdownFn)(void);
typedef int (*VEVAZErizirResetFn)(void);
typedef VEVAZErizirBool (*VEVAZErizirSupportsPluginStreamingFn)(void);
typedef int (*VEVAZErizirSetParamsFn)(void* hostHandle, const char* params);
typedef const char* (*VEVAZErizirGetParamsFn)(void);
typedef unsigned char* (*VEVAZErizirTransformBufferFn)(unsigned char* data, int datalen,
                                                       int* outLen);
typedef unsigned char* (*VEVAZErizirRestoreBufferFn)(unsigned char* data, int datalen, int* outLen);
typedef void (*VEVAZErizirFreeBufferFn)(unsigned char* buffer);
typedef void (*VEVAZErizirInitLogFlagsFn)(void);
typedef IPlugin* (*VEVAZErizirCreatePluginInterfaceFn)(void);

#ifdef __cplusplus
}
#endif

#endif
