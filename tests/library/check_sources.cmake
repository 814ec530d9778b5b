# The decoder's sources (stream/, layer12/, layer3/, synthesis/, tables/) stay a
# library: they include nothing of the player, the output or the platform
# layer, print nothing, never end the process and throw nothing. Run with
# -DSOURCE_DIR=...
set(rules
    "#include \"(output|platform|player)/" "includes a player, output or platform header"
    "(^|[^a-z_])(f?printf|f?puts|putchar|perror|cout|cerr|clog)[ (<]" "prints"
    "(^|[^a-z_])(exit|_Exit|quick_exit|abort|terminate)[ ]*\\(" "ends the process"
    "(^|[^a-z_])throw([^a-z_]|$)" "throws")
set(failures "")
foreach(dir stream layer12 layer3 synthesis tables)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${dir}/*.cpp" "${SOURCE_DIR}/${dir}/*.h")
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
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "decoder sources that do not belong in the library:${failures}")
endif()
