// Who may open a device file that this user may not.
#pragma once

#include <sys/stat.h>

#include "platform/port_survey.h"

// The group that owns `device`, and whether its members may read and write it.
PortPermission device_permission(const struct stat& device);
