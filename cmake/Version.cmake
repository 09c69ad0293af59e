# What the module says of itself. The version is the project's (project(VERSION)); the
# description export and the Windows version resource both take their text from here.
set(VZ_PRODUCT_NAME "VE VAZ Erizir")
set(VZ_BUILD_DATE "Oct 25 2017")
set(VZ_MAKER "Korvane")
# Whom INSTALL.txt tells to report a security fault to, privately.
set(VEVAZERIZIR_SECURITY_CONTACT "the security contact named on the release page" CACHE STRING
    "Where the Windows package's INSTALL.txt sends reports of security faults")
set(VZ_MODULE_FILE "${PROJECT_NAME}.dsm")
set(VZ_COPYRIGHT "Copyright (c) the VEVAZErizir authors. MIT License.")
# Five fields separated by single commas: name, version, build date, maker, module file.
set(VZ_DESCRIPTION
    "${VZ_PRODUCT_NAME},${PROJECT_VERSION},${VZ_BUILD_DATE},${VZ_MAKER},${VZ_MODULE_FILE}")

# Adds a VERSIONINFO resource with these fields to the Windows module `target`.
function(vz_add_version_resource target)
  string(REPLACE "." "," VZ_RC_VERSION "${PROJECT_VERSION}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/generated/VersionInfo.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/templates/VersionInfo.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
