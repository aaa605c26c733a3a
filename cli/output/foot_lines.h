#pragma once

// Lines kept at the foot of a terminal and drawn again in place (a
// station's slots, a campaign worker's lines, and their totals), with what
// is said meanwhile put above them, each line once. Elsewhere only what is
// said goes out.

#include <string>
#include <vector>

struct FootLines {
    bool redraw = false;  // standard error is a terminal that takes cursor moves
    int drawn = 0;        // lines drawn the last time
};

// Whether standard error takes a foot drawn again in place.
bool foot_fits_standard_error();

// Back to the first line drawn the last time, to write over it.
void lift_foot(FootLines& foot);

// "dfut-cli: TEXT" on standard error, above the foot.
void say_above_foot(const FootLines& foot, const std::string& text);

// Draws `lines` and then `last` (the totals) again, as many lines as the
// terminal's height lets reach again (`last` then says how many more
// `what` are not shown), and flushes standard error. Without a redraw it
// only flushes.
void draw_foot(FootLines& foot, const std::vector<std::string>& lines, std::string last, const char* what);
