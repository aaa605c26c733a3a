// ELF files as a user may hand them over, or as a damaged download leaves
// them. Whatever the headers claim, every segment read must be bytes of the
// file, and the segments must lay out as they say.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/image_layout_checks.h"
#include "image_files/elf_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> content(data, data + size);
    std::vector<ImageSegment> segments;
    std::string error;
    if (!parse_elf_image(content, segments, error)) {
        require_one_line(error);
    } else {
        for (const ImageSegment& segment : segments) {
            const std::boyer_moore_horspool_searcher<std::vector<uint8_t>::const_iterator> searcher(
                segment.bytes.begin(), segment.bytes.end());
            require(std::search(content.begin(), content.end(), searcher) != content.end(),
                    "every segment is bytes of the file");
        }
        check_layout(segments);
    }
    check_read_as(content, ImageFormat::ELF);
    return 0;
}
