# Installation: the programs, the decoder library (libtembra.a) with its
# header <tembra/tembra.h>, a pkg-config file and a CMake package, so that a
# program links the library with nothing but what these give:
#   cc prog.c $(pkg-config --cflags --libs --static tembra)
#   find_package(tembra) and target_link_libraries(prog PRIVATE tembra::decoder)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library is C++ inside. A C program linked with the C compiler needs the
# libraries the C++ compiler adds on its own and the C compiler does not
# (libstdc++ and libm with GCC), so the installed library names them.
enable_language(C)
set(TEMBRA_RUNTIME_LIBRARIES ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
if(CMAKE_C_IMPLICIT_LINK_LIBRARIES)
  list(REMOVE_ITEM TEMBRA_RUNTIME_LIBRARIES ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
endif()
list(REMOVE_DUPLICATES TEMBRA_RUNTIME_LIBRARIES)
foreach(library IN LISTS TEMBRA_RUNTIME_LIBRARIES)
  target_link_libraries(tembra_decoder INTERFACE $<INSTALL_INTERFACE:${library}>)
endforeach()
set_target_properties(tembra_decoder PROPERTIES EXPORT_NAME decoder)

foreach(program tembra tembra-tuned)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(TARGETS tembra_decoder EXPORT tembraTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tembra/tembra.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tembra)

# CMake package: tembraConfig.cmake, its version file and the exported target.
set(TEMBRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tembra)
install(EXPORT tembraTargets NAMESPACE tembra:: DESTINATION ${TEMBRA_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tembraConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/tembraConfig.cmake
                              INSTALL_DESTINATION ${TEMBRA_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tembraConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tembraConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/tembraConfigVersion.cmake
        DESTINATION ${TEMBRA_CMAKE_DIR})

# pkg-config: the prefix is found from where the file lies, so the
# installation can be moved or installed with --prefix.
set(TEMBRA_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH TEMBRA_PC_TO_PREFIX /prefix/${TEMBRA_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" TEMBRA_PC_TO_PREFIX "${TEMBRA_PC_TO_PREFIX}")
list(TRANSFORM TEMBRA_RUNTIME_LIBRARIES PREPEND "-l" OUTPUT_VARIABLE TEMBRA_PC_LIBS_PRIVATE)
list(JOIN TEMBRA_PC_LIBS_PRIVATE " " TEMBRA_PC_LIBS_PRIVATE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tembra.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tembra.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tembra.pc DESTINATION ${TEMBRA_PKGCONFIG_DIR})
