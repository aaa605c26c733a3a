#pragma once

#include <cstdint>

// What a run does besides writing the image, as its driver chooses. A plan
// left all zero, as the window leaves it, is the update: write every block,
// check the device's CRC, reset the device.

// What a run does once the device has answered the link probes.
enum class AfterLink : int32_t {
    PROGRAM = 0,      // write every block, then check the device's CRC
    CHECK_FIRST = 1,  // check first; write and check again only when the CRC differs
    CHECK_ONLY = 2,   // check, and write nothing
};

// What a run does when the device's CRC matches the image's.
enum class AfterMatch : int32_t {
    RESET = 0,  // restart the device into its new image
    STOP = 1,   // leave the device in its update mode
};

struct RunPlan {
    AfterLink after_link;
    AfterMatch after_match;
};
