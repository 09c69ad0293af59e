/* VEVAZErizir.dsm: the host's view of the cipher plug-in.
 *
 * A host loads the module by path and resolves these functions by name. Each outgoing buffer
 * goes through TransformBuffer and comes back as one message; each incoming message is
 * restored in two RestoreBuffer calls on the same thread:
 *   1. RestoreBuffer(NULL, plainLength, &n): returns a buffer of at least n bytes; read exactly
 *      n message bytes from the peer into it.
 *   2. RestoreBuffer(destination, n, &plain): writes exactly plainLength plain bytes to
 *      destination (room for plainLength bytes is enough) and plainLength to plain. A message
 *      that holds any other number of plain bytes is refused like a damaged one: plain is 0,
 *      destination is untouched, and the log has an error line. A second call without a first
 *      one on this thread is refused the same way. The plainLength of this thread's last
 *      first call holds for every message read into the same buffer until the next first call
 *      or a FreeBuffer of the buffer. A valid message of a peer always holds exactly the
 *      length asked for.
 *
 * Rules a host keeps:
 * - Call SetParams with the password before the first buffer call; a key set later reaches the
 *   shared object only after InitLogFlags.
 * - Buffers returned by TransformBuffer and RestoreBuffer belong to the plug-in and to the
 *   calling thread. One stays valid until the next call of the same kind on that thread needs
 *   a larger one, FreeBuffer releases it, its object is destroyed, or the thread that got it
 *   ends; its content holds until the next call of the same kind. Never free them yourself.
 * - When a thread ends, its buffers in every object are released: a thread-per-connection
 *   host leaves nothing behind. Do not hand a buffer to another thread that outlives the one
 *   that got it.
 * - Objects are limited by memory alone: the module takes one thread-local slot for all of
 *   them, with its first object. On failure (no memory, no slot for that first object, an
 *   engine that can't start) a buffer call returns NULL with an out-length of 0, and
 *   CreatePluginInterface returns NULL; the module works again once memory or a slot is back.
 *   A failed encryption never gives a buffer.
 * - Unloading the module (FreeLibrary, dlclose) destroys the shared object and every object
 *   still alive, and closes the log; none of them may be used afterwards. On Linux every thread
 *   that has called the module keeps it loaded until that thread ends (its end runs the
 *   module's code), so dlclose unloads it once the last such thread has ended; until then a
 *   dlopen gets the same module back, with its state.
 * - Load the module with LoadLibrary or dlopen. dlmopen into a new namespace is not supported:
 *   the namespace's own C library numbers its thread keys apart from the host's, so the
 *   module's keys overwrite the host's and the host's thread ends never reach the module.
 * - Any thread may call any function. Every engine call of the process runs under one lock,
 *   which serves waiting calls in turn once they have waited a millisecond. Do not call
 *   InitLogFlags while another thread is inside a buffer call or still uses a buffer it
 *   returned: it destroys the shared object.
 * - Do not pass the transform buffer (or bytes in it) to TransformBuffer: the message would
 *   overwrite its input, so the call is refused. Restoring into the restore buffer itself works.
 * - Objects from CreatePluginInterface belong to the caller, who destroys them with
 *   DestroyPluginInterface once no call on them is running. That works for every compiler;
 *   `delete` works only where the host's compiler lays out tables as the module does (Microsoft's
 *   compiler on Windows, g++ and clang elsewhere).
 * - Texts returned by Description and GetParams belong to the module.
 * - A negative length gives a null result and an out-length of 0.
 */
#ifndef VEVAZERIZIR_H
#define VEVAZERIZIR_H

/* The header needs no other header and compiles as C89 or later and C++98 or later. */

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
 *   for them slot 0 is declared as that function itself; C hosts get the table as a struct.
 * - Linux: the Itanium C++ ABI of g++ and clang. A virtual destructor has two slots, slot 0 the
 *   complete-object destructor (it destroys, not frees) and slot 1 the deleting destructor (it
 *   destroys and frees), each taking only the object; slots 2 to 4 are TransformBuffer,
 *   RestoreBuffer and FreeBuffer.
 * The module's own build keeps the compiler's layout inside (VEVAZERIZIR_BUILDING_MODULE) and
 * wraps what it hands out. */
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
typedef struct IPlugin IPlugin;
#ifdef _WIN32
/* The table of an object on Windows, in Microsoft's layout; a C host calls
 * plugin->table->TransformBuffer(plugin, data, datalen, &outLen). */
typedef struct IPluginTable {
    void* (*DeletingDestructor)(IPlugin* self, unsigned int flags);
    unsigned char* (*TransformBuffer)(IPlugin* self, unsigned char* data, int datalen, int* outLen);
    unsigned char* (*RestoreBuffer)(IPlugin* self, unsigned char* data, int datalen, int* outLen);
    void (*FreeBuffer)(IPlugin* self, unsigned char* buffer);
} IPluginTable;
struct IPlugin {
    const IPluginTable* table;
};
/* A C host on Windows calls slot 0 of the table with flags 1. */
static __inline void DestroyPluginInterface(IPlugin* plugin) {
    if (plugin)
        plugin->table->DeletingDestructor(plugin, 1);
}
#endif
#endif

/* No export throws: C++ hosts see them as noexcept (throw() before C++11). */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define VEVAZERIZIR_NOEXCEPT noexcept
#elif defined(__cplusplus)
#define VEVAZERIZIR_NOEXCEPT throw()
#else
#define VEVAZERIZIR_NOEXCEPT
#endif

/* "name,version,date,maker,file": the plug-in's description. */
const char* Description(void) VEVAZERIZIR_NOEXCEPT;
int Startup(void) VEVAZERIZIR_NOEXCEPT;                             /* 1 */
int Shutdown(void) VEVAZERIZIR_NOEXCEPT;                            /* 1; closes the trace log */
int Reset(void) VEVAZERIZIR_NOEXCEPT;                               /* 1 */
VEVAZErizirBool SupportsPluginStreaming(void) VEVAZERIZIR_NOEXCEPT; /* false */
/* The key is the text before the first comma, at most 127 characters; 1 when stored (an empty
 * key part leaves no key), -1 when refused (no key is stored then). A non-null hostHandle makes
 * the call a no-op that returns 1. */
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
