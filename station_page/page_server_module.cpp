#include "station_page/page_server_module.h"

// The module is built with hidden symbols: this table is all it shows.
extern "C" __attribute__((visibility("default"))) const PageServerOperations* dfut_page_server_operations() {
    static const PageServerOperations operations{start_page_server, page_server_port};
    return &operations;
}
