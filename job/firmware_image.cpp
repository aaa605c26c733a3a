/*
 * Finds the image the build embedded in the program's own module and copies it into a zero-padded
 * buffer of whole blocks. It then makes that buffer the job's image at the flash base and traces
 * the base and size.
 */
#include "job/firmware_image.h"

#include <cstring>

#include "common/trace.h"

ImageBytes carried_image_bytes() {
    // A null module handle searches the resources of the running executable itself.
    HRSRC found = FindResourceA(nullptr, "BINFILE", RT_RCDATA);
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    const int32_t length = found ? static_cast<int32_t>(SizeofResource(nullptr, found)) : 0;
    if (bytes == nullptr || length <= 0) {
        return ImageBytes{nullptr, 0};
    }
    return ImageBytes{static_cast<const uint8_t*>(bytes), length};
}

void trace_image_placement(uint32_t flash_base, int32_t size) {
    trace("\nFlash Image Base %#x\n", flash_base);
    trace("Flash Image Size %#x bytes\n", size);
}

void load_image_bytes(UpdateJob& job, const uint8_t* data, int32_t length) {
    const int32_t size = blocks_for(length) * BLOCK_SIZE;
    // The () zero-fills the buffer, so every byte past length is padding: a 2500-byte image
    // becomes 3072 bytes, the last 572 of them zero.
    uint8_t* blocks = new uint8_t[size]();
    std::memcpy(blocks, data, static_cast<size_t>(length));
    job.image_size = size;
    job.image = blocks;
    job.flash_base = FLASH_BASE;
    trace_image_placement(job.flash_base, job.image_size);
}

void load_firmware_image(UpdateJob& job) {
    const ImageBytes carried = carried_image_bytes();
    if (carried.length == 0) {
        // Without an image every block frame would read outside the buffer.
        job.image = nullptr;
        job.image_size = 0;
        return;
    }
    load_image_bytes(job, carried.data, carried.length);
}
