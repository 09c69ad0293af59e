# The Windows module in the Microsoft C++ ABI, built by cl.exe or clang-cl and link.exe or
# lld-link: what a Visual Studio build of this tree makes, and what the windows preset makes in
# its sub-build with cmake/clang-cl-x86_64.cmake. Nothing here needs a Unix tool.
#
# The module links no C runtime start-up code and no static library: only the import libraries
# of kernel32, advapi32 and bcrypt, and of one C runtime, msvcrt.dll, which every Windows since
# long before Vista has (the Universal CRT is not on Vista, 7 or 8.1 without an update).
# src/platform/windows/Runtime.cpp holds the little that the code asks of a runtime beyond it.

# No default libraries and no runtime-library or exception flags of CMake's own: the module
# names each library itself, and neither throws nor catches.
set(CMAKE_C_STANDARD_LIBRARIES "")
set(CMAKE_CXX_STANDARD_LIBRARIES "")
set(CMAKE_MSVC_RUNTIME_LIBRARY "")
string(REGEX REPLACE "/EH[a-z-]*|/GR" "" CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS}")

enable_language(RC ASM_MASM)
add_library(vevazerizir_objects OBJECT ${CORE_SOURCES} ${WINDOWS_SOURCES})
vz_configure_core(vevazerizir_objects)
add_library(VEVAZErizir SHARED $<TARGET_OBJECTS:vevazerizir_objects> ${WINDOWS_ATTACH}
                               ${CMAKE_BINARY_DIR}/generated/VEVAZErizir.def)
target_link_libraries(VEVAZErizir PRIVATE vevazerizir_objects)
vz_add_version_resource(VEVAZErizir)
set_target_properties(VEVAZErizir PROPERTIES PREFIX "" SUFFIX ".dsm" OUTPUT_NAME VEVAZErizir)

# Optimised, with the /GS stack cookie and Control Flow Guard's checks of indirect calls; no
# type information and no exceptions (the standard library's headers told so too); debug
# information in the objects (/Z7), which the link gathers into VEVAZErizir.pdb; object files
# without time stamps (/Brepro).
foreach(target vevazerizir_objects VEVAZErizir)
  target_compile_definitions(${target} PRIVATE UNICODE _UNICODE _HAS_EXCEPTIONS=0)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:/O2 /GS /guard:cf /GR- /Z7 /Brepro>)
endforeach()

# The folders of the build never reach the objects, the PDB or the DLL. cl.exe maps them in
# what it writes (/pathmap). clang-cl 14 also writes each compile's and link's whole command
# line into the CodeView records, which no option of it leaves out: on Debian the toolchain
# file asks for the launcher that gives both commands relative paths (cmake/compile-relative.sh,
# over a link named "source" to the source folder), and the compilation folder is ".".
if(CMAKE_CXX_COMPILER_ID STREQUAL "MSVC")
  foreach(target vevazerizir_objects VEVAZErizir)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:/pathmap:${CMAKE_SOURCE_DIR}=.
                                             /pathmap:${CMAKE_BINARY_DIR}=.>)
  endforeach()
else()
  foreach(target vevazerizir_objects VEVAZErizir)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:/clang:-ffile-compilation-dir=.>)
  endforeach()
endif()
if(VZ_RELATIVE_COMMANDS)
  file(CREATE_LINK ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/source SYMBOLIC)
  set(launcher ${CMAKE_SOURCE_DIR}/cmake/compile-relative.sh ${CMAKE_SOURCE_DIR}
               ${CMAKE_BINARY_DIR})
  set_target_properties(vevazerizir_objects VEVAZErizir PROPERTIES
                        CXX_COMPILER_LAUNCHER "${launcher}")
  set_target_properties(VEVAZErizir PROPERTIES CXX_LINKER_LAUNCHER "${launcher}")
endif()

# A DLL with its own entry point and the loader's hardening: relocatable anywhere in the
# 64-bit address space, data never executable, Control Flow Guard (the linker fills the table of
# valid call targets that the load configuration names), compatible with CET shadow stacks;
# Vista or later (bcrypt); the exports with their pinned ordinals (the .def file); the same
# bytes from every link of the same input (/Brepro); the PDB named by its file name alone.
target_link_options(VEVAZErizir PRIVATE /NODEFAULTLIB /ENTRY:ModuleEntry /GUARD:CF /CETCOMPAT
  /DYNAMICBASE /HIGHENTROPYVA /NXCOMPAT /SUBSYSTEM:WINDOWS,6.0 /Brepro /DEBUG /OPT:REF /OPT:ICF
  /INCREMENTAL:NO /MANIFEST:NO /MERGE:.CRT=.rdata /PDBALTPATH:VEVAZErizir.pdb)
if(CMAKE_LINKER MATCHES "lld-link")
  # Source paths in the PDB under a folder that is no builder's.
  target_link_options(VEVAZErizir PRIVATE /PDBSOURCEPATH:C:/VEVAZErizir)
endif()

# Import libraries: Visual Studio's (kernel32.lib, ...), or mingw-w64's lib<name>.a, which
# lld-link reads by file name, where the toolchain file names its folder.
set(libs kernel32 advapi32 bcrypt msvcrt)
if(MINGW_SYSROOT)
  list(TRANSFORM libs REPLACE "^(.+)$" "${MINGW_SYSROOT}/lib/lib\\1.a")
endif()
target_link_libraries(VEVAZErizir PRIVATE ${libs})
