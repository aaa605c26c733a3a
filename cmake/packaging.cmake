# The packages, made with CPack from the install rules (cmake/install.cmake):
# on Linux dfut_VERSION_ARCH.deb, on Windows dfut-VERSION-win64.zip.
# scripts/release makes both from release builds.

set(CPACK_PACKAGE_NAME dfut)
set(CPACK_PACKAGE_VENDOR "The dfut developers")
set(CPACK_PACKAGE_CONTACT "dfut maintainers <maintainers@users.noreply.c-seed-45f130ba.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write a firmware image into a device over a serial line")
# Quotes and semicolons reach CPack as they are written here.
set(CPACK_VERBATIM_VARIABLES ON)
# Packages carry stripped programs; the build tree keeps its symbols.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "dfut-${PROJECT_VERSION}-win64")
else()
  set(CPACK_GENERATOR DEB)
  # dfut_VERSION_ARCH.deb
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # A cross-build's toolchain file names its architecture; CPack would take
  # the build machine's.
  if(DFUT_DEBIAN_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${DFUT_DEBIAN_ARCHITECTURE})
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Read here, not named as CPACK_PACKAGE_DESCRIPTION_FILE: CPack would take
  # that for an installer text and escape its quotes as XML entities.
  file(READ "${CMAKE_SOURCE_DIR}/packaging/description.txt" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
  # Depends: worked out by dpkg-shlibdeps from the programs' shared libraries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # dfut-cli loads libpq only for --record to a PostgreSQL URL, so the
  # programs' libraries do not name it; campaigns load libcrypto too, which
  # libpq5 depends on.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libpq5)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
