# Makes the symbols zip in BUILD, unpacks it beside a copy of the shipped module and fails
# unless llvm-symbolizer, given that module and the PDB from the zip, names the entry address
# of SetParams (taken from the module's export table) as SetParams in
# src/exports/ParamsExports.cpp.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the symbols target failed")
endif()
file(GLOB zip ${BUILD}/VEVAZErizir-*-win64-symbols.zip)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${OUT}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zip}")
endif()
file(COPY ${MODULE} DESTINATION ${OUT})
get_filename_component(name ${MODULE} NAME)
set(module ${OUT}/${name})
execute_process(COMMAND ${READOBJ} --file-headers --coff-exports ${module} OUTPUT_VARIABLE out)
if(NOT out MATCHES "ImageBase: 0x([0-9A-Fa-f]+)")
  message(FATAL_ERROR "no image base in ${module}")
endif()
set(base ${CMAKE_MATCH_1})
if(NOT out MATCHES "Name: SetParams\n *RVA: 0x([0-9A-Fa-f]+)")
  message(FATAL_ERROR "no SetParams export in ${module}")
endif()
math(EXPR address "0x${base} + 0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
# The module's CodeView record names VEVAZErizir.pdb alone: the symbolizer finds it beside it.
execute_process(COMMAND ${SYMBOLIZER} --obj=${module} ${address} OUTPUT_VARIABLE out
                ERROR_VARIABLE err WORKING_DIRECTORY ${OUT})
if(NOT out MATCHES "^SetParams\n[^\n]*src[/\\\\]exports[/\\\\]ParamsExports.cpp:[0-9]+")
  message(FATAL_ERROR "llvm-symbolizer: ${address} in ${module}: ${out}${err}")
endif()
message(STATUS "${address}: SetParams in src/exports/ParamsExports.cpp (llvm-symbolizer, PDB)")
