# The Windows module's symbols, apart from the release package:
# VEVAZErizir-<version>-win64-symbols.zip holds VEVAZErizir.pdb (Windows debuggers, named by
# the DLL's debug directory) and VEVAZErizir.dsm.debug (DWARF, for gdb), the same bytes from
# every build of a commit. `cmake --build --preset windows --target symbols`
set(symbols_zip ${CMAKE_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}-win64-symbols.zip)
# The files' time in the zip: that of the commit (string(TIMESTAMP) reads SOURCE_DATE_EPOCH).
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${VZ_SOURCE_DATE_EPOCH})
string(TIMESTAMP symbols_time "%Y-%m-%d %H:%M:%S UTC" UTC)
if(saved_epoch STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
endif()
add_custom_command(OUTPUT ${symbols_zip}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${symbols_zip} --format=zip
          "--mtime=${symbols_time}" VEVAZErizir.pdb VEVAZErizir.dsm.debug
  DEPENDS VEVAZErizir WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
add_custom_target(symbols DEPENDS ${symbols_zip})
