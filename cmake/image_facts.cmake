# Works out the carried image's size and CRC, as dfut-cli --version states
# them: the CRC-16/MODBUS of the image zero-padded to whole 1024-byte blocks.
# Writes them into the version resources' header and the zip's README.txt.
#
#   cmake -DIMAGE=firmware.bin -DHEADER=image_facts.h -DREADME_TEMPLATE=README.txt.in
#         -DREADME=README.txt -DPROJECT_VERSION=1.0.0 -P image_facts.cmake

set(BLOCK_SIZE 1024)

# The reflected CRC-16/MODBUS table (polynomial 0xA001).
set(crc_table "")
foreach(index RANGE 255)
  set(entry ${index})
  foreach(bit RANGE 7)
    math(EXPR low_bit "${entry} & 1")
    math(EXPR entry "${entry} >> 1")
    if(low_bit)
      math(EXPR entry "${entry} ^ 0xA001")
    endif()
  endforeach()
  list(APPEND crc_table ${entry})
endforeach()

file(SIZE "${IMAGE}" image_size)
math(EXPR padded_size "(${image_size} + ${BLOCK_SIZE} - 1) / ${BLOCK_SIZE} * ${BLOCK_SIZE}")
math(EXPR padding "${padded_size} - ${image_size}")
file(READ "${IMAGE}" image_hex HEX)
string(REGEX MATCHALL ".." image_bytes "${image_hex}")
if(padding GREATER 0)
  foreach(zero RANGE 1 ${padding})
    list(APPEND image_bytes 00)
  endforeach()
endif()

set(crc 65535)
foreach(byte IN LISTS image_bytes)
  math(EXPR index "(${crc} ^ 0x${byte}) & 255")
  list(GET crc_table ${index} entry)
  math(EXPR crc "(${crc} >> 8) ^ ${entry}")
endforeach()
math(EXPR crc_hex "${crc}" OUTPUT_FORMAT HEXADECIMAL)
# dfut-cli writes the CRC as 0x and four lower-case digits.
string(SUBSTRING "${crc_hex}" 2 -1 crc_digits)
string(TOLOWER "${crc_digits}" crc_digits)
string(LENGTH "${crc_digits}" digit_count)
while(digit_count LESS 4)
  string(PREPEND crc_digits 0)
  math(EXPR digit_count "${digit_count} + 1")
endwhile()

set(DFUT_IMAGE_SIZE ${image_size})
set(DFUT_IMAGE_CRC "0x${crc_digits}")
file(WRITE "${HEADER}"
     "// Written by the build (cmake/image_facts.cmake) from the carried image.\n"
     "#pragma once\n"
     "#define DFUT_IMAGE_COMMENT \"Carried firmware image: ${DFUT_IMAGE_SIZE} bytes, CRC ${DFUT_IMAGE_CRC} "
     "(CRC-16/MODBUS of the image zero-padded to ${padded_size} bytes)\"\n")
configure_file("${README_TEMPLATE}" "${README}" @ONLY NEWLINE_STYLE WIN32)
