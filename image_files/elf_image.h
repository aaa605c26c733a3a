#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_files/image_segment.h"

// Reads the loadable contents of an ELF file, 32- or 64-bit, little- or
// big-endian, as `objcopy -O binary` takes them: one segment per PT_LOAD
// program header with file bytes, placed at its physical (load) address, with
// the p_filesz bytes from p_offset. The memory beyond p_filesz (.bss) is not
// part of the image. Every offset and size is checked against the file's
// size, so hostile files are refused rather than read past their end.
// False, with one line naming the header at fault in `error`.
bool parse_elf_image(const std::vector<uint8_t>& content, std::vector<ImageSegment>& segments, std::string& error);
