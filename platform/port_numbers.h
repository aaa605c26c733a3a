#pragma once

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// Serial ports are \\.\com1 to \\.\com998: the window tries each at start-up,
// and dfut-cli --list looks at the same numbers on every system.
constexpr int HIGHEST_PORT_NUMBER = 998;

// Where Windows keeps its devices: "\\.\" before a device's name.
constexpr std::string_view DEVICE_NAMESPACE = "\\\\.\\";

inline bool in_device_namespace(std::string_view name) {
    return name.substr(0, DEVICE_NAMESPACE.size()) == DEVICE_NAMESPACE;
}

// N of "comN" or "\\.\comN": "com" in any case, then N, all digits, at least
// one. Leading zeros do not count ("com007" is 7); a number of more than nine
// digits is far beyond every port and reads as the largest unsigned long.
// None for any other text.
inline std::optional<unsigned long> com_number(std::string_view name) {
    constexpr size_t MOST_COUNTED_DIGITS = 9;
    if (in_device_namespace(name)) {
        name.remove_prefix(DEVICE_NAMESPACE.size());
    }
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (name.size() < 4 || lower(name[0]) != 'c' || lower(name[1]) != 'o' || lower(name[2]) != 'm') {
        return std::nullopt;
    }
    std::string_view digits = name.substr(3);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > MOST_COUNTED_DIGITS) {
        return static_cast<unsigned long>(-1);
    }
    unsigned long number = 0;
    for (const char digit : digits) number = number * 10 + static_cast<unsigned long>(digit - '0');
    return number;
}

// Whether N names one of the ports \\.\com1 to \\.\com998.
constexpr bool is_port_number(unsigned long number) {
    return number >= 1 && number <= static_cast<unsigned long>(HIGHEST_PORT_NUMBER);
}

// "\\.\comN", the device name of port N, as printf formats it: the window
// writes it into a fixed buffer, with no allocation.
constexpr char COM_DEVICE_FORMAT[] = "\\\\.\\com%lu";

inline std::string com_device_name(unsigned long number) {
    char name[sizeof COM_DEVICE_FORMAT + 20];
    std::snprintf(name, sizeof name, COM_DEVICE_FORMAT, number);
    return name;
}
