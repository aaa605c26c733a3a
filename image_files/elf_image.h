#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_files/image_segment.h"

// Reads the loadable contents of an ELF file, 32- or 64-bit, little- or
// big-endian, as `objcopy -O binary` takes them: the allocated sections that
// have bytes in the file (SHF_ALLOC, not SHT_NOBITS, not empty), each at its
// load address, which is the physical address of the loadable segment that
// holds it plus the section's offset within that segment (the section's own
// address when no segment holds it, or when the linker left every physical
// address zero). So .bss and NOLOAD sections are not part of the image, and
// neither are the ELF and program headers that a linker may place at the
// start of the first segment. A file without section headers gives its
// loadable segments with file bytes instead, whole, at their physical
// addresses, and `note` says so; otherwise `note` is empty.
// Every offset and size is checked against the file's size, so that a file
// cut short or hostile is refused rather than read past its end.
// False, with one line naming the header or section at fault in `error`.
bool parse_elf_image(const std::vector<uint8_t>& content, std::vector<ImageSegment>& segments, std::string& note,
                     std::string& error);
