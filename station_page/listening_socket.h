#pragma once

#include <string>

#include "station_page/serve_address.h"
#include "station_page/server_socket.h"

// A listening TCP socket at `address`, non-blocking and not inherited, with
// the port it listens on in `port` (the free one taken for port 0); or
// NO_SERVER_SOCKET and the reason in words in `error`: a host that does not
// resolve, an address that is not this machine's, a port another program holds.
ServerSocket listen_at(const ServeAddress& address, int& port, std::string& error);
