# Installation: the programs, the decoder library (libtembra.a and
# libtembra.so.1) with its header <tembra/tembra.h>, a pkg-config file and a
# CMake package, so that a C program links the library with nothing but
# what these give:
#   cc prog.c $(pkg-config --cflags --libs tembra)
#   find_package(tembra) and target_link_libraries(prog PRIVATE tembra::decoder)
#   (the archive; tembra::decoder_shared is the shared library)
# The library is C++ inside but needs only the C library, so neither way
# names libstdc++ or libm.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(tembra_decoder PROPERTIES EXPORT_NAME decoder)
set(TEMBRA_INSTALLED_LIBRARIES tembra_decoder)
if(TARGET tembra_shared)
  set_target_properties(tembra_shared PROPERTIES EXPORT_NAME decoder_shared)
  list(APPEND TEMBRA_INSTALLED_LIBRARIES tembra_shared)
endif()

foreach(program tembra tembra-tuned)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(TARGETS ${TEMBRA_INSTALLED_LIBRARIES} EXPORT tembraTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/lib/include/tembra/tembra.h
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
configure_file(${CMAKE_CURRENT_LIST_DIR}/tembra.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tembra.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tembra.pc DESTINATION ${TEMBRA_PKGCONFIG_DIR})
