# Run by cpack once the package's files are staged: gives every file the time of
# SOURCE_DATE_EPOCH, so that the archive's bytes depend on the commit alone, and writes
# SHA256SUMS (for "sha256sum -c SHA256SUMS" in the unpacked package).
set(root ${CPACK_TEMPORARY_DIRECTORY})
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
list(REMOVE_ITEM files SHA256SUMS)
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
  file(SHA256 ${root}/${file} sum)
  string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE ${root}/SHA256SUMS "${sums}")
execute_process(COMMAND find ${root} -exec touch --no-dereference
                        -d @${CPACK_VZ_SOURCE_DATE_EPOCH} {} +
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not set the time of the staged files")
endif()
