#include "station_page/page_server_library.h"

// The server is part of dfut-cli.exe: its operations are at hand.
const PageServerOperations* load_page_server(std::string&) {
    static const PageServerOperations operations{start_page_server, page_server_port};
    return &operations;
}
