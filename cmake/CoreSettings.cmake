# How the system's code is compiled, wherever it is: each library that vz_add_module_code
# (src/CMakeLists.txt) makes of it.
function(vz_configure_core target)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include)
  # The module's own IPlugin keeps the compiler's layout; include/VEVAZErizir.h explains.
  target_compile_definitions(${target} PUBLIC VEVAZERIZIR_BUILDING_MODULE)
  # The module's code reports failures as values: it neither throws nor catches. On Windows it
  # also goes without type information, so that it asks nothing of the C++ runtime and links
  # none; on Linux the type information stays for UndefinedBehaviorSanitizer's checks of
  # virtual calls. (Microsoft's compilers: cmake/msvc-module/CMakeLists.txt.)
  if(NOT MSVC)
    target_compile_options(${target} PRIVATE -fno-exceptions $<$<PLATFORM_ID:Windows>:-fno-rtti>)
  endif()
  set(exports ${CMAKE_SOURCE_DIR}/src/exports)
  set_source_files_properties(${exports}/LifecycleExports.cpp TARGET_DIRECTORY ${target} PROPERTIES
                              COMPILE_DEFINITIONS VEVAZERIZIR_DESCRIPTION="${VZ_DESCRIPTION}")
endfunction()

# Whether this build runs under a sanitizer (the asan and tsan presets): its runtime keeps its
# own count of the heap and resolves the module's symbols from the test program, so some checks
# and tests do not apply there.
if("${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}" MATCHES "-fsanitize=")
  set(VZ_SANITIZED ON)
else()
  set(VZ_SANITIZED OFF)
endif()
