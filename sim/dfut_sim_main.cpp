// dfut-sim: the simulated device as a program, for trying the tool by hand and
// for tests that run it as a separate process.
#include <signal.h>

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "common/version.h"
#include "protocol/crc16_modbus.h"
#include "sim/sim_command_line.h"
#include "sim/simulated_device.h"

namespace {

// Until SIGINT or SIGTERM, or until the device has died as asked.
void serve_until_stopped(const sim::SimulatedDevice& device, const sigset_t& stop_signals) {
    // sigtimedwait returns the signal number once SIGINT or SIGTERM is pending and -1 when the 100
    // ms pass, so the loop wakes ten times a second to see whether the device has hung up by
    // itself, as --die-after-blocks asks.
    const timespec poll_interval{0, 100'000'000};
    while (sigtimedwait(&stop_signals, nullptr, &poll_interval) < 0) {
        if (device.hung_up()) return;
    }
}

void print_summary(const sim::DeviceStats& stats, const sim::Bytes& written, bool hung_up) {
    std::printf("frames: %" PRIu64 "\n", stats.frames);
    std::printf("probes: %" PRIu64 "\n", stats.probes);
    std::printf("blocks: %" PRIu64 "\n", stats.blocks);
    std::printf("resends: %" PRIu64 "\n", stats.resends);
    std::printf("out of order: %" PRIu64 "\n", stats.out_of_order);
    std::printf("verifies: %" PRIu64 "\n", stats.verifies);
    std::printf("resets: %" PRIu64 "\n", stats.resets);
    std::printf("out of range: %" PRIu64 "\n", stats.out_of_range);
    std::printf("garbage bytes: %" PRIu64 "\n", stats.garbage_bytes);
    std::printf("unheard bytes: %" PRIu64 "\n", stats.unheard_bytes);
    std::printf("refused: %" PRIu64 "\n", stats.refused);
    std::printf("echoed bytes: %" PRIu64 "\n", stats.echoed_bytes);
    std::printf("replies sent twice: %" PRIu64 "\n", stats.replies_sent_twice);
    // The count is divided by 1000 and printed with three decimals, so a count of 10500 prints as
    // 10.500 ms.
    std::printf("flash write time: %.3f ms\n", static_cast<double>(stats.flash_write_time.count()) / 1000);
    std::printf("hung up: %s\n", hung_up ? "yes" : "no");
    // The CRC covers the whole image written from FLASH_BASE, so it can be compared with a
    // reported line of the same length below.
    std::printf("written: %zu bytes from 0x%08x, CRC 0x%04x\n", written.size(), sim::FLASH_BASE,
                crc16_modbus(written.data(), static_cast<int32_t>(written.size())));
    for (const sim::ReportedCrc& region : stats.reported_crcs) {
        std::printf("reported: %" PRIu32 " bytes from 0x%08" PRIx32 ", CRC 0x%04x\n", region.length, region.address,
                    region.crc);
    }
    // Flushed so a parent reading through a pipe gets the summary at once, not when the buffer
    // happens to fill.
    std::fflush(stdout);
}

void print_board_summary(const std::vector<sim::BoardRecord>& boards) {
    std::printf("boards: %zu\n", boards.size());
    for (const sim::BoardRecord& board : boards) {
        // A board that answered its reset shows as reset even if it was also taken off; only a
        // board with neither is still on the line.
        const char* left = board.stats.resets > 0 ? "reset" : board.taken_off ? "taken off" : "on the line";
        std::printf("board %" PRIu32 ": probes %" PRIu64 ", blocks %" PRIu64 ", refused %" PRIu64 ", verifies %" PRIu64
                    ", written %zu bytes, CRC 0x%04x, %s\n",
                    board.number, board.stats.probes, board.stats.blocks, board.stats.refused, board.stats.verifies,
                    board.written.size(),
                    crc16_modbus(board.written.data(), static_cast<int32_t>(board.written.size())), left);
    }
    std::fflush(stdout);
}

// The whole file, or nothing when it cannot be read (errno tells why).
std::optional<sim::Bytes> load_flash(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    sim::Bytes content;
    uint8_t buffer[65536];
    size_t count;
    // fread returns 0 both at end of file and on an error, so ferror below tells the two apart.
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        content.insert(content.end(), buffer, buffer + count);
    }
    bool read = !std::ferror(file);
    std::fclose(file);
    if (!read) return std::nullopt;
    return content;
}

bool save_flash(const std::string& path, const sim::Bytes& written) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    // Buffered bytes may fail to reach the file only when it is closed, so success needs both a
    // full fwrite and a clean fclose; the file is closed even after a short write.
    bool saved = std::fwrite(written.data(), 1, written.size(), file) == written.size();
    return std::fclose(file) == 0 && saved;
}

}  // namespace

int main(int argc, char** argv) {
    sim::SimCommandLine line;
    try {
        line = sim::parse_sim_command_line(argc - 1, argv + 1);
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "dfut-sim: %s\nTry 'dfut-sim --help'.\n", error.what());
        return 2;
    }
    // --help is checked before --version, so with both only the usage is printed; neither creates
    // a device.
    if (line.help) {
        std::fputs(sim::kSimUsage, stdout);
        return 0;
    }
    if (line.version) {
        std::printf("dfut-sim %s\n", DFUT_VERSION);
        return 0;
    }

    if (!line.flash_in.empty()) {
        std::optional<sim::Bytes> content = load_flash(line.flash_in);
        if (!content) {
            // perror reports the errno left by the failed open or read; the run ends with status 1
            // before any device exists.
            std::perror(("dfut-sim: " + line.flash_in).c_str());
            return 1;
        }
        line.device.initial_flash = std::move(*content);
    }

    // Blocked before the serving thread starts, so that only sigtimedwait takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // While these signals are blocked their default action, ending the process, cannot happen, so
    // the device is stopped and the summary and --flash-out files are still written after a stop.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        sim::SimulatedDevice device(line.device);
        if (!line.link_path.empty()) device.link(line.link_path);
        // The terminal's path is the first line of output, flushed at once so a caller waiting for
        // it can open the terminal while the device serves.
        std::printf("%s\n", device.slave_path().c_str());
        std::fflush(stdout);

        serve_until_stopped(device, stop_signals);
        device.stop();
        // With --boards only the per-board summary is printed and each board's flash saved; the
        // single-device summary below is skipped.
        if (line.device.line.boards > 0) {
            std::vector<sim::BoardRecord> boards = device.boards();
            print_board_summary(boards);
            for (const sim::BoardRecord& board : boards) {
                // With --flash-out img.bin, board 2 is saved to img.bin.2; the path is built even
                // without --flash-out but then goes unused.
                std::string path = line.flash_out + "." + std::to_string(board.number);
                // The first file that cannot be saved ends the run with status 1 and leaves later
                // boards unsaved.
                if (!line.flash_out.empty() && !save_flash(path, board.written)) {
                    std::perror(("dfut-sim: " + path).c_str());
                    return 1;
                }
            }
            return 0;
        }
        sim::Bytes written = device.written_flash();
        print_summary(device.stats(), written, device.hung_up());
        if (!line.flash_out.empty() && !save_flash(line.flash_out, written)) {
            std::perror(("dfut-sim: " + line.flash_out).c_str());
            return 1;
        }
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "dfut-sim: %s\n", error.what());
        return 1;
    } catch (const std::invalid_argument& error) {
        // Any std::invalid_argument from this block is reported against the --flash-in file and
        // ends the run with status 2, as a bad option does.
        std::fprintf(stderr, "dfut-sim: --flash-in %s: %s\n", line.flash_in.c_str(), error.what());
        return 2;
    }
    return 0;
}
