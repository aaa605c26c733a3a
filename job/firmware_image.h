#pragma once

#include <cstdint>

#include "job/update_job.h"

// The bytes of the raw-data resource "BINFILE" of the program's own module, as
// the build embedded them; length 0 when the resource is missing or empty.
struct ImageBytes {
    const uint8_t* data;
    int32_t length;
};
ImageBytes carried_image_bytes();

// Traces where an image of `size` bytes goes, as the window does once it has
// loaded its image.
void trace_image_placement(uint32_t flash_base, int32_t size);

// Copies `length` bytes (at least 1) into a new zero-padded buffer of whole
// 1024-byte blocks, makes it the job's image at the flash base and traces
// the base and size.
void load_image_bytes(UpdateJob& job, const uint8_t* data, int32_t length);

// The carried image, loaded with load_image_bytes. When the resource is
// missing or empty the job keeps no image (image null, image_size 0); callers
// must not start a run then.
void load_firmware_image(UpdateJob& job);
