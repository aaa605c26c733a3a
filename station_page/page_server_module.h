#pragma once

#include <memory>
#include <string>

#include "station_page/page_server.h"

// The page's HTTP server is a module of its own, loaded only by a station that
// serves its page: no other run of dfut-cli maps code that answers the network.
struct PageServerOperations {
    std::shared_ptr<PageServer> (*start)(PublishedStatus& status, const PageServerSettings& settings,
                                         std::string& error);
    int (*port)(const PageServer& server);
};

// The module's one entry point, found by name.
#define DFUT_PAGE_SERVER_ENTRY "dfut_page_server_operations"
extern "C" const PageServerOperations* dfut_page_server_operations();
