#include "records/record_period.h"

#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>

namespace {

std::string formatted(time_t seconds, int milliseconds) {
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, milliseconds);
    return text;
}

}  // namespace

namespace {

// Reads exactly `count` digits at `at`, moving on past them.
bool digits(const std::string& text, size_t& at, size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    at += count;
    return true;
}

bool literal(const std::string& text, size_t& at, const char* choices) {
    if (at >= text.size() || std::strchr(choices, text[at]) == nullptr) return false;
    ++at;
    return true;
}

// The moment `text` names, in seconds since 1970 UTC, and how long the
// moment it names lasts (a day, a minute, a second). False for anything but
// the forms below.
bool read_moment(const std::string& text, time_t& moment, time_t& length) {
    size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, at, 4, year) || !literal(text, at, "-") || !digits(text, at, 2, month) ||
        !literal(text, at, "-") || !digits(text, at, 2, day)) {
        return false;
    }
    length = 24 * 3600;
    time_t offset = 0;
    if (at < text.size()) {
        if (!literal(text, at, "T ") || !digits(text, at, 2, hour) || !literal(text, at, ":") ||
            !digits(text, at, 2, minute)) {
            return false;
        }
        length = 60;
        if (at < text.size() && text[at] == ':') {
            if (!literal(text, at, ":") || !digits(text, at, 2, second)) return false;
            length = 1;
        }
        if (at < text.size() && text[at] == 'Z') {
            ++at;
        } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            const int sign = text[at++] == '+' ? 1 : -1;
            int offset_hours = 0, offset_minutes = 0;
            if (!digits(text, at, 2, offset_hours) || !literal(text, at, ":") ||
                !digits(text, at, 2, offset_minutes) || offset_hours > 14 || offset_minutes > 59) {
                return false;
            }
            offset = sign * (offset_hours * 3600 + offset_minutes * 60);
        }
    }
    if (at != text.size()) return false;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    moment = timegm(&parts) - offset;
    // timegm moves 2026-02-30 on to March: a date that moved was no date.
    return month >= 1 && month <= 12 && parts.tm_mday == day && parts.tm_mon == month - 1 && hour < 24 &&
           minute < 60 && second < 60;
}

// The first moment of the year 10000, which the stored form cannot show.
constexpr time_t YEAR_10000 = 253402300800;

}  // namespace

bool parse_period_bound(const std::string& text, bool until, std::string& bound, std::string& error) {
    time_t moment = 0;
    time_t length = 0;
    if (!read_moment(text, moment, length)) {
        error = "'" + text +
                "' is no date; give one as 2026-12-13, 2026-12-13T08:30 or 2026-12-13T08:30:15 (UTC, or with an "
                "offset: 2026-12-13T08:30+05:00)";
        return false;
    }
    // --until takes in the whole day, minute or second it names.
    if (until) moment += length;
    // Past the year 9999 nothing is recorded: no bound at all.
    bound = until && moment >= YEAR_10000 ? "" : formatted(moment, 0);
    return true;
}

std::string utc_timestamp(double seconds_since_epoch) {
    const double whole = std::floor(seconds_since_epoch);
    int milliseconds = static_cast<int>(std::lround((seconds_since_epoch - whole) * 1000));
    time_t seconds = static_cast<time_t>(whole);
    if (milliseconds == 1000) {
        ++seconds;
        milliseconds = 0;
    }
    return formatted(seconds, milliseconds);
}
