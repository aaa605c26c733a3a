/*
 * Takes an image file's format, forced or detected, and hands its content to the matching reader.
 * A raw binary becomes the blocks directly from the flash base. ELF is parsed whole into segments
 * and then laid out. Intel HEX and S-records place each record through the placement as it is
 * parsed.
 */
#include "image_files/image_file.h"

#include <utility>

#include "image_files/elf_image.h"
#include "image_files/intel_hex.h"
#include "image_files/srec.h"

namespace {

// A raw binary's last block is zero-filled unless the rules say otherwise, as
// the carried image has always been padded.
bool read_raw_binary(std::vector<uint8_t> content, const LayoutRules& rules, FlashImage& out, std::string& error) {
    // Room from the flash base, capped so that base plus size stays within 32-bit addresses; base
    // 0x08000000 with 1 MiB gives 1048576.
    const uint64_t largest = largest_image_end(rules.flash_base, rules.largest_bytes) - rules.flash_base;
    if (content.size() > largest) {
        error = "the image is " + std::to_string(content.size()) + " bytes, more than the largest of " +
                std::to_string(largest);
        return false;
    }
    out.flash_base = rules.flash_base;
    out.data_start = rules.flash_base;
    // The size check above keeps this sum at or below 0xFFFFFFFF, so the cast loses nothing.
    out.data_end = static_cast<uint32_t>(rules.flash_base + content.size());
    out.data_bytes = content.size();
    out.gaps_filled = 0;
    // With no fill in the rules, a raw binary's tail gets ZERO_FILL rather than the erased byte
    // that files with addresses get.
    take_blocks(out, std::move(content), rules.fill.value_or(ZERO_FILL));
    return true;
}

// Intel HEX or S-records, each record placed as the parser reads it; false
// when the parser refuses the file.
bool read_records(ImageFormat format, TextLines& lines, ImagePlacement& placement, std::string& error) {
    // The sink places each segment at once instead of collecting a list, so records are laid out
    // while being parsed.
    const SegmentSink place = [&placement](ImageSegment segment) { place_segment(placement, segment); };
    return format == ImageFormat::HEX ? parse_intel_hex(lines, place, error) : parse_srec(lines, place, error);
}

// False, after a parser's refusal; for a format forced on the wrong file, it
// says what the file is instead.
bool refused_as_forced(const std::vector<uint8_t>& content, std::optional<ImageFormat> forced,
                       std::optional<ImageFormat> looks_like, std::string& error) {
    // Only a forced format that differs from detection adds the hint; forcing hex on an ELF file
    // appends "; the file looks like ELF".
    if (forced && looks_like != forced) {
        error += "; the file looks like " + what_content_looks_like(content, looks_like);
    }
    return false;
}

}  // namespace

bool read_image_file(std::vector<uint8_t> content, std::optional<ImageFormat> forced,
                     std::optional<ImageFormat> looks_like, const LayoutRules& rules, FlashImage& out,
                     std::string& error) {
    if (content.empty()) {
        error = "the file is empty";
        return false;
    }
    // A forced format wins over the detected one; with neither, the content is text of no record
    // format and is refused.
    const std::optional<ImageFormat> format = forced ? forced : looks_like;
    if (!format) {
        error = text_of_neither_format(content);
        return false;
    }
    out.format = *format;
    out.note.clear();
    if (out.format == ImageFormat::BIN) {
        return read_raw_binary(std::move(content), rules, out, error);
    }
    if (out.format == ImageFormat::ELF) {
        std::vector<ImageSegment> segments;
        // Unlike the record formats, ELF segments are laid out only after the whole file has been
        // parsed.
        return parse_elf_image(content, segments, out.note, error)
                   ? lay_out_image(segments, rules, out, error)
                   : refused_as_forced(content, forced, looks_like, error);
    }
    TextLines lines(content);
    ImagePlacement placement = start_placement(rules);
    return read_records(out.format, lines, placement, error) ? finish_placement(placement, out, error)
                                                             : refused_as_forced(content, forced, looks_like, error);
}

bool read_image_file(std::vector<uint8_t> content, std::optional<ImageFormat> forced, const LayoutRules& rules,
                     FlashImage& out, std::string& error) {
    // Detection runs once here, and its result also serves any refusal hint, so the content is not
    // examined again.
    const std::optional<ImageFormat> looks_like = detect_image_format(content);
    return read_image_file(std::move(content), forced, looks_like, rules, out, error);
}

bool read_record_file(ImageFormat format, ContentSource source, const LayoutRules& rules, FlashImage& out,
                      std::string& error) {
    out.format = format;
    out.note.clear();
    TextLines lines(std::move(source));
    ImagePlacement placement = start_placement(rules);
    // There is no looks_like hint on this path, so a parser's refusal passes through with its own
    // error unchanged.
    return read_records(format, lines, placement, error) && finish_placement(placement, out, error);
}
