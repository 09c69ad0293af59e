# The Windows module's symbols, apart from the release package:
# VEVAZErizir-<version>-win64-symbols.zip holds VEVAZErizir.pdb (Windows debuggers and
# llvm-symbolizer, named by the DLL's debug directory), the same bytes from every build of a
# commit: the files get the commit's time and mode 644 and
# go in without any other file attributes (zip -X), in UTC. `cmake --build --preset windows --target symbols`
find_program(VZ_ZIP NAMES zip REQUIRED)
set(symbols_zip ${CMAKE_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}-win64-symbols.zip)
set(staged ${CMAKE_BINARY_DIR}/symbols)
add_custom_command(OUTPUT ${symbols_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${staged} ${symbols_zip}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}
  COMMAND ${CMAKE_COMMAND} -E copy VEVAZErizir.pdb ${staged}
  COMMAND chmod 644 ${staged}/VEVAZErizir.pdb
  COMMAND touch -d @${VZ_SOURCE_DATE_EPOCH} ${staged}/VEVAZErizir.pdb
  COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 ${VZ_ZIP} -X -q -j ${symbols_zip}
          ${staged}/VEVAZErizir.pdb
  DEPENDS VEVAZErizir WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
add_custom_target(symbols DEPENDS ${symbols_zip})
