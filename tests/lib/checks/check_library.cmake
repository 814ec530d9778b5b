cmake_minimum_required(VERSION 3.20)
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
# It is linked with --as-needed: the C++ runtime and libm stay out unless
# something uses them.
if(dynamic MATCHES "libstdc\\+\\+|libm\\.")
  message(FATAL_ERROR "${PROGRAM} needs the C++ runtime or the maths library:\n${dynamic}")
endif()
execute_process(COMMAND nm -u ${LIBRARY} OUTPUT_VARIABLE undefined RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]*(snd_|pthread_create|pthread_mutex|sem_)[^\n]*" offending "${undefined}")
if(offending)
  message(FATAL_ERROR "${LIBRARY} refers to ALSA or thread functions: ${offending}")
endif()

# Nor does it need the C++ runtime or the maths library, so that a C
# compiler alone links it: no symbol it takes from outside is one of the
# runtime's (operator new and delete, std::, the exception and static-guard
# support, RTTI), and none is a function of libm. It keeps no guarded
# function-local statics either (the guard variables _ZGV show them even
# when compiled with -fno-threadsafe-statics). Symbols the archive defines
# itself are its own; the sanitizers' run-time symbols appear only in
# instrumented builds. libgcc's __cpu_model and __cpu_indicator_init (the
# processor check behind __builtin_cpu_supports) are allowed: libgcc comes
# with every C link.
execute_process(COMMAND nm --defined-only ${LIBRARY} OUTPUT_VARIABLE defined_listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm --defined-only failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "_ZGV[^\n]*" guards "${defined_listing}")
if(guards)
  list(JOIN guards "\n  " guards)
  message(FATAL_ERROR "${LIBRARY} has guarded function-local statics (use tables/built_once.h):\n  ${guards}")
endif()
string(REGEX MATCHALL " [A-Za-z] [^\n]+" defined_entries "${defined_listing}")
set(defined "")
foreach(entry IN LISTS defined_entries)
  string(REGEX REPLACE "^ [A-Za-z] " "" name "${entry}")
  list(APPEND defined "${name}")
endforeach()
string(REGEX MATCHALL " U [^\n]+" undefined_entries "${undefined}")
set(maths "(a?(sin|cos|tan)h?|atan2|exp|exp2|exp10|expm1|log|log2|log10|log1p|logb|pow|pow10|sqrt|cbrt|hypot|floor|ceil|trunc|round|lround|llround|rint|lrint|llrint|nearbyint|fmod|remainder|remquo|fma|fmin|fmax|fdim|fabs|copysign|erfc?|tgamma|lgamma|sincos|scalbl?n|ilogb|frexp|ldexp|modf|nan|nextafter)[fl]?")
set(foreign "")
foreach(entry IN LISTS undefined_entries)
  string(REGEX REPLACE "^ U " "" name "${entry}")
  if(name IN_LIST defined OR name MATCHES "^__(asan|ubsan|tsan|msan|sanitizer)_")
    continue()
  endif()
  if(name MATCHES "^(_Z|__cxa_|__gxx_|_Unwind_|__dynamic_cast)" OR name MATCHES "^(__)?${maths}(_finite)?(@.*)?$")
    list(APPEND foreign "${name}")
  endif()
endforeach()
if(foreign)
  list(REMOVE_DUPLICATES foreign)
  list(JOIN foreign "\n  " foreign)
  message(FATAL_ERROR "${LIBRARY} needs the C++ runtime or the maths library:\n  ${foreign}")
endif()
