#pragma once

// A port folder, as DFUT_COMPORTS names one: a new folder in /tmp whose
// entries comN lead to serial devices. Open to every user, so that a program
// run as the user nobody finds its ports there. Removed with everything in it
// when the object goes.

#include <string>

class PortFolder {
public:
    // Throws std::runtime_error when no folder can be made.
    PortFolder();
    // Also gives DFUT_COMPORTS back if this folder was made this process's.
    ~PortFolder();
    PortFolder(const PortFolder&) = delete;
    PortFolder& operator=(const PortFolder&) = delete;

    // The folder's canonical path (no symbolic link on the way).
    const std::string& path() const { return path_; }
    // The entry of port N.
    std::string entry(int number) const;
    // Makes the entry of port N a symbolic link to `target`; throws
    // std::runtime_error when it cannot.
    void link(int number, const std::string& target) const;
    // Makes this the port folder of this process (DFUT_COMPORTS), so that its
    // own opens of "\\.\comN" find the ports of the folder.
    void use_in_this_process();

private:
    std::string path_;
    bool in_use_ = false;
};
