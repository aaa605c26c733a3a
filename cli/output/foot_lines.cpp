/*
 * Keeps a block of lines at the bottom of a terminal on standard error. lift_foot moves the cursor
 * up over the lines drawn last, say_above_foot writes a message over the first of them, and
 * draw_foot draws the block again beneath it. draw_foot also records how many lines it drew, for
 * the next lift.
 */
#include "cli/output/foot_lines.h"

#include <algorithm>
#include <cstdio>

#include "cli/output/printable_text.h"
#include "platform/terminal_check.h"

bool foot_fits_standard_error() { return is_terminal(stderr) && allow_cursor_moves(stderr); }

void lift_foot(FootLines& foot) {
    if (foot.redraw && foot.drawn > 0) {
        // ESC [ n A moves the cursor up n lines.
        std::fprintf(stderr, "\033[%dA", foot.drawn);
    }
}

void say_above_foot(const FootLines& foot, const std::string& text) {
    std::fprintf(stderr, foot.redraw ? "\rdfut-cli: %s\033[K\n" : "dfut-cli: %s\n", printable(text).c_str());
}

void draw_foot(FootLines& foot, const std::vector<std::string>& lines, std::string last, const char* what) {
    if (foot.redraw) {
        // Lines beyond the terminal's height could not be reached again.
        const int rows = terminal_rows(stderr);
        // Two rows stay free, e.g. 30 rows show at most 28 lines; an unknown height of 2 or less
        // shows them all.
        const size_t shown = rows > 2 ? std::min(lines.size(), static_cast<size_t>(rows - 2)) : lines.size();
        for (size_t i = 0; i < shown; ++i) {
            std::fprintf(stderr, "\r%s\033[K\n", printable(lines[i]).c_str());
        }
        if (shown < lines.size()) {
            last += " (" + std::to_string(lines.size() - shown) + " more " + what + " not shown)";
        }
        std::fprintf(stderr, "\r%s\033[K\n", last.c_str());
        // The totals line counts too, so the next lift climbs over it as well.
        foot.drawn = static_cast<int>(shown) + 1;
    }
    std::fflush(stderr);
}
