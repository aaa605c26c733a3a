#include "records/record_period.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int64_t SECONDS_PER_DAY = 24 * 3600;

// Days from 1970-01-01 to a date of the Gregorian calendar, and back. Worked
// out here in 64 bits rather than with timegm and gmtime_r, whose time_t has
// 32 bits on Debian 12's armhf and ends in January 2038; the records' dates
// reach the year 9999.
int64_t days_from_date(int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

struct Date {
    int64_t year;
    int month;
    int day;
};

Date date_from_days(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t day_of_era = days - era * 146097;
    const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t month_index = (5 * day_of_year + 2) / 153;
    const int day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    const int month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
    return Date{year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::string formatted(int64_t seconds, int milliseconds) {
    const int64_t days = (seconds >= 0 ? seconds : seconds - (SECONDS_PER_DAY - 1)) / SECONDS_PER_DAY;
    const int64_t of_day = seconds - days * SECONDS_PER_DAY;
    const Date date = date_from_days(days);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<long long>(date.year),
                  date.month, date.day, static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60),
                  static_cast<int>(of_day % 60), milliseconds);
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
bool read_moment(const std::string& text, int64_t& moment, int64_t& length) {
    size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, at, 4, year) || !literal(text, at, "-") || !digits(text, at, 2, month) ||
        !literal(text, at, "-") || !digits(text, at, 2, day)) {
        return false;
    }
    length = SECONDS_PER_DAY;
    int64_t offset = 0;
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
    // A day the month has not (2026-02-30) comes back as another date.
    const int64_t days = days_from_date(year, month, day);
    const Date back = date_from_days(days);
    if (month < 1 || month > 12 || back.month != month || back.day != day || hour >= 24 || minute >= 60 ||
        second >= 60) {
        return false;
    }
    moment = days * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second - offset;
    return true;
}

// The first moment of the year 10000, which the stored form cannot show.
constexpr int64_t YEAR_10000 = 253402300800;

}  // namespace

bool parse_period_bound(const std::string& text, bool until, std::string& bound, std::string& error) {
    int64_t moment = 0;
    int64_t length = 0;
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
    int64_t seconds = static_cast<int64_t>(whole);
    if (milliseconds == 1000) {
        ++seconds;
        milliseconds = 0;
    }
    return formatted(seconds, milliseconds);
}
