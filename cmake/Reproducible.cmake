# Reproducible builds: two builds of one commit, in any source and build folders, give the same
# bytes.
#
# VZ_SOURCE_DATE_EPOCH is the time stamped into the Windows images and the packages: the
# SOURCE_DATE_EPOCH variable if set, else the time of the commit checked out, else (a tree
# without git) 1508889600, 2017-10-25 00:00:00 UTC, the module's build date.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(VZ_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE VZ_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
  endif()
  if(NOT VZ_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    set(VZ_SOURCE_DATE_EPOCH 1508889600)
  endif()
endif()

# The folders never reach debug information or __FILE__: the build folder (given last, so it
# wins where it lies inside the source folder) and the source folder both become ".". (The
# Microsoft-ABI module: cmake/msvc-module/CMakeLists.txt.)
if(NOT MSVC)
  add_compile_options(
    $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>
    $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=.>)
endif()

# The Windows images carry no time: lld and lld-link stamp a hash of their contents (-Brepro).
# objcopy runs with SOURCE_DATE_EPOCH, where it writes any time.
set(VZ_WITH_EPOCH ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${VZ_SOURCE_DATE_EPOCH})

# Moves the debug information of `target` into <file>.debug beside it, and leaves the file
# stripped, with a debug link that gdb and the symbolizers follow.
function(vz_split_debug target)
  set(file $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${VZ_WITH_EPOCH} ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    COMMAND ${VZ_WITH_EPOCH} ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${file}.debug ${file}
    VERBATIM)
endfunction()
