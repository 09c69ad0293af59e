# The module's twelve exported functions in ordinal order (Description is @1). The Windows .def
# file, the Linux version script and the export checks are all made from this list, so the
# ordinals never move: a new export goes at the end.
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

# Writes the .def file (names with pinned ordinals) to `def` and the version script to `map`.
function(vz_write_export_files def map)
  set(VZ_DEF_EXPORTS "")
  set(VZ_MAP_EXPORTS "")
  set(ordinal 1)
  foreach(name IN LISTS VZ_EXPORTS)
    string(APPEND VZ_DEF_EXPORTS "    ${name} @${ordinal}\n")
    string(APPEND VZ_MAP_EXPORTS "    ${name};\n")
    math(EXPR ordinal "${ordinal} + 1")
  endforeach()
  file(CONFIGURE OUTPUT ${def} @ONLY CONTENT "LIBRARY VEVAZErizir.dsm
EXPORTS
@VZ_DEF_EXPORTS@")
  file(CONFIGURE OUTPUT ${map} @ONLY CONTENT "{
  global:
@VZ_MAP_EXPORTS@  local: *;
};
")
endfunction()
