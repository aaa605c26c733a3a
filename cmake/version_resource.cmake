# Windows build: a version resource in each program (file and product version,
# product name, original file name, and the carried image's size and CRC in
# its comment), and the zip's README.txt, which names the image as well.
# The dialog, the manifest and BINFILE stay in resources/dfut.rc.

enable_language(RC)

# resources/CMakeLists.txt copies the chosen image there for windres.
set(dfut_carried_image "${CMAKE_BINARY_DIR}/resources/firmware.bin")
set(dfut_image_facts "${CMAKE_BINARY_DIR}/generated/resources/image_facts.h")
set(DFUT_ZIP_README "${CMAKE_BINARY_DIR}/packaging/README.txt")

add_custom_command(
  OUTPUT "${dfut_image_facts}" "${DFUT_ZIP_README}"
  COMMAND "${CMAKE_COMMAND}" -DIMAGE=${dfut_carried_image} -DHEADER=${dfut_image_facts}
          -DREADME_TEMPLATE=${CMAKE_SOURCE_DIR}/packaging/README.txt.in -DREADME=${DFUT_ZIP_README}
          -DPROJECT_VERSION=${PROJECT_VERSION} -P "${CMAKE_SOURCE_DIR}/cmake/image_facts.cmake"
  DEPENDS "${dfut_carried_image}" "${CMAKE_SOURCE_DIR}/cmake/image_facts.cmake"
          "${CMAKE_SOURCE_DIR}/packaging/README.txt.in"
  COMMENT "Size and CRC of the carried image"
  VERBATIM)
add_custom_target(dfut_image_facts ALL DEPENDS "${dfut_image_facts}" "${DFUT_ZIP_README}")

set(dfut_description_dfut "Device Firmware Update Tool")
set(dfut_description_dfut-cli "Device Firmware Update Tool, command line")
foreach(DFUT_PROGRAM dfut dfut-cli)
  if(NOT TARGET ${DFUT_PROGRAM})
    continue()
  endif()
  set(DFUT_FILE_DESCRIPTION "${dfut_description_${DFUT_PROGRAM}}")
  set(version_script "${CMAKE_BINARY_DIR}/resources/${DFUT_PROGRAM}_version.rc")
  configure_file(resources/version_info.rc.in "${version_script}" @ONLY)
  target_sources(${DFUT_PROGRAM} PRIVATE "${version_script}")
  set_source_files_properties("${version_script}" TARGET_DIRECTORY ${DFUT_PROGRAM}
                              PROPERTIES OBJECT_DEPENDS "${dfut_image_facts}")
  add_dependencies(${DFUT_PROGRAM} dfut_image_facts)
endforeach()
