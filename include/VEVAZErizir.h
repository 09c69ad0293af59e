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
 *      one on this thread, or a second one for the same first call, is refused the same way.
 *      A valid message of a peer always holds exactly the length asked for.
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
 * - On failure (no memory, no thread-local slot, an engine that can't start) a buffer call
 *   returns NULL with an out-length of 0, and CreatePluginInterface returns NULL; the module
 *   works again once memory or slots are back. A failed encryption never gives a buffer.
 * - Unloading the module (FreeLibrary, dlclose) destroys the shared object and every object
 *   still alive, and closes the log; none of them may be used afterwards.
 * - Any thread may call any function. Do not call InitLogFlags while another thread is inside a
 *   buffer call or still uses a buffer it returned: it destroys the shared object.
 * - Objects from CreatePluginInterface belong to the caller, who destroys them with
 *   DestroyPluginInterface once no call on them is running. That works for every compiler;
 *   `delete` works only where the host's compiler lays out tables as the module does (Microsoft's
 *   compiler on Windows, g++ and clang elsewhere).
 * - Texts returned by Description and GetParams belong to the module.
 * - A negative length gives a null result and an out-length of 0.
 */
#ifndef VEVAZERIZIR_H
#define VEVAZERIZIR_H

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdbool.h>
#include <stdint.h>
#endif

/* The object interface. Its slot order binds plug-in and host: slot 0 destroys the object, then
 * TransformBuffer, RestoreBuffer and FreeBuffer, with the same arguments and results as the
 * functions below. On Windows the module's objects carry the table as Microsoft's compiler lays
 * it out: slot 0 is one deleting destructor that takes the object and a flags argument (bit 0:
 * free the memory). g++ and clang for mingw give a virtual destructor two slots of another kind,
 * so for them slot 0 is declared as that function itself. The module's own build keeps the
 * compiler's layout inside (VEVAZERIZIR_BUILDING_MODULE) and wraps what it hands out. */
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
/* A C host on Windows calls slot 0 of the table with flags 1. */
static __inline void DestroyPluginInterface(IPlugin* plugin) {
    typedef void* (*DeletingDestructor)(IPlugin*, unsigned int);
    if (plugin)
        (**(DeletingDestructor**)plugin)(plugin, 1);
}
#endif
#endif

/* No export throws: C++ hosts see them as noexcept. */
#ifdef __cplusplus
#define VEVAZERIZIR_NOEXCEPT noexcept
#else
#define VEVAZERIZIR_NOEXCEPT
#endif

/* "name,version,date,maker,file": the plug-in's description. */
const char* Description(void) VEVAZERIZIR_NOEXCEPT;
int Startup(void) VEVAZERIZIR_NOEXCEPT;                  /* 1 */
int Shutdown(void) VEVAZERIZIR_NOEXCEPT;                 /* 1; closes the trace log */
int Reset(void) VEVAZERIZIR_NOEXCEPT;                    /* 1 */
bool SupportsPluginStreaming(void) VEVAZERIZIR_NOEXCEPT; /* false */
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

#ifdef __cplusplus
}
#endif

#endif
