#pragma once

#include <string_view>
#include <vector>

// The page's files, built into the program from station_page/page/: the
// page works on a line without internet and needs nothing beside the program.
struct PageAsset {
    const char* path;          // as requested: "/", "/page.css", "/page.js"
    const char* content_type;
    std::string_view body;
};

const std::vector<PageAsset>& page_assets();
