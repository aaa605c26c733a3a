/*
 * Parses Intel HEX text line by line into segments for a sink. Each line is decoded from hex pairs
 * and checked for length, checksum and type. Each data record goes out at the current upper
 * address plus its 16-bit offset, where 02 and 04 records set that upper address. An end-of-file
 * record must come, and nothing may follow it.
 */
#include "image_files/intel_hex.h"

#include "image_files/hex_text.h"
#include "image_files/text_lines.h"

namespace {

// Codes as a record's fourth byte holds them; check_record refuses any code above
// START_LINEAR_ADDRESS.
enum RecordType : uint8_t {
    DATA = 0x00,
    END_OF_FILE = 0x01,
    EXTENDED_SEGMENT_ADDRESS = 0x02,
    START_SEGMENT_ADDRESS = 0x03,
    EXTENDED_LINEAR_ADDRESS = 0x04,
    START_LINEAR_ADDRESS = 0x05,
};

// Byte count, two address bytes, type and checksum around the data.
constexpr size_t RECORD_OVERHEAD = 5;
// Data follows the count, the two address bytes and the type, so it starts at byte 4.
constexpr size_t DATA_START = 4;

// How many data bytes a record of each type other than data carries.
size_t data_length_of(uint8_t type) {
    switch (type) {
    case EXTENDED_SEGMENT_ADDRESS:
    case EXTENDED_LINEAR_ADDRESS:
        return 2;
    case START_SEGMENT_ADDRESS:
    case START_LINEAR_ADDRESS:
        return 4;
    default:
        return 0;
    }
}

uint8_t checksum_for(const std::vector<uint8_t>& record) {
    uint8_t sum = 0;
    // Every byte but the last, the checksum itself, is summed, and its negation makes the record
    // total zero: 02 00 00 04 08 00 sums to 0x0E, needing 0xF2.
    for (size_t i = 0; i + 1 < record.size(); ++i) {
        sum = static_cast<uint8_t>(sum + record[i]);
    }
    return static_cast<uint8_t>(-sum);
}

// Checks one record's shape; false with the reason in `error`.
bool check_record(const TextLine& line, const std::vector<uint8_t>& record, std::string& error) {
    const std::string at = line_prefix(line.number);
    if (record.size() < RECORD_OVERHEAD) {
        error = at + "record too short (" + std::to_string(record.size()) + " bytes, a record has at least " +
                std::to_string(RECORD_OVERHEAD) + ")";
        return false;
    }
    const size_t announced = record[0];
    // The count byte must match the line; a count of 16 needs a record of exactly 21 bytes.
    if (record.size() != announced + RECORD_OVERHEAD) {
        error = at + "bad length (the record announces " + std::to_string(announced) + " data bytes, the line holds " +
                std::to_string(record.size() - RECORD_OVERHEAD) + ")";
        return false;
    }
    const uint8_t needed = checksum_for(record);
    if (record.back() != needed) {
        error = bad_checksum_message(line.number, record.back(), needed);
        return false;
    }
    const uint8_t type = record[3];
    if (type > START_LINEAR_ADDRESS) {
        error = at + "unknown record type " + hex_byte(type);
        return false;
    }
    // Data records take any count, the others exactly their fixed one; an 04 record announcing 4
    // bytes is refused.
    if (type != DATA && announced != data_length_of(type)) {
        error = at + "bad length (a type " + hex_byte(type) + " record carries " + std::to_string(data_length_of(type)) +
                " data bytes, this one " + std::to_string(announced) + ")";
        return false;
    }
    return true;
}

}  // namespace

bool parse_intel_hex(TextLines& lines, const SegmentSink& take, std::string& error) {
    TextLine line;
    std::vector<uint8_t> record;
    uint64_t upper_address = 0;  // set by the last 02 or 04 record
    size_t end_line = 0;
    while (lines.next(line)) {
        const std::string at = line_prefix(line.number);
        // Any non-blank line after the end-of-file record is refused, naming the line that ended
        // the file.
        if (end_line != 0) {
            error = at + "data after the end-of-file record of line " + std::to_string(end_line);
            return false;
        }
        if (line.text[0] != ':') {
            error = at + "does not start with ':'";
            return false;
        }
        if (!decode_hex_pairs(line, 1, record, error) || !check_record(line, record, error)) {
            return false;
        }
        // The big-endian offset from the record's two address bytes, added below to the upper
        // address.
        const uint32_t offset = static_cast<uint32_t>(record[1] << 8 | record[2]);
        const uint8_t* data = record.data() + DATA_START;
        switch (record[3]) {
        case DATA:
            if (record[0] > 0) {
                take(ImageSegment{upper_address + offset, std::vector<uint8_t>(data, data + record[0]),
                                  "line " + std::to_string(line.number)});
            }
            break;
        case END_OF_FILE:
            end_line = line.number;
            break;
        case EXTENDED_SEGMENT_ADDRESS:
            // A segment base times 16: 0x1000 gives upper address 0x10000.
            upper_address = static_cast<uint64_t>(data[0] << 8 | data[1]) << 4;
            break;
        case EXTENDED_LINEAR_ADDRESS:
            // The upper 16 address bits: 0x0800 gives 0x08000000, so offset 0x4000 lands at
            // 0x08004000.
            upper_address = static_cast<uint64_t>(data[0] << 8 | data[1]) << 16;
            break;
        default:
            break;  // start addresses
        }
    }
    // A file with no end-of-file record is refused, even when every record in it was sound.
    if (end_line == 0) {
        error = "no end-of-file record: the file may be cut short";
        return false;
    }
    return true;
}

bool parse_intel_hex(const std::vector<uint8_t>& content, std::vector<ImageSegment>& segments, std::string& error) {
    // The vector is cleared first, so afterwards it holds only this parse's segments.
    segments.clear();
    TextLines lines(content);
    return parse_intel_hex(lines, collect_into(segments), error);
}
