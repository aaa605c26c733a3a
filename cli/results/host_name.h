#pragma once

#include <string>

// This machine's name, as the station's rows and page name it; empty when the
// system does not say.
std::string host_name();
