#pragma once

#include <string>

#include "station_page/serve_address.h"

// A listening TCP socket at `address`, non-blocking and closed on exec, with
// the port it listens on in `port` (the free one taken for port 0); or -1
// and the reason in words in `error`: a host that does not resolve, an
// address that is not this machine's, a port another program holds.
int listen_at(const ServeAddress& address, int& port, std::string& error);
