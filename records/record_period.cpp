#include "records/record_period.h"

#include <cmath>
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

bool parse_period_bound(const std::string& text, bool until, std::string& bound, std::string& error) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 0;
    char rest = 0;
    const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &year, &month, &day, &separator,
                                   &hour, &minute, &second, &rest);
    const bool day_only = fields == 3 && text.size() == 10;
    const bool with_time = (fields == 6 || fields == 7) && (separator == 'T' || separator == ' ');
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    const time_t moment = timegm(&parts);
    // timegm moves 2026-02-30 on to March: a date that moved was no date.
    const bool real = month >= 1 && month <= 12 && parts.tm_mday == day && parts.tm_mon == month - 1 &&
                      hour < 24 && minute < 60 && second < 60;
    if (!(day_only || with_time) || !real) {
        error = "'" + text + "' is no date; give one as 2026-12-13 or 2026-12-13T08:30 (UTC)";
        return false;
    }
    bound = formatted(day_only && until ? moment + 24 * 3600 : moment, 0);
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
