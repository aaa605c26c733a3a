#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/board_line.h"
#include "sim/device_model.h"
#include "sim/fault_plan.h"
#include "sim/line_pacer.h"
#include "sim/port_link.h"
#include "sim/pty_pair.h"

namespace sim {

// What the line does with the bytes the tool sends.
enum class Echo {
    Off,        // only the device's replies come back
    AndDevice,  // every byte comes back as it arrives, before the device's reply to it
    Only,       // every byte comes back and no device answers: a loopback plug
};

struct DeviceOptions {
    bool paced = false;  // 115200 8E1 timing in both directions
    // Per program block written (a refused one is answered at once): its
    // acknowledgement starts on the line this long after the block's last byte
    // arrived, or after the device finished what came before.
    std::chrono::microseconds flash_write_time{0};
    Echo echo = Echo::Off;
    Bytes initial_flash;  // the flash's content from FLASH_BASE at start; the rest is erased
    FaultOptions faults;
    BoardLine line;  // boards: 0 is the one device of old that never leaves
};

// The device at the far end of a pty, serving on a background thread from
// construction until stop() or destruction. Requests are answered in the order
// they arrive, one at a time: while a reply is held back, later input waits.
class SimulatedDevice {
public:
    // Throws std::system_error when no pty can be had.
    explicit SimulatedDevice(const DeviceOptions& options = {});
    ~SimulatedDevice();
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    // The tty the tool opens.
    const std::string& slave_path() const { return slave_path_; }
    // Makes `link_path` a symbolic link to the slave until the device stops.
    void link(const std::string& link_path);
    // Links the slave as comN in a port folder; returns the link's path.
    std::string link_as_port(const std::string& folder, int number);

    // Ends serving, closes the pty and removes the links. Stats and flash stay readable.
    void stop();

    DeviceStats stats() const;
    Bytes written_flash() const;
    bool flash_matches(const Bytes& image) const;
    // Whether the device died as asked (die_after_blocks) and hung up the line.
    bool hung_up() const;

    // Waits until the condition holds on the stats, for at most `timeout`.
    bool wait_until(const std::function<bool(const DeviceStats&)>& condition,
                    std::chrono::milliseconds timeout) const;
    bool wait_for_hang_up(std::chrono::milliseconds timeout) const;

    // On a line of boards: every board that has come so far, those that left
    // and the one on the line (last, when there is one).
    std::vector<BoardRecord> boards() const;
    // Waits until `count` boards have left the line, for at most `timeout`.
    bool wait_for_boards_gone(size_t count, std::chrono::milliseconds timeout) const;

private:
    struct PendingRequest {
        Request request;
        TimePoint arrival;
    };

    void serve();
    void power_on(TimePoint at);
    void hear(TimePoint now);
    void take_bytes(const uint8_t* bytes, size_t count, TimePoint read_at);
    void answer_ready_requests(TimePoint now);
    void send_reply(const PlannedReply& planned, TimePoint start);
    void send(const Bytes& bytes, TimePoint earliest);
    void write_due(TimePoint now);
    void acknowledge_while_stalled(TimePoint now);
    std::optional<TimePoint> next_deadline() const;
    void hang_up();
    void take_board_off(TimePoint now);
    void put_next_board_on(TimePoint at);

    const DeviceOptions options_;
    PtyPair pty_;
    const std::string slave_path_;
    std::vector<std::unique_ptr<PortLink>> links_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    DeviceModel model_;     // guarded by mutex_
    bool hung_up_ = false;  // guarded by mutex_
    std::vector<BoardRecord> boards_gone_;  // guarded by mutex_
    uint32_t board_ = 1;                    // guarded by mutex_: the board on the line, or the last one
    bool board_present_ = true;             // guarded by mutex_

    // Owned by the serving thread.
    FaultPlan faults_;
    LinePacer pacer_;
    std::deque<PendingRequest> pending_;
    std::deque<TimedWrite> writes_;
    size_t head_bytes_written_ = 0;  // the pty may take the first write in parts
    bool output_blocked_ = false;
    TimePoint busy_until_{};
    bool powered_on_ = false;
    std::optional<TimePoint> power_on_at_;  // set by the first byte heard
    std::optional<TimePoint> hang_up_at_;  // set once the device has answered its last block
    // Set once the device has stopped reading: when it next acknowledges again.
    std::optional<TimePoint> stalled_ack_at_;
    Bytes stalled_ack_;
    // On a line of boards: when the board leaves (once its last reply is out),
    // whether it was reset, and when the next one answers.
    std::optional<TimePoint> leaves_at_;
    bool board_reset_ = false;
    std::optional<TimePoint> next_board_at_;

    int stop_event_ = -1;
    std::thread thread_;
};

}  // namespace sim
