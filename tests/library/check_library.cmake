# The decoder library needs neither ALSA nor the thread library: the program
# linked against it alone names neither, and the archive refers to no symbol
# of either. Run with -DPROGRAM=... -DLIBRARY=...
execute_process(COMMAND readelf -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${PROGRAM}")
endif()
if(dynamic MATCHES "libasound|libpthread")
  message(FATAL_ERROR "${PROGRAM} needs ALSA or the thread library:\n${dynamic}")
endif()
execute_process(COMMAND nm -u ${LIBRARY} OUTPUT_VARIABLE undefined RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]*(snd_|pthread_create|pthread_mutex|sem_)[^\n]*" offending "${undefined}")
if(offending)
  message(FATAL_ERROR "${LIBRARY} refers to ALSA or thread functions: ${offending}")
endif()
