# Cross-build for another Debian architecture with Debian's cross compiler for
# it and the target's own libraries installed through multiarch
# (dpkg --add-architecture ARCH; apt-get install libfoo-dev:ARCH). Included by
# the toolchain file of each architecture, which first sets
# DFUT_DEBIAN_ARCHITECTURE (Debian's name), dfut_gnu_triplet, dfut_qemu_name
# (qemu-user's program for it) and CMAKE_SYSTEM_PROCESSOR.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${dfut_gnu_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${dfut_gnu_triplet}-g++)

# Multiarch: the target's libraries and .pc files are in /usr/lib/TRIPLET,
# beside the build machine's, and the headers they share in /usr/include.
set(CMAKE_LIBRARY_ARCHITECTURE ${dfut_gnu_triplet})
set(PKG_CONFIG_EXECUTABLE /usr/bin/${dfut_gnu_triplet}-pkg-config CACHE FILEPATH "pkg-config for the target")
# /usr/bin/fltk-config answers for the build machine.
set(DFUT_FLTK_CONFIG /usr/bin/${dfut_gnu_triplet}-fltk-config CACHE FILEPATH "fltk-config for the target")

# The target's programs run here under qemu-user, with the ELF interpreter and
# the libraries from multiarch: the manual pages are their --help.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${dfut_qemu_name})
