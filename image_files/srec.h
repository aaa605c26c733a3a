#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_files/image_segment.h"
#include "image_files/text_lines.h"

// Reads a Motorola S-record file into one segment per data record, in file
// order. S0 (header) is ignored; S1, S2 and S3 carry data at 16-, 24- and
// 32-bit addresses; S5 and S6 must count the data records before them; S7,
// S8 or S9 ends the file. As with Intel HEX, the end record is required and
// nothing but a DOS end-of-file mark may follow it; lines are read as
// text_lines.h says, and record letters and hex digits may be lowercase.
// False, with one line naming the line number and the fault in `error`.
bool parse_srec(TextLines& lines, const SegmentSink& take, std::string& error);

// The same over a whole file's content, keeping the segments.
bool parse_srec(const std::vector<uint8_t>& content, std::vector<ImageSegment>& segments, std::string& error);
