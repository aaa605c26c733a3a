/*
 * Handles --version. It prints the program's version, then tries to read the carried image and
 * reports either its data size and CRC or that there is none.
 */
#include "cli/front_desk/version_text.h"

#include <cstdio>
#include <optional>
#include <string>

#include "cli/image/run_image.h"
#include "cli/output/program_output.h"
#include "cli/port_run/run_result.h"
#include "common/trace.h"
#include "common/version.h"

int print_version() {
    set_trace_enabled(false);
    write_checked(standard_output(), std::string("dfut-cli ") + DFUT_VERSION + "\n");
    FlashImage image;
    std::string error;
    // An empty file name asks for the carried image, with no format, pad byte or sparse allowance.
    // A failure here is reported as "carried image: none" and still exits as completed.
    if (!load_run_image(ImageRequest{"", std::nullopt, std::nullopt, false}, image, error)) {
        write_checked(standard_output(), "carried image: none\n");
        return exit_code(ExitStatus::COMPLETED);
    }
    // A fixed 128-byte buffer; snprintf cuts a longer line rather than overrunning it.
    char line[128];
    std::snprintf(line, sizeof line,
                  "carried image: %d bytes, CRC 0x%04x (CRC-16/MODBUS of the image zero-padded to %d bytes)\n",
                  static_cast<int>(image.data_bytes), image.crc, static_cast<int>(image.blocks.size()));
    write_checked(standard_output(), line);
    return exit_code(ExitStatus::COMPLETED);
}
