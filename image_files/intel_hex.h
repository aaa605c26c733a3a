#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_files/image_segment.h"
#include "image_files/text_lines.h"

// Reads an Intel HEX file into one segment per data record, in file order.
// Records: 00 data, 01 end of file, 02 extended segment address, 04 extended
// linear address; 03 and 05 (start addresses) are ignored, the device starts
// its image on its own. A record's data runs on linearly past a 64 KiB
// boundary rather than wrapping, as linkers' output never asks otherwise.
// The end-of-file record is required, since objcopy always writes one and its
// absence means a file cut short; anything after it but the DOS end-of-file
// mark (Ctrl-Z) is refused, since it would be a second image glued on or a
// damaged file. Lines are read as text_lines.h says: any line end, blanks
// and a byte-order mark allowed; hex digits in either case.
// False, with one line naming the line number and the fault in `error`.
bool parse_intel_hex(TextLines& lines, const SegmentSink& take, std::string& error);

// The same over a whole file's content, keeping the segments.
bool parse_intel_hex(const std::vector<uint8_t>& content, std::vector<ImageSegment>& segments, std::string& error);
