/* Compiled as C and as C++ in every language mode a host may use, with every compiler of the
 * builds, warnings as errors: the header alone, included twice, and its types against its own
 * declarations. A mismatch between an export and its function-pointer type is an error in C++
 * and an incompatible-pointer warning in C. */
#include "VEVAZErizir.h"
#include "VEVAZErizirExports.h"

#include <stddef.h>

#define HEADER_ASSERT(name, condition) typedef char name[(condition) ? 1 : -1]

/* The version macros are the project's version, which the build passes. */
HEADER_ASSERT(MajorIsTheProjects, VEVAZERIZIR_VERSION_MAJOR == VZ_PROJECT_VERSION_MAJOR);
HEADER_ASSERT(MinorIsTheProjects, VEVAZERIZIR_VERSION_MINOR == VZ_PROJECT_VERSION_MINOR);
HEADER_ASSERT(PatchIsTheProjects, VEVAZERIZIR_VERSION_PATCH == VZ_PROJECT_VERSION_PATCH);
HEADER_ASSERT(TweakIsTheProjects, VEVAZERIZIR_VERSION_TWEAK == VZ_PROJECT_VERSION_TWEAK);
HEADER_ASSERT(VersionTextIsAString, sizeof(VEVAZERIZIR_VERSION_STRING) > 1);

/* SupportsPluginStreaming returns one byte in every language, as the module's bool does. */
HEADER_ASSERT(StreamingAnswerIsOneByte, sizeof(SupportsPluginStreaming()) == 1);

/* The trace bits are the values that administrators set (packaging/INSTALL.txt), and a host's
 * preprocessor can test them. */
#if VEVAZERIZIR_TRACE_LOG_FILE != 0x01 || VEVAZERIZIR_TRACE_VERBOSE != 0x02 ||                     \
    VEVAZERIZIR_TRACE_EQUAL_BYTES != 0x04 || VEVAZERIZIR_TRACE_NO_CRYPT != 0x10 ||                 \
    VEVAZERIZIR_TRACE_WIN_CRYPT != 0x20 || VEVAZERIZIR_TRACE_GCM_CRYPT != 0x40
#error "the trace bits differ from the documented values"
#endif
/* They are unsigned, as printf's %x wants them. */
HEADER_ASSERT(TraceBitsAreUnsigned, VEVAZERIZIR_TRACE_LOG_FILE - 2 > 0);

/* Every export of the list (cmake/Exports.cmake) has its prototype and its function-pointer
 * type. */
#define EXPORT_MEMBER(name) VEVAZErizir##name##Fn name;
#define EXPORT_ADDRESS(name) name,
struct Exports {
    VEVAZERIZIR_EXPORTS(EXPORT_MEMBER)
};
struct Exports exportsHaveTheirTypes = {VEVAZERIZIR_EXPORTS(EXPORT_ADDRESS)};

#if defined(__cplusplus)
/* The object holds its table pointer and nothing else. */
HEADER_ASSERT(ObjectIsATablePointer, sizeof(IPlugin) == sizeof(void*));
#elif defined(_WIN32)
/* Microsoft's layout: the deleting destructor, then the three buffer functions. */
HEADER_ASSERT(TableHasFourSlots, sizeof(IPluginTable) == 4 * sizeof(void*));
HEADER_ASSERT(DestructorIsSlot0, offsetof(IPluginTable, DeletingDestructor) == 0);
HEADER_ASSERT(TransformIsSlot1, offsetof(IPluginTable, TransformBuffer) == sizeof(void*));
HEADER_ASSERT(RestoreIsSlot2, offsetof(IPluginTable, RestoreBuffer) == 2 * sizeof(void*));
HEADER_ASSERT(FreeIsSlot3, offsetof(IPluginTable, FreeBuffer) == 3 * sizeof(void*));
HEADER_ASSERT(ObjectStartsWithTable, offsetof(IPlugin, table) == 0);
#else
/* The Itanium C++ ABI's layout: two destructors, then the three buffer functions. */
HEADER_ASSERT(TableHasFiveSlots, sizeof(IPluginTable) == 5 * sizeof(void*));
HEADER_ASSERT(CompleteDestructorIsSlot0, offsetof(IPluginTable, CompleteDestructor) == 0);
HEADER_ASSERT(DeletingDestructorIsSlot1,
              offsetof(IPluginTable, DeletingDestructor) == sizeof(void*));
HEADER_ASSERT(TransformIsSlot2, offsetof(IPluginTable, TransformBuffer) == 2 * sizeof(void*));
HEADER_ASSERT(RestoreIsSlot3, offsetof(IPluginTable, RestoreBuffer) == 3 * sizeof(void*));
HEADER_ASSERT(FreeIsSlot4, offsetof(IPluginTable, FreeBuffer) == 4 * sizeof(void*));
HEADER_ASSERT(ObjectStartsWithTable, offsetof(IPlugin, table) == 0);
#endif
