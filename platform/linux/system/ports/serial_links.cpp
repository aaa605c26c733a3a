/*
 * Maps each character device that a link in the folder leads to onto that link's path, since stat
 * follows every link to the device it reaches.
 */
#include "platform/linux/system/ports/serial_links.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

std::map<dev_t, std::string> serial_links_by_device(const std::string& folder) {
    std::map<dev_t, std::string> links;
    DIR* entries = opendir(folder.c_str());
    if (entries == nullptr) {
        return links;  // no such devices plugged in
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(entries)) {
        // Skips '.', '..' and hidden entries.
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(entries);
    // Sorting first makes the link earliest by name win, because emplace never replaces a key that
    // is already present.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat device;
        if (stat(path.c_str(), &device) == 0 && S_ISCHR(device.st_mode)) {
            links.emplace(device.st_rdev, path);
        }
    }
    return links;
}
