#pragma once

#include <string>

#include "station_page/page_server_module.h"

// The page server module's operations, loaded once: from beside the program
// (a build folder), else from the program's private library folder (an
// installed package). Null, with the reason, when it cannot be loaded; the
// module is never unloaded, since servers it started may still run.
const PageServerOperations* load_page_server(std::string& error);
