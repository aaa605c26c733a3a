# Cross-build for Debian's armhf (32-bit ARMv7 with hardware floating point:
# Raspberry Pi OS's 32-bit systems, older gateways):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
set(DFUT_DEBIAN_ARCHITECTURE armhf)
set(dfut_gnu_triplet arm-linux-gnueabihf)
set(dfut_qemu_name arm)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
