#pragma once

#include <string>

#include "cli/port_run/run_result.h"
#include "image_files/flash_image.h"
#include "records/board_row.h"

// The record's row of a run that has just ended, on the machine `station`.
BoardRow board_row_of(const RunResult& result, const FlashImage& image, const std::string& station);
