#pragma once

// The adapter behind a serial device, as the port survey knows it: what a
// station's slot line and a record's row name it by.

#include <string>
#include <vector>

#include "platform/port_survey.h"

struct PortAdapter {
    std::string by_id;          // its /dev/serial/by-id/ name, whole; empty when none
    std::string serial_number;  // a USB adapter's serial number; empty when none
};

// The adapter of `device_path` (find_port_device's) in `survey`: empty when
// the survey does not know it (a pseudo-terminal, Windows, an adapter pulled
// out).
PortAdapter adapter_of(const std::string& device_path, const std::vector<SurveyedPort>& survey);

// Its shortest name: the USB serial number, else the by-id name without its
// folder; empty when unknown.
std::string adapter_name(const PortAdapter& adapter);
