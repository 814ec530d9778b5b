# The decoder's sources (lib/) stay a library: they include nothing of the
# player (player/, with its outputs and OS/2-style services), print nothing,
# never end the process and throw nothing. Its folders are layers, each including only itself and the
# folders before it in decoder_layers. Run with -DSOURCE_DIR=...
set(rules
    "#include \"player/" "includes a header of the player"
    "(^|[^a-z_])(f?printf|f?puts|putchar|perror|cout|cerr|clog)[ (<]" "prints"
    "(^|[^a-z_])(exit|_Exit|quick_exit|abort|terminate)[ ]*\\(" "ends the process"
    "(^|[^a-z_])throw([^a-z_]|$)" "throws")
# Folders of one rank may not include each other either.
set(decoder_layers cpu tables tags frame synthesis "layer12 layer3" decoder stream)
set(failures "")
set(rank 0)
foreach(group IN LISTS decoder_layers)
  string(REPLACE " " ";" group "${group}")
  foreach(dir IN LISTS group)
    set(layer_rank_${dir} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()
foreach(dir cpu tables tags frame synthesis layer12 layer3 decoder stream)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/lib/${dir}/*.cpp" "${SOURCE_DIR}/lib/${dir}/*.h")
  foreach(source ${sources})
    file(STRINGS "${source}" lines)
    foreach(line IN LISTS lines)
      # Comments may talk about anything.
      string(REGEX REPLACE "//.*$" "" code "${line}")
      list(LENGTH rules count)
      math(EXPR last "${count} - 1")
      foreach(i RANGE 0 ${last} 2)
        math(EXPR j "${i} + 1")
        list(GET rules ${i} pattern)
        list(GET rules ${j} what)
        if(code MATCHES "${pattern}")
          string(APPEND failures "\n${source} ${what}: ${line}")
        endif()
      endforeach()
      if(code MATCHES "#include \"([a-z0-9_]+)/")
        set(included "${CMAKE_MATCH_1}")
        if(DEFINED layer_rank_${included} AND NOT included STREQUAL dir
           AND NOT layer_rank_${included} LESS layer_rank_${dir})
          string(APPEND failures "\n${source} includes a folder above or beside its own: ${line}")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()
# The player, its outputs and its OS/2-style services are clients of the
# public interface: <tembra/tembra.h> is all they include of the library.
foreach(dir player)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${dir}/*.cpp" "${SOURCE_DIR}/${dir}/*.h")
  foreach(source ${sources})
    file(STRINGS "${source}" lines REGEX "#include \"")
    foreach(line IN LISTS lines)
      if(line MATCHES "#include \"([a-z0-9_]+)/" AND DEFINED layer_rank_${CMAKE_MATCH_1})
        string(APPEND failures "\n${source} includes the library's sources, not <tembra/tembra.h>: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "sources that break the library's layers:${failures}")
endif()
