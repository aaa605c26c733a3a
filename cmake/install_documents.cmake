# Run by `cmake --install` before the install rules that copy its results
# (cmake/install.cmake): writes the manual pages and the changelog into
# DFUT_DOCUMENTS, gzipped without a time stamp. DFUT_EMULATOR is set in a
# cross-build.

find_program(DFUT_HELP2MAN help2man)
if(NOT DFUT_HELP2MAN)
  message(FATAL_ERROR "Installing needs help2man for the manual pages: apt-get install help2man")
endif()

file(MAKE_DIRECTORY "${DFUT_DOCUMENTS}")

function(write_manual_page program summary)
  get_filename_component(name "${program}" NAME)
  # A cross-built program runs under its emulator, through a script of the
  # program's own name: help2man names the page after what it runs.
  if(DFUT_EMULATOR)
    set(runner "${DFUT_DOCUMENTS}/emulated/${name}")
    file(WRITE "${runner}" "#!/bin/sh\nexec '${DFUT_EMULATOR}' '${program}' \"$@\"\n")
    file(CHMOD "${runner}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set(program "${runner}")
  endif()
  # The version given, not read from --version: dfut-cli's also names the image.
  execute_process(COMMAND "${DFUT_HELP2MAN}" --no-info --section=1 "--name=${summary}"
                          "--version-string=${DFUT_VERSION}" "--include=${DFUT_PACKAGING}/${name}.h2m"
                          "--output=${DFUT_DOCUMENTS}/${name}.1" "${program}"
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(compress source name)
  execute_process(COMMAND gzip -9 --no-name --stdout "${source}"
                  OUTPUT_FILE "${DFUT_DOCUMENTS}/${name}.gz"
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

write_manual_page("${DFUT_CLI}" "write a firmware image into a device over a serial line, without a window")
write_manual_page("${DFUT_SIM}" "a simulated dfut device on a pseudo-terminal")
compress("${DFUT_DOCUMENTS}/dfut-cli.1" dfut-cli.1)
compress("${DFUT_DOCUMENTS}/dfut-sim.1" dfut-sim.1)
compress("${DFUT_WINDOW_PAGE}" dfut.1)
compress("${DFUT_CHANGELOG}" changelog)
