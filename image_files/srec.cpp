/*
 * Parses Motorola S-records one line at a time. Each line from TextLines is checked for its 'S'
 * and type digit and decoded from hex. Its count, type, length and checksum are then checked
 * before any field is read. Data records become segments handed to the sink in file order, count
 * records are compared with the data records seen so far, and an end record must come last. The
 * first fault stops the parse with a message naming the line.
 */
#include "image_files/srec.h"

#include "image_files/text_lines.h"

namespace {

enum class RecordKind { HEADER, DATA, COUNT, END, UNKNOWN };

struct RecordType {
    RecordKind kind;
    size_t address_bytes;  // of the address or count field
};

// Digit 4 and every other unlisted digit map to UNKNOWN, which check_record refuses; '2', for
// example, gives a data record with a 3-byte (24-bit) address.
RecordType record_type(char digit) {
    switch (digit) {
    case '0': return {RecordKind::HEADER, 2};
    case '1': return {RecordKind::DATA, 2};
    case '2': return {RecordKind::DATA, 3};
    case '3': return {RecordKind::DATA, 4};
    case '5': return {RecordKind::COUNT, 2};
    case '6': return {RecordKind::COUNT, 3};
    case '7': return {RecordKind::END, 4};
    case '8': return {RecordKind::END, 3};
    case '9': return {RecordKind::END, 2};
    default: return {RecordKind::UNKNOWN, 0};
    }
}

// The ones' complement of the sum of every byte but the checksum.
uint8_t checksum_for(const std::vector<uint8_t>& record) {
    uint8_t sum = 0;
    // Stops before the last byte, the checksum itself. For the record 03 00 00 FC the sum is 0x03,
    // whose complement is 0xFC, so it passes.
    for (size_t i = 0; i + 1 < record.size(); ++i) {
        sum = static_cast<uint8_t>(sum + record[i]);
    }
    return static_cast<uint8_t>(~sum);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Checks one record's shape; false with the reason in `error`. `record` holds
// the bytes after the type: count, address, data, checksum.
bool check_record(const TextLine& line, const std::vector<uint8_t>& record, std::string& error) {
    const std::string at = line_prefix(line.number);
    const std::string name = std::string(line.text.substr(0, 2));
    if (record.empty()) {
        error = at + "record too short (no byte count)";
        return false;
    }
    // The count covers address, data and checksum, so a whole record is the count byte plus that
    // many: a count of 0x03 needs 4 bytes in all.
    const size_t announced = record[0];
    if (record.size() != announced + 1) {
        error = at + "bad length (the record announces " + std::to_string(announced) +
                " bytes after its count, the line holds " + std::to_string(record.size() - 1) + ")";
        return false;
    }
    // line.text[1] exists, since parse_srec refuses lines shorter than 2 characters before
    // decoding.
    const RecordType type = record_type(line.text[1]);
    if (type.kind == RecordKind::UNKNOWN) {
        error = at + "unknown record type " + name;
        return false;
    }
    // This guarantees that the address field and the checksum lie inside the record, so parse_srec
    // reads them without further bounds checks; the data may be empty.
    if (announced < type.address_bytes + 1) {
        error = at + "bad length (an " + name + " record needs at least " + std::to_string(type.address_bytes + 1) +
                " bytes for its address and checksum, this one announces " + std::to_string(announced) + ")";
        return false;
    }
    const uint8_t needed = checksum_for(record);
    if (record.back() != needed) {
        error = bad_checksum_message(line.number, record.back(), needed);
        return false;
    }
    return true;
}

uint64_t read_big_endian(const uint8_t* bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        // Most significant byte first: the bytes 12 34 give 0x1234.
        value = value << 8 | bytes[i];
    }
    return value;
}

}  // namespace

bool parse_srec(TextLines& lines, const SegmentSink& take, std::string& error) {
    TextLine line;
    std::vector<uint8_t> record;
    size_t data_records = 0;
    size_t end_line = 0;
    while (lines.next(line)) {
        const std::string at = line_prefix(line.number);
        // end_line stays 0 until an end record arrives, since line numbers start at 1. The reader
        // has already dropped any trailing Ctrl-Z and blanks, so a line reaching here really
        // follows the end record.
        if (end_line != 0) {
            error = at + "data after the end record of line " + std::to_string(end_line);
            return false;
        }
        if (line.text.size() < 2 || (line.text[0] != 'S' && line.text[0] != 's') || !is_digit(line.text[1])) {
            error = at + "does not start with 'S' and a record type digit";
            return false;
        }
        if (!decode_hex_pairs(line, 2, record, error) || !check_record(line, record, error)) {
            return false;
        }
        const RecordType type = record_type(line.text[1]);
        const uint8_t* field = record.data() + 1;
        // Read for every kind, headers included; check_record has made sure the field lies inside
        // the record.
        const uint64_t address = read_big_endian(field, type.address_bytes);
        switch (type.kind) {
        case RecordKind::DATA: {
            ++data_records;
            const uint8_t* data = field + type.address_bytes;
            // The checksum byte is left out. A data record with no data bytes still counts towards
            // data_records but yields no segment.
            const uint8_t* data_end = record.data() + record.size() - 1;
            if (data != data_end) {
                take(ImageSegment{address, std::vector<uint8_t>(data, data_end),
                                  "line " + std::to_string(line.number)});
            }
            break;
        }
        case RecordKind::COUNT:
            // The count field wraps with its width: 70000 data records before an S5 (16 bits) must
            // be announced as 70000 mod 65536 = 4464.
            if (address != data_records % (uint64_t{1} << (8 * type.address_bytes))) {
                error = at + "the record counts " + std::to_string(address) + " data records, the file has " +
                        std::to_string(data_records) + " before it";
                return false;
            }
            break;
        case RecordKind::END:
            end_line = line.number;
            break;
        default:
            break;  // header
        }
    }
    if (end_line == 0) {
        error = "no end record (S7, S8 or S9): the file may be cut short";
        return false;
    }
    return true;
}

bool parse_srec(const std::vector<uint8_t>& content, std::vector<ImageSegment>& segments, std::string& error) {
    segments.clear();
    TextLines lines(content);
    return parse_srec(lines, collect_into(segments), error);
}
