// S-record files as a user may hand them over. A file that parses must be
// told S-records by its content, lay out as its records say and read the
// same as another editor writes it. Plain text is never told a raw binary.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/image_layout_checks.h"
#include "fuzz/text_checks.h"
#include "image_files/image_format.h"
#include "image_files/srec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> content(data, data + size);
    std::vector<ImageSegment> segments;
    std::string error;
    if (!parse_srec(content, segments, error)) {
        require_one_line(error);
    } else {
        require(detect_image_format(content) == ImageFormat::SREC, "a file that parses as S-records is told S-records");
        check_layout(segments);
        check_other_editors(content, segments, ImageFormat::SREC, parse_srec);
    }
    check_text_is_never_binary(content);
    check_read_as(content, ImageFormat::SREC);
    return 0;
}
