/*
 * Redraws one line after a carriage return whenever the job's state or offset changes. Before
 * programming it shows a waiting message. While programming it shows block, per cent, rate and
 * time left, timed from the first programming tick. Afterwards it shows the CRC check or the
 * verification.
 */
#include "cli/output/progress_line.h"

#include <cstring>

#include "platform/microsecond_clock.h"

void ProgressLine::update(const UpdateJob& job) {
    if (job.state == shown_state_ && job.offset == shown_offset_) {
        return;
    }
    shown_state_ = job.state;
    shown_offset_ = job.offset;

    const int32_t blocks = blocks_for(job.image_size);
    // The clock starts at the first tick seen in Programming, so time spent waiting for the device
    // does not lower the rate.
    if (job.state == Programming && !programming_seen_) {
        programming_seen_ = true;
        programming_start_us_ = monotonic_microseconds();
    }

    char text[128];
    if (job.state < Programming) {
        std::snprintf(text, sizeof text, "waiting for the device...");
    } else if (job.state == Programming) {
        const int64_t programming_us = monotonic_microseconds() - programming_start_us_;
        const double seconds = static_cast<double>(programming_us) / 1e6;
        // Rate and time left stay 0 until time has passed; e.g. 40960 bytes in 4 s gives 10240
        // bytes/s, and 61440 bytes still to send gives 6 s left.
        const double rate = seconds > 0 ? job.offset / seconds : 0;
        const double left = rate > 0 ? (job.image_size - job.offset) / rate : 0;
        std::snprintf(text, sizeof text, "block %d of %d, %3d%%, %6.0f bytes/s, %3.0f s left",
                      block_number_at(job.offset), blocks,
                      job.image_size > 0 ? static_cast<int>(100LL * job.offset / job.image_size) : 0, rate, left);
    } else if (!image_written(job)) {
        std::snprintf(text, sizeof text, "%s", job.state == Failed ? "the device holds another image"
                                                                   : "comparing the device's CRC with the image's");
    } else {
        const bool resetting = job.plan.after_match == AfterMatch::RESET;
        std::snprintf(text, sizeof text, "block %d of %d, 100%%, %s", blocks, blocks,
                      job.state == Failed ? "verification failed" : resetting ? "verifying and resetting" : "verifying");
    }
    // Spaces, not an erase-line escape, wipe what is left of a longer line
    // before: a Windows console prints escapes as they are unless told not to.
    const int width = static_cast<int>(std::strlen(text));
    // %*s pads with as many spaces as the last line was longer, e.g. 12 after a 52-character line
    // followed by a 40-character one.
    std::fprintf(out_, "\r%s%*s", text, shown_width_ > width ? shown_width_ - width : 0, "");
    shown_width_ = width;
    std::fflush(out_);
    // finish adds its newline only once something was drawn.
    drawn_ = true;
}

void ProgressLine::finish() {
    if (drawn_) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
}
