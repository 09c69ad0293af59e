# Packs the symbols zip: each image in IMAGES and the PDB that its CodeView record names (found
# beside it), in the layout of a symbol server, which a debugger's symbol path can point at:
#   <image>/<TimeDateStamp as %08X><SizeOfImage as %x>/<image>
#   <pdb>/<GUID as 32 hex digits><Age as %x>/<pdb>
# The same bytes from every build of a commit: the files get the time EPOCH and mode 644, and go
# into the zip in name order without other attributes (zip -X), in UTC.
#   cmake -DREADOBJ=llvm-readobj -DZIP=zip -DEPOCH=<seconds> -DSTAGE=<folder> -DOUT=<zip>
#         "-DIMAGES=a.dsm;b.exe" -P SymbolStore.cmake
cmake_minimum_required(VERSION 3.25)

# `value` as `digits` upper-case hex digits, or as few as it takes when `digits` is 0.
function(vz_hex out value digits)
  math(EXPR hex "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" hex "${hex}")
  string(TOUPPER "${hex}" hex)
  string(LENGTH "${hex}" length)
  while(length LESS digits)
    string(PREPEND hex "0")
    math(EXPR length "${length} + 1")
  endwhile()
  set(${out} ${hex} PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${STAGE})
file(REMOVE ${OUT})
set(members "")
foreach(image IN LISTS IMAGES)
  execute_process(COMMAND ${READOBJ} --file-headers --coff-debug-directory ${image}
                  OUTPUT_VARIABLE out COMMAND_ERROR_IS_FATAL ANY)
  set(fields "TimeDateStamp: [^\n]*\\(0x([0-9A-Fa-f]+)\\)\n.*SizeOfImage: ([0-9]+)\n.*")
  string(APPEND fields "PDBGUID: \\(([0-9A-F ]+)\\)\n *PDBAge: ([0-9]+)\n *PDBFileName: ([^\n]+)")
  if(NOT out MATCHES "${fields}")
    message(FATAL_ERROR "${image}: no time stamp, size or CodeView record")
  endif()
  set(stamp 0x${CMAKE_MATCH_1})
  set(size ${CMAKE_MATCH_2})
  string(REPLACE " " ";" guid "${CMAKE_MATCH_3}")
  set(age ${CMAKE_MATCH_4})
  set(pdb ${CMAKE_MATCH_5})
  # The GUID's first three fields are stored little-endian, the last eight bytes as they are.
  set(pdb_key "")
  foreach(i 3 2 1 0 5 4 7 6 8 9 10 11 12 13 14 15)
    list(GET guid ${i} byte)
    string(APPEND pdb_key ${byte})
  endforeach()
  vz_hex(age_hex ${age} 0)
  vz_hex(stamp_hex ${stamp} 8)
  vz_hex(size_hex ${size} 0)
  string(TOLOWER "${size_hex}" size_hex)
  get_filename_component(name ${image} NAME)
  get_filename_component(folder ${image} DIRECTORY)
  foreach(file IN ITEMS "${name}/${stamp_hex}${size_hex}/${name};${image}"
                        "${pdb}/${pdb_key}${age_hex}/${pdb};${folder}/${pdb}")
    list(GET file 0 member)
    list(GET file 1 source)
    get_filename_component(target ${STAGE}/${member} DIRECTORY)
    file(COPY ${source} DESTINATION ${target}
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND members ${member})
  endforeach()
endforeach()
list(SORT members)
execute_process(COMMAND touch -d @${EPOCH} ${members} WORKING_DIRECTORY ${STAGE}
                COMMAND_ERROR_IS_FATAL ANY)
list(JOIN members "\n" list)
file(WRITE ${STAGE}.txt "${list}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 ${ZIP} -X -D -q ${OUT} -@
                INPUT_FILE ${STAGE}.txt WORKING_DIRECTORY ${STAGE} COMMAND_ERROR_IS_FATAL ANY)
