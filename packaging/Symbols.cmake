# The Windows programs' symbols, apart from the release package:
# VEVAZErizir-<version>-win64-symbols.zip holds VEVAZErizir.dsm and dsmhost.exe with the PDBs
# that their debug directories name, in a symbol server's layout (SymbolStore.cmake), for
# Windows debuggers and llvm-symbolizer. `cmake --build --preset windows --target symbols`
find_program(VZ_ZIP NAMES zip REQUIRED)
find_program(VZ_SYMBOLS_READOBJ NAMES llvm-readobj-14 llvm-readobj REQUIRED)
set(symbols_zip ${CMAKE_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}-win64-symbols.zip)
add_custom_command(OUTPUT ${symbols_zip}
  COMMAND ${CMAKE_COMMAND} -DREADOBJ=${VZ_SYMBOLS_READOBJ} -DZIP=${VZ_ZIP}
          -DEPOCH=${VZ_SOURCE_DATE_EPOCH} -DSTAGE=${CMAKE_BINARY_DIR}/symbols -DOUT=${symbols_zip}
          "-DIMAGES=${CMAKE_BINARY_DIR}/VEVAZErizir.dsm;$<TARGET_FILE:dsmhost>"
          -P ${CMAKE_CURRENT_LIST_DIR}/SymbolStore.cmake
  DEPENDS VEVAZErizir dsmhost ${CMAKE_CURRENT_LIST_DIR}/SymbolStore.cmake VERBATIM)
add_custom_target(symbols DEPENDS ${symbols_zip})
