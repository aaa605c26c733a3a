/*
 * Compact dump that keeps non-ASCII as is and replaces invalid UTF-8.
 */
#include "cli/output/json_text.h"

std::string json_text(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}
