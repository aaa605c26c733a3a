/*
 * Runs a simulated serial device on a background thread. The thread polls the pty master and a
 * stop eventfd, turns the tool's bytes into requests through the device model, and schedules
 * replies as timed writes that leave the pty when they are due. Each loop turn first acts on every
 * deadline that has passed, then sleeps in ppoll until the earliest remaining one or new input.
 * The model, board records and hung-up flag are shared with callers under mutex_, and changed_ is
 * notified after each change so the wait methods wake. Everything else is touched only by the
 * serving thread.
 */
#include "sim/simulated_device.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace sim {

namespace {

// A dying device's last reply is still on its way; a hang-up would discard
// what the reader has not yet taken from the pty.
constexpr std::chrono::milliseconds HANG_UP_LINGER{500};

// Turns the time left into a ppoll timeout, clamped at zero once the deadline has passed; 1.5 s
// left gives {1, 500000000}.
timespec until(TimePoint deadline, TimePoint now) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(deadline - now, Clock::duration::zero()));
    return timespec{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
}

}  // namespace

// slave_path_ is read from pty_, so pty_ must stay declared before it. The first board's fault
// plan is built for board number 1, and the thread starts last, once every member is ready.
SimulatedDevice::SimulatedDevice(const DeviceOptions& options)
    : options_(options),
      slave_path_(pty_.slave_path()),
      model_(options.initial_flash),
      faults_(board_faults(options.line, 1, options.faults)),
      pacer_(options.paced) {
    // The eventfd is what lets stop() wake the thread out of ppoll; it exists before the thread
    // starts, so serve() never polls an invalid descriptor.
    stop_event_ = eventfd(0, EFD_CLOEXEC);
    if (stop_event_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    thread_ = std::thread(&SimulatedDevice::serve, this);
}

// stop() joins the thread first, so the eventfd is closed only after nothing polls it.
SimulatedDevice::~SimulatedDevice() {
    stop();
    close(stop_event_);
}

void SimulatedDevice::link(const std::string& link_path) {
    links_.push_back(std::make_unique<PortLink>(link_path, slave_path_));
}

// For example, folder "/tmp/ports" and number 3 give "/tmp/ports/com3".
std::string SimulatedDevice::link_as_port(const std::string& folder, int number) {
    std::string path = folder + "/com" + std::to_string(number);
    link(path);
    return path;
}

// Writing 1 makes the eventfd readable, and serve() returns when ppoll reports it. Because of the
// joinable check, the destructor's second call skips the join. The pty and links go only after the
// join, once the thread no longer uses them.
void SimulatedDevice::stop() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        while (write(stop_event_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    pty_.close();
    links_.clear();
}

DeviceStats SimulatedDevice::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return model_.stats();
}

Bytes SimulatedDevice::written_flash() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return model_.written_region();
}

bool SimulatedDevice::flash_matches(const Bytes& image) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return model_.flash_matches(image);
}

bool SimulatedDevice::hung_up() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hung_up_;
}

bool SimulatedDevice::wait_until(const std::function<bool(const DeviceStats&)>& condition,
                                 std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is evaluated under the lock on each notification; false means the timeout
    // passed with the condition still false.
    return changed_.wait_for(lock, timeout, [&] { return condition(model_.stats()); });
}

std::vector<BoardRecord> SimulatedDevice::boards() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<BoardRecord> boards = boards_gone_;
    // Boards that have left come in the order they left, and the board still present is appended
    // last.
    if (board_present_) boards.push_back(BoardRecord{board_, model_.stats(), model_.written_region(), false});
    return boards;
}

bool SimulatedDevice::wait_for_boards_gone(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return boards_gone_.size() >= count; });
}

bool SimulatedDevice::wait_for_hang_up(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return hung_up_; });
}

void SimulatedDevice::serve() {
    // Wake-ups within microseconds of their deadlines keep the wire timing true.
    prctl(PR_SET_TIMERSLACK, 1UL);
    // Unless the line is echo-only, a device with no power-on delay is on at once; otherwise the
    // first byte heard sets when it powers on.
    if (options_.echo != Echo::Only && options_.faults.power_on_delay.count() == 0) power_on(Clock::now());
    for (;;) {
        TimePoint now = Clock::now();
        if (!powered_on_ && power_on_at_ && now >= *power_on_at_) power_on(*power_on_at_);
        // Answering comes before write_due so that a reply due now is written in the same turn.
        answer_ready_requests(now);
        acknowledge_while_stalled(now);
        write_due(now);
        // A board leaves only once every queued write is out, so its last reply reaches the tool.
        if (leaves_at_ && writes_.empty() && now >= *leaves_at_) take_board_off(now);
        if (next_board_at_ && now >= *next_board_at_) put_next_board_on(*next_board_at_);
        // The hang-up likewise waits for the queued writes; serving ends here.
        if (hang_up_at_ && writes_.empty() && now >= *hang_up_at_) {
            hang_up();
            return;
        }

        // A device that has stopped reading leaves the tool's bytes in the pty
        // until it is full, and the tool's writes stall.
        const short input = stalled_ack_at_ ? 0 : POLLIN;
        // POLLOUT is asked for only while output is blocked; otherwise the writable master would
        // wake ppoll at once on every turn.
        pollfd fds[2] = {{pty_.master(), static_cast<short>(input | (output_blocked_ ? POLLOUT : 0)), 0},
                         {stop_event_, POLLIN, 0}};
        std::optional<TimePoint> deadline = next_deadline();
        timespec timeout{};
        if (deadline) timeout = until(*deadline, Clock::now());
        // With no deadline, ppoll waits until input or a stop. Any failure other than EINTR ends
        // serving.
        if (ppoll(fds, 2, deadline ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) return;
        // A stop is acted on before any pending input is read.
        if (fds[1].revents & POLLIN) return;
        if (fds[0].revents & POLLOUT) output_blocked_ = false;
        if (fds[0].revents & POLLIN) hear(Clock::now());
    }
}

// Noise is timed from the scheduled power-on moment, not from when the loop noticed it.
void SimulatedDevice::power_on(TimePoint at) {
    powered_on_ = true;
    Bytes noise = faults_.power_on_noise();
    if (!noise.empty()) send(noise, at);
}

void SimulatedDevice::hear(TimePoint now) {
    uint8_t buffer[4096];
    ssize_t count;
    // Reads until read no longer returns bytes, so a single wake-up takes everything waiting.
    while ((count = read(pty_.master(), buffer, sizeof buffer)) > 0) {
        take_bytes(buffer, static_cast<size_t>(count), now);
    }
    changed_.notify_all();
}

void SimulatedDevice::take_bytes(const uint8_t* bytes, size_t count, TimePoint read_at) {
    std::vector<TimePoint> arrivals(count);
    // Each byte gets its own arrival time from the pacer, so when paced the bytes of one read are
    // spread out as on the wire.
    for (TimePoint& arrival : arrivals) arrival = pacer_.arrival(read_at);
    if (options_.echo != Echo::Off) {
        // The echo is the line's, not the device's: it neither waits for the
        // device nor keeps it busy.
        for (TimedWrite& write : pacer_.echo(bytes, arrivals)) writes_.push_back(std::move(write));
        std::lock_guard<std::mutex> lock(mutex_);
        model_.count_echoed(count);
    }
    if (options_.echo == Echo::Only) return;
    {
        // Between boards nobody listens.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!board_present_) return;
    }

    if (!powered_on_) {
        // Plugged in after the tool started talking: what comes before then is lost.
        if (!power_on_at_) power_on_at_ = read_at + options_.faults.power_on_delay;
        if (read_at < *power_on_at_) {
            std::lock_guard<std::mutex> lock(mutex_);
            model_.count_unheard(count);
            return;
        }
        power_on(*power_on_at_);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < count; ++i) {
        // One byte may complete no request or several; each is tagged with the arrival time of the
        // byte that completed it.
        for (Request& request : model_.receive(bytes[i])) {
            pending_.push_back(PendingRequest{std::move(request), arrivals[i]});
        }
    }
}

void SimulatedDevice::answer_ready_requests(TimePoint now) {
    // Nothing more is answered once a hang-up is set or the board has reset.
    while (!hang_up_at_ && !board_reset_ && !pending_.empty()) {
        // The device answers one request at a time: a request that arrived at 10 ms while busy
        // until 15 ms is ready at 15 ms.
        TimePoint ready = std::max(pending_.front().arrival, busy_until_);
        if (ready > now) return;
        Request request = std::move(pending_.front().request);
        pending_.pop_front();

        const Conduct conduct = faults_.conduct(request.kind);
        // A block refused instead of performed writes no flash and so costs no flash time.
        const bool writes_flash = request.kind == RequestKind::BLOCK && conduct.refusal != Conduct::Refusal::INSTEAD;
        Bytes reply;
        DeviceStats stats;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Stats are copied under the lock so the decisions below need not hold it.
            reply = model_.perform(request, conduct);
            if (writes_flash) model_.count_flash_write(options_.flash_write_time);
            stats = model_.stats();
        }
        changed_.notify_all();

        const uint64_t stop_reading_after = options_.faults.stop_reading_after_blocks;
        if (request.kind == RequestKind::BLOCK && stop_reading_after > 0 && stats.blocks >= stop_reading_after &&
            !stalled_ack_at_) {
            // The reply to the block that reaches the limit is kept and repeated later as the
            // stalled acknowledgement.
            stalled_ack_ = reply;
        }
        PlannedReply planned = faults_.plan(request.kind, std::move(reply));
        // Ready at 15 ms, with no delay and a 2 ms flash write, the reply starts at 17 ms.
        TimePoint start = ready + planned.delay;
        if (writes_flash) start += options_.flash_write_time;
        busy_until_ = std::max(busy_until_, start);
        send_reply(planned, start);
        if (planned.twice && !planned.first.empty()) {
            // send() has moved busy_until_ past the first copy and its second part, so the repeat
            // follows them.
            send_reply(planned, busy_until_);
            std::lock_guard<std::mutex> lock(mutex_);
            model_.count_sent_twice();
        }

        uint64_t die_after = options_.faults.die_after_blocks;
        if (request.kind == RequestKind::BLOCK && die_after > 0 && stats.blocks >= die_after) {
            // The linger counts from the due time of the last queued reply byte.
            hang_up_at_ = busy_until_ + HANG_UP_LINGER;
        }
        // Each board's first scheduled departure stands (the !leaves_at_ checks). A reset board
        // stops answering and leaves once its reply is out. A failing board leaves take_off_time
        // after a refused block, a board whose CRC fails does so after a verify, and a fleeting
        // board leaves once its probe reply is out.
        if (options_.line.boards > 0) {
            if (request.kind == RequestKind::RESET && conduct.refusal != Conduct::Refusal::INSTEAD) {
                // Reset into its image: it says so, then no longer answers.
                board_reset_ = true;
                leaves_at_ = busy_until_;
            } else if (request.kind == RequestKind::BLOCK && conduct.refusal == Conduct::Refusal::INSTEAD &&
                       options_.line.failing.count(board_) != 0 && !leaves_at_) {
                leaves_at_ = ready + options_.line.take_off_time;
            } else if (request.kind == RequestKind::VERIFY && options_.line.crc_failing.count(board_) != 0 &&
                       !leaves_at_) {
                leaves_at_ = ready + options_.line.take_off_time;
            } else if (request.kind == RequestKind::PROBE && options_.line.fleeting.count(board_) != 0 &&
                       !leaves_at_) {
                leaves_at_ = busy_until_;
            }
        }
        if (!stalled_ack_.empty() && !stalled_ack_at_) {
            // The first repeat comes one interval after the device has finished all it has queued.
            stalled_ack_at_ = busy_until_ + STALLED_ACK_INTERVAL;
        }
    }
}

void SimulatedDevice::acknowledge_while_stalled(TimePoint now) {
    if (!stalled_ack_at_ || now < *stalled_ack_at_) return;
    // Only onto an idle line, so that acknowledgements the tool does not take
    // do not pile up here.
    if (writes_.empty()) send(stalled_ack_, now);
    *stalled_ack_at_ = now + STALLED_ACK_INTERVAL;
}

void SimulatedDevice::send_reply(const PlannedReply& planned, TimePoint start) {
    send(planned.first, start);
    // The second part starts SPLIT_GAP after the first part's last write is due; if it is empty,
    // send() does nothing.
    send(planned.second, busy_until_ + SPLIT_GAP);
}

void SimulatedDevice::send(const Bytes& bytes, TimePoint earliest) {
    if (bytes.empty()) return;
    for (TimedWrite& write : pacer_.schedule(earliest, bytes)) writes_.push_back(std::move(write));
    // busy_until_ moves to the due time of the last write queued.
    busy_until_ = std::max(busy_until_, writes_.back().due);
}

void SimulatedDevice::write_due(TimePoint now) {
    while (!output_blocked_ && !writes_.empty() && writes_.front().due <= now) {
        const Bytes& bytes = writes_.front().bytes;
        // A partial write resumes from head_bytes_written_: if the pty takes 6 of 10 bytes, the
        // next attempt sends the last 4 from offset 6.
        ssize_t count = write(pty_.master(), bytes.data() + head_bytes_written_, bytes.size() - head_bytes_written_);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno == EAGAIN) {
            // The tool is not reading and the pty is full: wait until it has room.
            output_blocked_ = true;
            return;
        }
        // A write the pty refuses outright is lost, as on a line with no one listening.
        head_bytes_written_ = count < 0 ? bytes.size() : head_bytes_written_ + static_cast<size_t>(count);
        if (head_bytes_written_ == bytes.size()) {
            writes_.pop_front();
            head_bytes_written_ = 0;
        }
    }
}

std::optional<TimePoint> SimulatedDevice::next_deadline() const {
    std::optional<TimePoint> deadline;
    auto consider = [&](TimePoint at) { deadline = deadline ? std::min(*deadline, at) : at; };
    if (!output_blocked_ && !writes_.empty()) consider(writes_.front().due);
    // Pending requests stop counting once a hang-up is set, matching answer_ready_requests.
    if (!hang_up_at_ && !pending_.empty()) consider(std::max(pending_.front().arrival, busy_until_));
    if (hang_up_at_) consider(*hang_up_at_);
    if (stalled_ack_at_) consider(*stalled_ack_at_);
    if (!powered_on_ && power_on_at_) consider(*power_on_at_);
    if (leaves_at_) consider(*leaves_at_);
    if (next_board_at_) consider(*next_board_at_);
    // Empty when nothing is scheduled; serve() then waits only for input or a stop.
    return deadline;
}

void SimulatedDevice::take_board_off(TimePoint now) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The record's last field is true unless the board left through a reset.
        boards_gone_.push_back(BoardRecord{board_, model_.stats(), model_.written_region(), !board_reset_});
        board_present_ = false;
        // A next board comes only while the line still has boards after this one.
        if (board_ < options_.line.boards) next_board_at_ = now + options_.line.swap_time;
    }
    changed_.notify_all();
    // Requests the leaving board heard are dropped so the next board never answers them.
    pending_.clear();
    leaves_at_.reset();
    board_reset_ = false;
}

void SimulatedDevice::put_next_board_on(TimePoint at) {
    next_board_at_.reset();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++board_;
        // The new board starts from a fresh model, not the initial flash.
        model_ = DeviceModel();
        board_present_ = true;
    }
    changed_.notify_all();
    faults_ = FaultPlan(board_faults(options_.line, board_, options_.faults));
    // Nothing is answered before the board arrives.
    busy_until_ = std::max(busy_until_, at);
    power_on(at);
}

void SimulatedDevice::hang_up() {
    {
        // Closed under the lock: whoever has seen the line go and then asks
        // whether the device hung up is told it did.
        std::lock_guard<std::mutex> lock(mutex_);
        // The pty is closed and the flag set under one lock, so anyone who sees the line gone also
        // sees hung_up() true.
        pty_.close();
        hung_up_ = true;
    }
    changed_.notify_all();
}

}  // namespace sim
