# Cross-build for Debian's arm64 (64-bit ARM: Raspberry Pi 3 and later on a
# 64-bit system, most ARM gateways):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/arm64.cmake
set(DFUT_DEBIAN_ARCHITECTURE arm64)
set(dfut_gnu_triplet aarch64-linux-gnu)
set(dfut_qemu_name aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
