/*
 * Builds the one result line for a run from its outcome, the job's state and the run's context.
 * Each outcome has its own wording, placed by where the job stood: before linking, at a block, at
 * the CRC check or at the reset. Every line except an interruption's ends with what resends cost.
 * A network port is told apart by its address, so a line that went away can name the server and
 * what it said.
 */
#include "cli/port_run/run_report.h"

#include <cstdarg>
#include <cstdio>

#include "network/network_address.h"
#include "protocol/device_facts.h"
#include "protocol/frames.h"

namespace {

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats printf-style into a fixed 512-byte buffer; vsnprintf cuts longer text to fit, and the
// format attribute lets the compiler check the arguments.
std::string formatted(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The server a network PORT names; none for a local port.
std::optional<NetworkAddress> network_address_of(const std::string& port) {
    // The parse error text is not kept; only the address is returned, when parsing gives one.
    std::string error;
    return names_network_line(port) ? parse_network_address(port, error) : std::nullopt;
}

// "block 12 of 102 (0x8006c00)": the block in flight and its device address.
std::string block_in_flight(const UpdateJob& job) {
    // The block number and the address both come from job.offset: the number through
    // block_number_at, the address as flash_base plus the offset.
    return formatted("block %d of %d (%#x)", block_number_at(job.offset), blocks_for(job.image_size),
                     job.flash_base + static_cast<uint32_t>(job.offset));
}

// Where a linked run stood.
std::string linked_position(const UpdateJob& job) {
    // Any state past Programming other than Verifying is reported as at the reset.
    if (job.state == Programming) {
        return "at " + block_in_flight(job);
    }
    if (job.state == Verifying) {
        // Whether any blocks were written tells a check-first run that is still before writing
        // from the check that follows programming.
        return image_written(job) ? "at the CRC check, after all blocks" : "at the CRC check, before any block";
    }
    return "at the reset, after the CRC check";
}

std::string position(const UpdateJob& job) {
    // The states ordered before Programming mean the device has not answered yet.
    return job.state < Programming ? "before the device answered" : linked_position(job);
}

// The request that a device refused, as the run calls it.
std::string refused_request(const UpdateJob& job, const std::string& port) {
    switch (job.state) {
    case Programming:
        return block_in_flight(job);
    case Verifying:
        return "the CRC check";
    case Resetting:
        return "the reset";
    default:
        // Every state not listed, such as the linking ones, is named by the probe on the port.
        return "the link probe on " + port;
    }
}

std::string how_left(const UpdateJob& job) {
    // Read from the plan, so it tells what the run was told to do once the CRCs matched.
    return job.plan.after_match == AfterMatch::RESET ? "device reset" : "device left in its update mode";
}

// A run whose device's CRC matched the image's, with or without writing first.
std::string describe_completion(const UpdateJob& job, const RunContext& context) {
    const char* port = context.port.c_str();
    const FlashImage& image = *context.image;
    // Nothing written means the check found the image already there; " already, nothing written"
    // is added only when the plan checked first.
    if (!image_written(job)) {
        return formatted("device on %s holds %s (CRC 0x%04x)%s; %s", port, image.name.c_str(), image.crc,
                         job.plan.after_link == AfterLink::CHECK_FIRST ? " already, nothing written" : "",
                         how_left(job).c_str());
    }
    // The seconds are the whole run's, with linking and checking included, not the sending alone.
    return formatted("updated the device on %s%s: %d bytes sent in %.1f s, CRC 0x%04x verified, %s", port,
                     job.plan.after_link == AfterLink::CHECK_FIRST ? ", which held another image" : "",
                     job.image_size, context.seconds, image.crc, how_left(job).c_str());
}

std::string refusal(const UpdateJob& job, const RunContext& context) {
    // The exception code kept by the reply gathering is printed as two hex digits beside its
    // meaning.
    const uint8_t code = context.replies->refusal_code;
    return formatted("the device refused %s %d times, with exception %02x (%s); check that it takes this update",
                     refused_request(job, context.port).c_str(), REFUSALS_TO_GIVE_UP, code,
                     exception_meaning(code));
}

std::string no_link(const RunContext& context) {
    // The most specific cause is told first: a line that only echoes, then bytes that were not
    // answers, then plain silence.
    if (line_only_echoes(*context.replies)) {
        return formatted("no answer from the device on %s within %g s: the line returns what is sent and nothing "
                         "else answers (an RS-485 adapter with no device, or a loopback); is the device connected "
                         "and powered up?",
                         context.port.c_str(), context.limits.link_s);
    }
    const int64_t heard = context.replies->gathering.bytes_heard;
    if (heard > 0) {
        return formatted("no answer from the device on %s within %g s: %lld bytes came, none of them an answer "
                         "(another device, speed or protocol on the line, or noise); is this the device's port?",
                         context.port.c_str(), context.limits.link_s, static_cast<long long>(heard));
    }
    return formatted("no answer from the device on %s within %g s; is it connected and powered up?",
                     context.port.c_str(), context.limits.link_s);
}

// "; 2 requests sent again (1 no reply in time, 1 refused)", or nothing.
std::string resend_cost(const Resends& resends) {
    // With no resends the suffix is empty, so the line ends with its outcome's words.
    const int32_t total = resends_total(resends);
    if (total == 0) {
        return "";
    }
    std::string reasons;
    // Each reason whose count is above zero is joined with ", ". For example, no_reply 1, refused
    // 0 and unreadable 2, with a total of 3, give "; 3 requests sent again (1 no reply in time, 2
    // reply unreadable)".
    const auto add = [&reasons](int count, const char* why) {
        if (count > 0) {
            reasons += (reasons.empty() ? "" : ", ") + std::to_string(count) + " " + why;
        }
    };
    add(resends.no_reply, "no reply in time");
    add(resends.refused, "refused");
    add(resends.unreadable, "reply unreadable");
    return formatted("; %d request%s sent again (%s)", total, total == 1 ? "" : "s",
                     reasons.c_str());
}

// The run interrupted by a signal: where it stood, and what the device holds now.
std::string describe_interruption(const UpdateJob& job) {
    switch (job.state) {
    case Programming:
        return formatted("interrupted at %s; the device holds a partial image, run dfut-cli again",
                         block_in_flight(job).c_str());
    case Verifying:
        // A run at the CRC check with nothing written is a check-first run, so the device's image
        // is untouched.
        if (!image_written(job)) {
            return "interrupted at the CRC check; nothing was written to the device";
        }
        return "interrupted at the CRC check; the device holds the whole image, unverified: run dfut-cli again";
    case Resetting:
        return "interrupted at the reset; the device holds the image, verified, but was not told to restart";
    default:
        return "interrupted before the device answered; nothing was written to it";
    }
}

std::string describe_outcome_words(RunOutcome outcome, const UpdateJob& job, const RunContext& context) {
    switch (outcome) {
    case RunOutcome::COMPLETED:
        return describe_completion(job, context);
    case RunOutcome::CRC_FAILED:
        // The device's CRC is read from job.frame. Nothing written means the check made before
        // writing found another image there.
        if (!image_written(job)) {
            return formatted("device on %s holds another image: it reports CRC 0x%04x, %s has 0x%04x; nothing written",
                             context.port.c_str(), device_crc_in_reply(job.frame), context.image->name.c_str(),
                             context.image->crc);
        }
        return formatted("verification failed: the device reports CRC 0x%04x, the image has 0x%04x; "
                         "run dfut-cli again",
                         device_crc_in_reply(job.frame), context.image->crc);
    case RunOutcome::NO_LINK:
        return no_link(context);
    case RunOutcome::STALLED:
        return formatted("the device stopped answering %s; check its cable and power, then run dfut-cli again",
                         linked_position(job).c_str());
    case RunOutcome::TIMED_OUT:
        return formatted("no completed update within %g s; the run stood %s", context.limits.total_s,
                         position(job).c_str());
    case RunOutcome::WENT_AWAY:
        // A network port gets its own wording, and a fault that dfut-cli found itself takes
        // precedence over the server's closing words.
        if (const std::optional<NetworkAddress> address = network_address_of(context.port)) {
            if (!context.line_fault.empty()) {
                return formatted("%s; check what serves %s (ser2net: telnet(rfc2217)), then run dfut-cli again",
                                 context.line_fault.c_str(), host_and_port(*address).c_str());
            }
            // The server's words are quoted only when there were any.
            const std::string saying =
                context.server_words.empty() ? "" : ", the server saying \"" + context.server_words + "\"";
            return formatted("the connection to %s closed %s%s; check the serial device server and the network, "
                             "then run dfut-cli again",
                             host_and_port(*address).c_str(), position(job).c_str(), saying.c_str());
        }
        return formatted("the device went away %s; check the adapter and its cable, then run dfut-cli again",
                         position(job).c_str());
    case RunOutcome::REFUSED:
        return refusal(job, context);
    // Neither outcome has words here: an interruption is told by describe_interruption, and a run
    // that never started by the reason it was refused, so an empty string comes back.
    case RunOutcome::NOT_STARTED:
    case RunOutcome::INTERRUPTED:
        break;
    }
    return "";
}

}  // namespace

std::string describe_outcome(RunOutcome outcome, const UpdateJob& job, const RunContext& context) {
    // An interruption tells what the device holds now, not what it cost.
    if (outcome == RunOutcome::INTERRUPTED) {
        return describe_interruption(job);
    }
    return describe_outcome_words(outcome, job, context) + resend_cost(job.resends);
}
