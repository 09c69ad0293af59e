# Run by cpack last, on the staged files: packs them into the package. Its bytes depend on the
# files alone, not on who builds it or where: members in name order, each with the time of
# SOURCE_DATE_EPOCH (the zip's DOS times in UTC), mode 755 for folders and for the programs
# (CPACK_VZ_PROGRAMS) and 644 for the rest, owner 0/0 in the tar, and a gzip header without
# name or time. Where Info-ZIP's zip is found (Linux builds) it packs the zip with no owners
# (-X), from files stamped with that time. Elsewhere (a Windows build) CMake packs it itself
# (libarchive): given SOURCE_DATE_EPOCH it stamps that time as every time of a member, and TZ
# makes its DOS times UTC; but it records each file's owner, so such zips are the same only
# between builders with the same numeric user and group.
set(top ${CPACK_TOPLEVEL_DIRECTORY})
set(name ${CPACK_PACKAGE_FILE_NAME})
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${top}/${name} ${top}/${name}/*)
list(SORT entries)
set(files "")
foreach(entry IN LISTS entries ITEMS .)
  set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  if(IS_DIRECTORY ${top}/${name}/${entry} OR entry IN_LIST CPACK_VZ_PROGRAMS)
    list(APPEND mode OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
  endif()
  if(NOT IS_DIRECTORY ${top}/${name}/${entry})
    list(APPEND files ${name}/${entry})
  endif()
  file(CHMOD ${top}/${name}/${entry} PERMISSIONS ${mode})
endforeach()
if(CPACK_VZ_ARCHIVE STREQUAL "zip")
  set(package ${top}/${name}.zip)
  list(JOIN files "\n" members)
  file(WRITE ${top}/members.txt "${members}\n")
  file(REMOVE ${package})
  if(CPACK_VZ_ZIP)
    execute_process(COMMAND touch --no-dereference -d @${CPACK_VZ_SOURCE_DATE_EPOCH} ${files}
                    WORKING_DIRECTORY ${top} COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 ${CPACK_VZ_ZIP} -X -D -q -9
                            ${package} -@
                    INPUT_FILE ${top}/members.txt WORKING_DIRECTORY ${top}
                    COMMAND_ERROR_IS_FATAL ANY)
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0
                            SOURCE_DATE_EPOCH=${CPACK_VZ_SOURCE_DATE_EPOCH}
                            ${CMAKE_COMMAND} -E tar cf ${package} --format=zip
                            --files-from=members.txt
                    WORKING_DIRECTORY ${top} COMMAND_ERROR_IS_FATAL ANY)
  endif()
else()
  set(package ${top}/${name}.tar.gz)
  execute_process(COMMAND ${CPACK_VZ_TAR} --create --format=ustar --sort=name --owner=0 --group=0
                          --numeric-owner --mtime=@${CPACK_VZ_SOURCE_DATE_EPOCH} ${name}
                  COMMAND ${CPACK_VZ_GZIP} -9 -n
                  OUTPUT_FILE ${package} WORKING_DIRECTORY ${top} COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${package})
