# Prints the C++ compiler the toolchain file TOOLCHAIN names, as it names it
# (scripts/compiler-cache compares it with the one a build folder was
# configured with):
#   cmake -DTOOLCHAIN=cmake/mingw-w64-x86_64.cmake -P cmake/toolchain_compiler.cmake
include(${TOOLCHAIN})
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${CMAKE_CXX_COMPILER}")
