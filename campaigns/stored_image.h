#pragma once

// A campaign's image as the database keeps it: once, by the SHA-256 of the
// blocks every device is sent, with what the runs and their rows say of it.

#include <string>

#include "image_files/flash_image.h"
#include "records/postgres_connection.h"

// The image's fields in campaign_images' column order (sha256, name, format,
// flash_base, data_start, data_end, data_bytes, gaps_filled, crc, blocks as
// bytea's hex text).
SqlValues stored_image_values(const FlashImage& image, const std::string& sha256);

// The image back from those fields (a row of SELECT_STORED_IMAGE). False,
// with the reason, when they do not make one, or its blocks do not have the
// SHA-256 they are stored under: then no device is sent them.
bool image_from_row(const std::vector<std::string>& row, FlashImage& image, std::string& error);

constexpr const char* STORED_IMAGE_COLUMNS =
    "sha256, name, format, flash_base, data_start, data_end, data_bytes, gaps_filled, crc, blocks";
