# The module's exported functions in ordinal order (Description is @1): the one list of them.
# The Windows .def file, the Linux version script, the list's X-macro for C and C++
# (VEVAZErizirExports.h: the loader's members and resolution, the header checks) and the export
# checks are all made from it, so the ordinals never move: a new export goes at the end. The
# host's header (include/VEVAZErizir.h) stays a file of its own, checked against the list by
# every build: it declares each listed name, and no other, with the type of its
# VEVAZErizir<Name>Fn, and the module defines each one.
set(VZ_EXPORTS
  Description
  Startup
  Shutdown
  Reset
  SupportsPluginStreaming
  SetParams
  GetParams
  TransformBuffer
  RestoreBuffer
  FreeBuffer
  InitLogFlags
  CreatePluginInterface)

# Writes the files made from the list to `dir`: the .def file (names with pinned ordinals), the
# version script and the X-macro header, which the interface target vevazerizir_export_list
# puts on its users' include path.
function(vz_write_export_files dir)
  set(VZ_DEF_EXPORTS "")
  set(VZ_MAP_EXPORTS "")
  set(VZ_MACRO_EXPORTS "")
  set(ordinal 1)
  foreach(name IN LISTS VZ_EXPORTS)
    string(APPEND VZ_DEF_EXPORTS "    ${name} @${ordinal}\n")
    string(APPEND VZ_MAP_EXPORTS "    ${name};\n")
    string(APPEND VZ_MACRO_EXPORTS " \\\n    EXPORT(${name})")
    math(EXPR ordinal "${ordinal} + 1")
  endforeach()
  file(CONFIGURE OUTPUT ${dir}/VEVAZErizir.def @ONLY CONTENT "LIBRARY VEVAZErizir.dsm
EXPORTS
@VZ_DEF_EXPORTS@")
  file(CONFIGURE OUTPUT ${dir}/exports.map @ONLY CONTENT "{
  global:
@VZ_MAP_EXPORTS@  local: *;
};
")
  file(CONFIGURE OUTPUT ${dir}/VEVAZErizirExports.h @ONLY CONTENT "/* Made by cmake/Exports.cmake from its list: EXPORT(Name) for each of the module's exports, in
 * ordinal order. Its type is VEVAZErizir<Name>Fn of VEVAZErizir.h. */
#ifndef VEVAZERIZIR_EXPORTS_H
#define VEVAZERIZIR_EXPORTS_H
#define VEVAZERIZIR_EXPORTS(EXPORT)@VZ_MACRO_EXPORTS@
#endif
")
  add_library(vevazerizir_export_list INTERFACE)
  target_include_directories(vevazerizir_export_list INTERFACE ${dir})
endfunction()

# The build's check of the header against the list, beside `module`: a script reads the names
# that the header declares (its prototypes and its function-pointer types) and stops the build
# when they are not the list's; then a translation unit made from the list asserts, for each
# name, that the header's prototype is noexcept and has the type of its VEVAZErizir<Name>Fn.
# Where this build links the module (Linux), the unit is a program linked against it, which is
# never run: a listed name that the module does not export fails its link. Elsewhere the .def
# file does that, the unit is only compiled, and the module waits for it.
function(vz_check_exports module dir)
  set(header ${PROJECT_SOURCE_DIR}/include/VEVAZErizir.h)
  set(check ${dir}/ExportsCheck.cpp)
  add_custom_command(OUTPUT ${check}
    COMMAND ${CMAKE_COMMAND} -DVZ_HEADER=${header} -DVZ_CHECK=${check}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${header} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Checking the exports of VEVAZErizir.h against cmake/Exports.cmake")
  get_target_property(imported ${module} IMPORTED)
  if(MSVC OR imported)
    add_library(vevazerizir_exports_check OBJECT ${check})
  else()
    add_executable(vevazerizir_exports_check ${check})
    target_link_libraries(vevazerizir_exports_check PRIVATE ${module})
    set_target_properties(vevazerizir_exports_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
  endif()
  target_include_directories(vevazerizir_exports_check PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(vevazerizir_exports_check PRIVATE vevazerizir_export_list)
  if(MSVC)
    add_dependencies(${module} vevazerizir_exports_check)
  endif()
endfunction()

# Script mode, the check's first step: -DVZ_HEADER=<the header> -DVZ_CHECK=<the unit to write>.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED VZ_CHECK)
  file(READ ${VZ_HEADER} text)
  # The prototypes: every function that the block under VEVAZERIZIR_NO_PROTOTYPES declares,
  # read without its comments.
  string(FIND "${text}" "#ifndef VEVAZERIZIR_NO_PROTOTYPES" start)
  string(SUBSTRING "${text}" ${start} -1 block)
  string(FIND "${block}" "#endif" end)
  string(SUBSTRING "${block}" 0 ${end} block)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" block "${block}")
  string(REGEX MATCHALL "[A-Za-z0-9_]+[ \t\n]*\\(" prototypes "${block}")
  list(TRANSFORM prototypes REPLACE "[ \t\n]*\\($" "")
  # The function-pointer types, VEVAZErizir<Name>Fn.
  string(REGEX MATCHALL "\\(\\*VEVAZErizir[A-Za-z0-9_]+Fn\\)" types "${text}")
  list(TRANSFORM types REPLACE "^\\(\\*VEVAZErizir(.*)Fn\\)$" "\\1")
  set(expected ${VZ_EXPORTS})
  list(SORT expected)
  foreach(kind prototypes types)
    set(names ${${kind}})
    list(SORT names)
    if(NOT names STREQUAL expected)
      message(FATAL_ERROR "${VZ_HEADER}: the header's ${kind} of exports name ${names}; "
                          "cmake/Exports.cmake lists ${expected}")
    endif()
  endforeach()
  file(WRITE ${VZ_CHECK} [=[
// Made by cmake/Exports.cmake: every export of its list is declared by VEVAZErizir.h, noexcept,
// with the type of its VEVAZErizir<Name>Fn; where this unit is linked against the module, the
// module exports each one.
#include <type_traits>

#include "VEVAZErizir.h"
#include "VEVAZErizirExports.h"

namespace {

template <typename R, typename... A> R (*WithoutNoexcept(R (*)(A...) noexcept))(A...);

#define VZ_SAME_TYPE(name)                                                                         \
    static_assert(std::is_same_v<decltype(WithoutNoexcept(&name)), VEVAZErizir##name##Fn>,         \
                  #name ": its prototype differs from VEVAZErizir" #name "Fn");
VEVAZERIZIR_EXPORTS(VZ_SAME_TYPE)

} // namespace

#define VZ_MEMBER(name) VEVAZErizir##name##Fn name;
#define VZ_ADDRESS(name) &name,
struct ListedExports {
    VEVAZERIZIR_EXPORTS(VZ_MEMBER)
};
ListedExports TheListedExports = {VEVAZERIZIR_EXPORTS(VZ_ADDRESS)};

int main() {
    return TheListedExports.Description ? 0 : 1;
}
]=])
endif()
