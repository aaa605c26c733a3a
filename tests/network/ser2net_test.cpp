// dfut-cli over the network against a real ser2net serving simulated devices
// on ptys, and against a small Telnet server of the test's own for what
// ser2net always does right (it confirms every setting at once).

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "network/telnet_codes.h"
#include "network/telnet_decoder.h"
#include "sim/simulated_device.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/cli_process.h"
#include "tests/network/ser2net_server.h"

namespace {

using namespace std::chrono_literals;
using namespace telnet;
using Bytes = std::vector<uint8_t>;

constexpr int BLOCK = 1024;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// dfut-cli on `url`, sent Ctrl-C a second after it started; how long it took
// to end after that in `seconds`.
CliResult interrupted_run(const std::string& url, const std::string& port_folder, double& seconds) {
    CliStart start;
    start.arguments = {url};
    start.port_folder = port_folder;
    CliProcess cli(start);
    std::this_thread::sleep_for(1s);
    const auto interrupted = std::chrono::steady_clock::now();
    cli.send_signal(SIGINT);
    const CliResult run = cli.finish();
    seconds = seconds_since(interrupted);
    return run;
}

// Four blocks full of what Telnet would take for commands: a block of 0xFF
// (IAC), IAC with every other byte after it, and ordinary bytes.
Bytes telnet_hostile_image() {
    Bytes image(BLOCK, 0xff);
    for (int i = 0; i < 2 * BLOCK; ++i) {
        image.push_back(i % 2 == 0 ? IAC : static_cast<uint8_t>(i / 2));
    }
    for (int i = 0; i < BLOCK; ++i) image.push_back(static_cast<uint8_t>(i * 7 + 3));
    return image;
}

class NetworkLines : public CliTest {
protected:
    sim::SimulatedDevice& add_device(const sim::DeviceOptions& options = {}) {
        devices.push_back(std::make_unique<sim::SimulatedDevice>(options));
        return *devices.back();
    }

    void write_image(const Bytes& bytes) {
        image = bytes;
        std::ofstream(image_path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    std::string trace_of(const std::string& url) const {
        std::string name;
        for (const char c : url) name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' ? c : '_';
        // "rfc2217://127.0.0.1:5000" gives "rfc2217_127.0.0.1_5000".
        std::string squeezed;
        for (const char c : name) {
            if (c != '_' || squeezed.empty() || squeezed.back() != '_') squeezed += c;
        }
        return file_contents(trace_dir + "/" + squeezed + ".trace");
    }

    std::vector<std::unique_ptr<sim::SimulatedDevice>> devices;
    Bytes image;
    const std::string image_path = port_folder + "/app.bin";
    const std::string trace_dir = port_folder + "/traces";
};

TEST_F(NetworkLines, UpdatesThroughSer2netOverTelnetAndRawTcpWithImagesFullOfIac) {
    write_image(telnet_hostile_image());
    for (const std::string accepter : {"telnet(rfc2217)", "tcp"}) {
        SCOPED_TRACE(accepter);
        sim::SimulatedDevice& device = add_device();
        Ser2net server(port_folder, {{accepter, device.slave_path()}});
        ASSERT_TRUE(server.listening());
        const std::string url = server.url(0);
        const CliResult run = run_cli({"-i", image_path, "--trace-dir", trace_dir, url}, port_folder);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(device.flash_matches(image));
        EXPECT_EQ(device.stats().garbage_bytes, 0u);
        EXPECT_NE(run.err.find("updated the device on " + url + ": 4096 bytes sent"), std::string::npos) << run.err;
        const std::string trace = trace_of(url);
        if (accepter == "tcp") {
            EXPECT_NE(trace.find("the server sets the line itself, and must run it at 115200 8E1"), std::string::npos)
                << trace;
        } else {
            // ser2net confirms what it was asked, read back from its answers.
            EXPECT_NE(trace.find("127.0.0.1:" + std::to_string(server.port(0)) + " confirmed the line at 115200 8E1"),
                      std::string::npos)
                << trace;
        }
    }
}

TEST_F(NetworkLines, SeveralDevicesBehindOneSer2netBesideALocalPortFromOneCommand) {
    write_image(telnet_hostile_image());
    sim::SimulatedDevice& local = add_device();
    local.link_as_port(port_folder, 1);
    sim::SimulatedDevice& first = add_device();
    sim::SimulatedDevice& second = add_device();
    Ser2net server(port_folder, {{"telnet(rfc2217)", first.slave_path()}, {"tcp", second.slave_path()}});
    ASSERT_TRUE(server.listening());
    const CliResult run =
        run_cli({"--json", "-i", image_path, "--trace-dir", trace_dir, server.url(0), "com1", server.url(1)}, port_folder);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const sim::SimulatedDevice* device : {&local, &first, &second}) {
        EXPECT_TRUE(device->flash_matches(image));
    }
    std::map<std::string, std::string> devices;  // by port
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json result = nlohmann::json::parse(line);
        devices[result["port"]] = result["device"];
        EXPECT_EQ(result["result"], "completed");
    }
    EXPECT_EQ(devices[server.url(0)], server.url(0));
    EXPECT_EQ(devices[server.url(1)], server.url(1));
    EXPECT_EQ(devices.size(), 3u);
    EXPECT_NE(trace_of(server.url(0)).find("REMOTE DEVICE LINK ESTABLISHED"), std::string::npos);
    EXPECT_NE(trace_of(server.url(1)).find("REMOTE DEVICE LINK ESTABLISHED"), std::string::npos);
}

TEST_F(NetworkLines, AServerThatClosesMidRunEndsItWithTheBlockItStoodAt) {
    Bytes bytes;
    for (int i = 0; i < 40 * BLOCK; ++i) bytes.push_back(static_cast<uint8_t>(i * 31));
    write_image(bytes);
    sim::DeviceOptions slow;
    slow.flash_write_time = 50ms;
    sim::SimulatedDevice& device = add_device(slow);
    Ser2net server(port_folder, {{"telnet(rfc2217)", device.slave_path()}});
    ASSERT_TRUE(server.listening());
    CliStart start;
    start.arguments = {"-i", image_path, server.url(0)};
    start.port_folder = port_folder;
    CliProcess cli(start);
    ASSERT_TRUE(device.wait_until([](const sim::DeviceStats& stats) { return stats.blocks >= 3; }, 30s));
    server.stop();
    const auto closed = std::chrono::steady_clock::now();
    const CliResult run = cli.finish();
    // The close is seen as a close, not waited out as silence (10 s).
    EXPECT_LT(seconds_since(closed), 3.0);
    EXPECT_EQ(run.status, 3) << run.err;
    const std::string said = last_line(run.err);
    EXPECT_NE(said.find("the connection to 127.0.0.1:" + std::to_string(server.port(0)) + " closed at block "),
              std::string::npos)
        << said;
    const std::optional<BlockPosition> position = block_position(said);
    ASSERT_TRUE(position) << said;
    EXPECT_EQ(position->blocks, 40);
    EXPECT_GE(position->block, 3);
    EXPECT_LT(position->block, 40);
}

// What the client sent a server, decoded.
TelnetDecoded decoded(const Bytes& stream) {
    TelnetDecoder decoder;
    TelnetDecoded out;
    telnet_decode(decoder, stream.data(), stream.size(), out);
    return out;
}

bool holds_command(const TelnetDecoded& sent, uint8_t verb, uint8_t option) {
    for (const TelnetCommand& command : sent.commands) {
        if (command.verb == verb && command.option == option) return true;
    }
    return false;
}

struct ServerCase {
    const char* name;
    Bytes answer;      // sent once the client asked for flow control, the last setting
    std::string said;  // on standard error or in the trace
    bool in_trace;
};

TEST_F(NetworkLines, TheClientAsksForTheDevicesLineAndTakesTheAnswerAsAdvice) {
    const Bytes control_request = {IAC, SB, COM_PORT_OPTION, 5, 1, IAC, SE};
    const std::vector<ServerCase> cases = {
        {"a server that never confirms", {}, "confirmed no line setting within 1000 ms", true},
        {"a server that runs another line",
         {IAC, DO, COM_PORT_OPTION, IAC, SB, 44, 101, 0, 0, 0x25, 0x80, IAC, SE, IAC, SB, 44, 102, 8, IAC, SE, IAC, SB,
          44, 103, 1, IAC, SE, IAC, SB, 44, 104, 1, IAC, SE, IAC, SB, 44, 105, 1, IAC, SE},
         "runs the line at 9600 8N1; the device expects 115200 8E1",
         false},
    };
    for (const ServerCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServer server(control_request, c.answer);
        const std::string url = "rfc2217://127.0.0.1:" + std::to_string(server.port());
        // No device answers behind it: the run goes on to its link limit.
        const CliResult run = run_cli({"--link-timeout", "1", "--trace-dir", trace_dir, url}, port_folder);
        EXPECT_EQ(run.status, 3) << run.err;
        const std::string& where = c.in_trace ? trace_of(url) : run.err;
        EXPECT_NE(where.find(c.said), std::string::npos) << where;

        const TelnetDecoded sent = decoded(server.received());
        for (const uint8_t option : {BINARY, SUPPRESS_GO_AHEAD, COM_PORT_OPTION}) {
            EXPECT_TRUE(holds_command(sent, WILL, option)) << int(option);
        }
        EXPECT_TRUE(holds_command(sent, DO, BINARY));
        EXPECT_TRUE(holds_command(sent, DO, SUPPRESS_GO_AHEAD));
        std::vector<Bytes> settings;
        for (const TelnetSubnegotiation& sub : sent.subnegotiations) {
            EXPECT_EQ(sub.option, COM_PORT_OPTION);
            settings.push_back(sub.bytes);
        }
        // The settings first; the run given up on purges both ways after them.
        const std::vector<Bytes> asked = {{1, 0x00, 0x01, 0xc2, 0x00}, {2, 8}, {3, 3}, {4, 1}, {5, 1}};
        ASSERT_GE(settings.size(), asked.size());
        EXPECT_EQ(std::vector<Bytes>(settings.begin(), settings.begin() + 5), asked);
        for (size_t i = asked.size(); i < settings.size(); ++i) {
            EXPECT_EQ(settings[i], (Bytes{12, 3}));
        }
        // Link probes went out after the settings, as the line's data.
        EXPECT_FALSE(sent.data.empty());
    }
}

TEST_F(NetworkLines, CtrlCEndsARunOnANetworkLineAsOnALocalPort) {
    RecordingServer server({}, {});
    CliStart start;
    start.arguments = {"rfc2217://127.0.0.1:" + std::to_string(server.port())};
    start.port_folder = port_folder;
    CliProcess cli(start);
    // Link probes arrive once the line is set: the run is under way.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (decoded(server.received()).data.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(decoded(server.received()).data.empty());
    cli.send_signal(SIGINT);
    const CliResult run = cli.finish();
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(last_line(run.err).find("interrupted before the device answered"), std::string::npos) << run.err;
}

// A station through a real ser2net: each board's run connects right after
// the slot's probe closed its connection, which ser2net may not have
// finished closing ("Port already in use"); the slot tries again shortly,
// and every board is updated.
TEST_F(NetworkLines, AStationThroughSer2netUpdatesEveryBoard) {
    write_image(telnet_hostile_image());
    sim::DeviceOptions options;
    options.paced = true;
    options.line.boards = 3;
    options.line.swap_time = 800ms;
    sim::SimulatedDevice& line = add_device(options);
    Ser2net server(port_folder, {{"telnet(rfc2217)", line.slave_path()}});
    ASSERT_TRUE(server.listening());
    // Each board takes about a second: a slot that waits on the server for
    // long is stopped by the limit.
    const CliResult run = run_cli({"--station", "--boards=3", "-i", image_path, server.url(0)}, port_folder, 30s);

    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<sim::BoardRecord> boards = line.boards();
    ASSERT_EQ(boards.size(), 3u) << run.err;
    for (const sim::BoardRecord& board : boards) {
        EXPECT_TRUE(board.written.size() >= image.size() && std::equal(image.begin(), image.end(), board.written.begin()))
            << "board " << board.number << "\n" << run.err;
    }
}

// A station on a server that hangs up at once says what the server said,
// once, and connects again after a growing delay, not as fast as it can.
TEST_F(NetworkLines, AStationSaysWhatAServerThatHangsUpSaidAndBacksOff) {
    HangingUpServer server("Port already in use\r\n");
    const std::string url = "tcp://127.0.0.1:" + std::to_string(server.port());
    CliProcess cli(CliStart{{"--station", url}, port_folder, "", false, false});
    std::this_thread::sleep_for(4s);
    cli.send_signal(SIGINT);
    const CliResult run = cli.finish(30s);

    EXPECT_EQ(run.status, 130) << run.err;
    const std::string said = url + ": the server closed the connection, saying \"Port already in use\"\n";
    const size_t first = run.err.find(said);
    ASSERT_NE(first, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(said, first + 1), std::string::npos) << "said more than once:\n" << run.err;
    // 0.25, 0.5, 1 and 2 s apart: a handful in 4 s, where connecting at once
    // again made about 19 a second.
    EXPECT_LE(server.connections(), 8) << run.err;
    EXPECT_GE(server.connections(), 2) << run.err;
}

// A server that runs the line at other settings is told once for the slot,
// though the slot's probes (and every board's run) connect again.
TEST_F(NetworkLines, AStationSaysTheServersLineSettingsOnce) {
    const Bytes control_request = {IAC, SB, COM_PORT_OPTION, 5, 1, IAC, SE};
    const Bytes nine_six_hundred = {IAC, DO, COM_PORT_OPTION, IAC, SB, 44, 101, 0, 0, 0x25, 0x80, IAC, SE,
                                    IAC, SB, 44, 102, 8, IAC, SE, IAC, SB, 44, 103, 1, IAC, SE,
                                    IAC, SB, 44, 104, 1, IAC, SE, IAC, SB, 44, 105, 1, IAC, SE};
    RecordingServer server(control_request, nine_six_hundred);
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(server.port());
    CliProcess cli(CliStart{{"--station", url}, port_folder, "", false, false});
    std::this_thread::sleep_for(3s);
    cli.send_signal(SIGINT);
    const CliResult run = cli.finish(30s);

    EXPECT_EQ(run.status, 130) << run.err;
    const std::string said = "runs the line at 9600 8N1; the device expects 115200 8E1";
    const size_t first = run.err.find(said);
    ASSERT_NE(first, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(said, first + 1), std::string::npos) << "said more than once:\n" << run.err;
}

TEST_F(NetworkLines, AConnectionThatCannotBeMadeSendsNothingAndSaysWhy) {
    const std::string refused_at = "127.0.0.1:" + std::to_string(free_tcp_port());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tcp://" + refused_at, "cannot connect to " + refused_at + ": the connection was refused"},
        {"rfc2217://no-such-host.invalid:2000",
         "cannot connect to no-such-host.invalid:2000: no host is known by the name no-such-host.invalid"},
        {"tcp://device-server", "tcp://device-server is no network address: it needs HOST:PORT"},
    };
    for (const auto& [url, reason] : cases) {
        SCOPED_TRACE(url);
        const CliResult run = run_cli({url}, port_folder);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
    }
}

// A server that asks Telnet questions without end and never reads the
// answers: the answers that cannot go end the connection within seconds, and
// Ctrl-C ends the run at once however full the connection is.
TEST_F(NetworkLines, AServerThatAsksWithoutEndAndNeverReadsHoldsNothingUp) {
    const Bytes unwanted_offer = {IAC, WILL, 1};  // each answered by DONT
    {
        FloodingServer server(unwanted_offer);
        const auto started = std::chrono::steady_clock::now();
        const CliResult run =
            run_cli({"--link-timeout", "5", "rfc2217://127.0.0.1:" + std::to_string(server.port())}, port_folder);
        EXPECT_LT(seconds_since(started), 15.0);
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(last_line(run.err).find("the connection to 127.0.0.1:" + std::to_string(server.port()) + " closed"),
                  std::string::npos)
            << run.err;
    }
    FloodingServer server(unwanted_offer);
    double seconds = 0;
    const CliResult run = interrupted_run("rfc2217://127.0.0.1:" + std::to_string(server.port()), port_folder, seconds);
    EXPECT_LT(seconds, 1.5);
    EXPECT_EQ(run.status, 130) << run.err;
}

// A server that floods data before confirming the line is told as what it
// is, having cost at most a megabyte.
TEST_F(NetworkLines, AServerThatFloodsBeforeConfirmingIsNoRfc2217Server) {
    FloodingServer server({'j', 'u', 'n', 'k'});
    const std::string at = "127.0.0.1:" + std::to_string(server.port());
    const CliResult run = run_cli({"rfc2217://" + at}, port_folder);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_EQ(last_line(run.err), "dfut-cli: the server at " + at +
                                      " sent more than 1 MiB of data before confirming the line; it is not an RFC "
                                      "2217 server; check what serves " + at +
                                      " (ser2net: telnet(rfc2217)), then run dfut-cli again");
}

// An address that never answers: the connect ends at its limit, and Ctrl-C
// during it ends at once, nothing sent.
TEST_F(NetworkLines, AConnectionNoOneAnswersEndsAtItsLimitOrAtCtrlC) {
    BlackHole hole;
    const std::string at = "127.0.0.1:" + std::to_string(hole.port());
    const auto started = std::chrono::steady_clock::now();
    const CliResult timed_out = run_cli({"tcp://" + at}, port_folder);
    const double took = seconds_since(started);
    EXPECT_GE(took, 4.0);
    EXPECT_LT(took, 10.0);
    EXPECT_EQ(timed_out.status, 2) << timed_out.err;
    EXPECT_NE(timed_out.err.find("cannot connect to " + at), std::string::npos) << timed_out.err;

    double seconds = 0;
    const CliResult run = interrupted_run("rfc2217://" + at, port_folder, seconds);
    EXPECT_LT(seconds, 1.0);
    EXPECT_EQ(run.status, 130) << run.err;
}

}  // namespace
