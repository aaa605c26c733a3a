// The port object of dfut_platform::set_port_script (test_hooks.h): a port with
// no device behind it, driven by a script.
#pragma once

#include "platform/linux/system/serial/port_object.h"

// The scripted port when a script is set and `name` is its name; nullptr
// otherwise.
PortObject* open_scripted_port(const char* name);
