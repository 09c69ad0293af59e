/* A host whose own names are those of the exports includes the header for its types alone:
 * with VEVAZERIZIR_NO_PROTOTYPES it declares no function of the module, so these names stay the
 * host's, and the function-pointer types still describe every export. Compiled like
 * HeaderCheck.c. */
#define VEVAZERIZIR_NO_PROTOTYPES
#include "VEVAZErizir.h"
#include "VEVAZErizirExports.h"

/* The host's own names: each one would clash with the export's prototype. */
int Reset = 1;
const char* Description = "the host's own description";
typedef int TransformBuffer;

/* A function-pointer type for every export of the list (cmake/Exports.cmake). */
#define EXPORT_MEMBER(name) VEVAZErizir##name##Fn resolved##name;
struct HostExports {
    VEVAZERIZIR_EXPORTS(EXPORT_MEMBER)
};

/* A host calls the module through the pointers it resolved. */
int HostSend(const struct HostExports* module, unsigned char* data, TransformBuffer length);
int HostSend(const struct HostExports* module, unsigned char* data, TransformBuffer length) {
    int outLen = 0;
    IPlugin* object = module->resolvedCreatePluginInterface();
    (void)object;
    return module->resolvedTransformBuffer(data, length, &outLen) ? outLen + Reset : 0;
}

/* The version, for a host that checks it before it loads the module, and the trace bits, for
 * one that sets VEVAZERIZIR_TRACE. */
typedef char VersionIsNamed[VEVAZERIZIR_VERSION_MAJOR >= 1 ? 1 : -1];
typedef char TraceBitsAreNamed[VEVAZERIZIR_TRACE_LOG_FILE | VEVAZERIZIR_TRACE_NO_CRYPT];
