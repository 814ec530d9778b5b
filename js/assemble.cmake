# Lays out the npm package in PACKAGE_DIR (flat: the entries, the module and
# the declarations side by side, as package.json's exports name them) and
# packs it into TARBALL with npm.
string(REPLACE ":" ";" FILES "${FILES}")
file(REMOVE_RECURSE ${PACKAGE_DIR})
file(MAKE_DIRECTORY ${PACKAGE_DIR})
foreach(f IN LISTS FILES)
  file(COPY ${SOURCE_DIR}/${f} DESTINATION ${PACKAGE_DIR})
endforeach()
file(COPY ${WASM} ${LICENSE} DESTINATION ${PACKAGE_DIR})

file(READ ${PACKAGE_DIR}/package.json manifest)
string(JSON package_version GET "${manifest}" version)
if(NOT package_version STREQUAL VERSION)
  message(FATAL_ERROR "js/package.json has version ${package_version}, the library ${VERSION}: make them agree")
endif()

get_filename_component(destination ${TARBALL} DIRECTORY)
execute_process(COMMAND npm pack --ignore-scripts --silent --pack-destination ${destination}
                WORKING_DIRECTORY ${PACKAGE_DIR} RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed OR NOT EXISTS ${TARBALL})
  message(FATAL_ERROR "npm pack failed in ${PACKAGE_DIR}")
endif()
