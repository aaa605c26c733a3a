#pragma once

#include <string>
#include <vector>

enum class AddressFamily { IPV4, IPV6 };

// This machine's addresses of one family, as text, each once: where a person
// on the network opens the station's page. Loopback and IPv6 link-local ones
// are left out (a browser cannot open those without a zone).
std::vector<std::string> machine_addresses(AddressFamily family);
