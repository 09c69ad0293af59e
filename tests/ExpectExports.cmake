# Fails unless `names` are exactly the module's twelve functions.
function(vz_expect_exports names)
  list(SORT names)
  set(expected CreatePluginInterface Description FreeBuffer GetParams InitLogFlags Reset
               RestoreBuffer SetParams Shutdown Startup SupportsPluginStreaming TransformBuffer)
  if(NOT names STREQUAL expected)
    message(FATAL_ERROR "exported: ${names}\nexpected: ${expected}")
  endif()
endfunction()
