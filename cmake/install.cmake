# What `cmake --install BUILD --prefix P` puts where; the packages
# (cmake/packaging.cmake) are made of the same.

if(WIN32)
  # The zip: the programs, their README.txt and the licence side by side, with
  # Windows line ends in the texts.
  foreach(program dfut dfut-cli)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION .)
    endif()
  endforeach()
  configure_file(LICENSE "${CMAKE_BINARY_DIR}/packaging/LICENSE.txt" @ONLY NEWLINE_STYLE WIN32)
  # dfut-cli.exe carries SQLite (public domain) and libpq, whose licence asks
  # for its notice in every copy (scripts/windows-libraries keeps it).
  set(libpq_notice "${DFUT_WINDOWS_LIBRARIES}/share/dfut/libpq-COPYRIGHT")
  if(EXISTS "${libpq_notice}")
    file(READ "${libpq_notice}" notice)
    string(PREPEND notice "\n\ndfut-cli.exe contains SQLite, which is in the public domain, and the\n"
                          "PostgreSQL client library libpq, under this licence:\n\n")
    string(REPLACE "\n" "\r\n" notice "${notice}")
    file(APPEND "${CMAKE_BINARY_DIR}/packaging/LICENSE.txt" "${notice}")
  endif()
  # README.txt names the carried image: cmake/version_resource.cmake writes it.
  install(FILES "${DFUT_ZIP_README}" "${CMAKE_BINARY_DIR}/packaging/LICENSE.txt" DESTINATION .)
  return()
endif()

include(GNUInstallDirs)

install(TARGETS dfut dfut-cli dfut-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The station page's server, which dfut-cli loads from here for --serve.
install(TARGETS dfut_page_server LIBRARY DESTINATION ${DFUT_PAGE_SERVER_FOLDER})
install(FILES packaging/dfut.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The manual pages and the changelog go out gzipped, as Debian has them. The
# pages of dfut-cli and dfut-sim come from their --help through help2man, so
# they are written at install time from the programs just built (under
# emulation in a cross-build); the window has no --help, so its page is
# written by hand.
string(TIMESTAMP DFUT_RELEASE_MONTH "%B %Y" UTC)
configure_file(packaging/dfut.1.in "${CMAKE_BINARY_DIR}/packaging/dfut.1" @ONLY)
set(dfut_documents "${CMAKE_BINARY_DIR}/packaging/installed")
install(CODE "
  set(DFUT_EMULATOR \"${CMAKE_CROSSCOMPILING_EMULATOR}\")
  set(DFUT_CLI \"$<TARGET_FILE:dfut-cli>\")
  set(DFUT_SIM \"$<TARGET_FILE:dfut-sim>\")
  set(DFUT_WINDOW_PAGE \"${CMAKE_BINARY_DIR}/packaging/dfut.1\")
  set(DFUT_VERSION \"${PROJECT_VERSION}\")
  set(DFUT_PACKAGING \"${CMAKE_SOURCE_DIR}/packaging\")
  set(DFUT_CHANGELOG \"${CMAKE_SOURCE_DIR}/packaging/changelog\")
  set(DFUT_DOCUMENTS \"${dfut_documents}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/install_documents.cmake\")
")
install(FILES "${dfut_documents}/dfut.1.gz" "${dfut_documents}/dfut-cli.1.gz" "${dfut_documents}/dfut-sim.1.gz"
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md LICENSE packaging/copyright "${dfut_documents}/changelog.gz"
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# In docs/ as in the checkout, so that the README's link to it holds.
install(FILES docs/dfut-cli.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
