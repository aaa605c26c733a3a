#pragma once

// One JSON object as one line of text, for programs that read dfut-cli's
// lines (--json, --list --json, --records --json).

#include <string>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

// Names and messages may hold bytes that are no UTF-8 (a file name, a
// device's strings): replaced, never a broken line. Without the newline.
std::string json_text(const Json& json);
