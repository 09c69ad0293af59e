# Run by cpack last, on the staged files: packs them into the package. Its bytes depend on the
# files alone, not on who builds it: members in name order, each with the time of
# SOURCE_DATE_EPOCH (the zip's DOS times in UTC), mode 755 for folders and for files that their
# owner may run and 644 for the rest, owner 0/0 in the tar and none in the zip (zip -X), and a
# gzip header without name or time.
set(top ${CPACK_TOPLEVEL_DIRECTORY})
set(name ${CPACK_PACKAGE_FILE_NAME})
execute_process(COMMAND chmod -R u=rwX,go=rX ${name} WORKING_DIRECTORY ${top}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND find ${name} -exec touch --no-dereference -d @${CPACK_VZ_SOURCE_DATE_EPOCH}
                        {} + WORKING_DIRECTORY ${top} COMMAND_ERROR_IS_FATAL ANY)
if(CPACK_VZ_ARCHIVE STREQUAL "zip")
  set(package ${top}/${name}.zip)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${top} ${top}/${name}/*)
  list(SORT files)
  list(JOIN files "\n" members)
  file(WRITE ${top}/members.txt "${members}\n")
  file(REMOVE ${package})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0
                          ${CPACK_VZ_ZIP} -X -D -q -9 ${package} -@
                  INPUT_FILE ${top}/members.txt WORKING_DIRECTORY ${top} COMMAND_ERROR_IS_FATAL ANY)
else()
  set(package ${top}/${name}.tar.gz)
  execute_process(COMMAND ${CPACK_VZ_TAR} --create --format=ustar --sort=name --owner=0 --group=0
                          --numeric-owner --mtime=@${CPACK_VZ_SOURCE_DATE_EPOCH} ${name}
                  COMMAND ${CPACK_VZ_GZIP} -9 -n
                  OUTPUT_FILE ${package} WORKING_DIRECTORY ${top} COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${package})
