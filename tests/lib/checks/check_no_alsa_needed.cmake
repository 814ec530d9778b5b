# The programs load libasound when they open a sound device; none names it
# among the libraries it needs at start. Run with -DPROGRAMS="a;b".
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND readelf -d ${program} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${program}")
  endif()
  if(dynamic MATCHES "libasound")
    message(FATAL_ERROR "${program} needs libasound at start:\n${dynamic}")
  endif()
endforeach()
