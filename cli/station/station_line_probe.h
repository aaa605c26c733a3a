#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/port_run/port_job.h"
#include "job/update_run.h"

// A slot's look at its line between boards: queries, and nothing else, so
// that a board on the line is never written or reset by the look. The probe
// is the run's own link probe; a device in its update mode answers it, a
// board that runs its image or has been taken off does not. The identity
// query is --verify-only's: the CRC the board's flash holds over the image's
// length, which tells a board just updated (or one already current) from
// one that is not; the probe is a PortJob of its own.

// Opens `path` for probing: STARTED, or, with the port closed, why not (the
// system's error of a port not opened is left in GetLastError).
RunStart open_line_probe(PortJob& probe, const std::string& path);

// Sends one probe and waits at most `wait_ms` for the answer: whether the
// line answered (a refusal is an answer too).
bool probe_answered(PortJob& probe, uint32_t wait_ms);

// What a board answered to the identity query.
struct FlashIdentity {
    bool answered = false;
    std::optional<uint16_t> crc;  // none when the answer carried no CRC (a refusal, a short reply)
};

// Asks the board for the CRC of `length` bytes of its flash from the flash
// base and waits at most `wait_ms` for the answer.
FlashIdentity ask_flash_identity(PortJob& probe, uint32_t length, uint32_t wait_ms);

void close_line_probe(PortJob& probe);
