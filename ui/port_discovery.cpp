#include "ui/port_discovery.h"

#include <cstdio>

PortEntry PortTable[PORT_TABLE_SLOTS];

void probe_ports(HWND port_list) {
    int slot = 0;
    for (int number = 1; number <= HIGHEST_PORT_NUMBER; ++number) {
        PortEntry& entry = PortTable[slot];
        std::snprintf(entry.path, sizeof entry.path, COM_DEVICE_FORMAT, static_cast<unsigned long>(number));
        // Present means: it can be opened for reading right now. On Linux the
        // platform layer gives fopen the Windows meaning of "\\.\comN": it opens
        // only the terminal that the name stands for, and only when no other
        // program holds it.
        FILE* port = std::fopen(entry.path, "r");
        if (port == nullptr) {
            continue;  // the next number's path overwrites this slot's
        }
        std::fclose(port);
        SendMessageA(port_list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.path));
        entry.number = number;
        ++slot;
    }
    SendMessageA(port_list, CB_SETCURSEL, 0, 0);
}

const char* chosen_port_path(HWND port_list) {
    const LRESULT position = SendMessageA(port_list, CB_GETCURSEL, 0, 0);
    // Only positions that a probe filled name a port.
    if (position < 0 || position >= HIGHEST_PORT_NUMBER) {
        return nullptr;
    }
    return PortTable[position].path;
}
