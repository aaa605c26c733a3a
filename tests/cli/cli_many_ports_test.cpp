// Several ports from one command, and the results as JSON a program reads:
// the real dfut-cli against simulated devices linked in a port folder.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/crc16_modbus.h"
#include "sim/simulated_device.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/cli_process.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// 3 KiB of image; the tests below expect it to go out as 3 blocks (blocks and blocks_total both 3)
// and 3072 bytes sent.
constexpr int IMAGE_BYTES = 3 * 1024;

class ManyPorts : public CliTest {
protected:
    void SetUp() override {
        // Each byte is i*13+5 cut to 8 bits, so 0→5, 1→18, 20→265→9. Because 13 is odd, the
        // pattern only repeats every 256 bytes, which makes a misplaced block show up in
        // flash_matches.
        for (int i = 0; i < IMAGE_BYTES; ++i) image.push_back(static_cast<uint8_t>(i * 13 + 5));
        // The CLI reads this file, and the tests compare flash and CRCs against `image`, so both
        // must hold the same bytes.
        std::ofstream(image_path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), IMAGE_BYTES);
    }

    // A simulated device linked as comN.
    sim::SimulatedDevice& add_device(int number, const sim::DeviceOptions& options = {}) {
        // Devices sit behind unique_ptr so the references handed out here stay valid when the
        // vector grows and moves its elements.
        devices.push_back(std::make_unique<sim::SimulatedDevice>(options));
        devices.back()->link_as_port(port_folder, number);
        return *devices.back();
    }

    // The CRC of the whole image, which both image.crc and device_crc of a completed port must
    // equal.
    uint16_t image_crc() const { return crc16_modbus(image.data(), IMAGE_BYTES); }

    sim::Bytes image;
    const std::string image_path = port_folder + "/app.bin";
    std::vector<std::unique_ptr<sim::SimulatedDevice>> devices;
};

// What docs/dfut-cli.md promises of a JSON object: fields by name and type (integers are
// numbers too). More fields may come; none of these may go or change type.
enum class Type { STRING, INTEGER, NUMBER, OBJECT };

// One promised field. A null passes only when or_null is set, and `fields` is checked only once
// the value has passed as the promised type.
struct Promise {
    const char* name;
    Type type;
    bool or_null = false;
    std::vector<Promise> fields = {};  // of an object
};

// The shape of each per-port line of `--json` output. device_crc may be null, as it is for a port
// that never started.
const std::vector<Promise> RESULT_FIELDS = {
    {"port", Type::STRING},
    {"device", Type::STRING},
    {"result", Type::STRING},
    {"exit_status", Type::INTEGER},
    {"image", Type::OBJECT, false,
     {{"name", Type::STRING},
      {"format", Type::STRING},
      {"bytes", Type::INTEGER},
      {"data_bytes", Type::INTEGER},
      {"bytes_sent", Type::INTEGER},
      {"crc", Type::INTEGER}}},
    {"device_crc", Type::INTEGER, true},
    {"blocks", Type::INTEGER},
    {"blocks_total", Type::INTEGER},
    {"resent", Type::INTEGER},
    {"tries", Type::INTEGER},
    {"seconds", Type::NUMBER},
    {"message", Type::STRING},
};

// The shape of each `--list --json` line. group and usb may be null, and for simulated devices
// both are.
const std::vector<Promise> LIST_FIELDS = {
    {"port", Type::STRING},
    {"device", Type::STRING},
    {"state", Type::STRING},
    {"group", Type::STRING, true},
    {"driver", Type::STRING},
    {"by_id", Type::STRING},
    {"usb", Type::OBJECT, true,
     {{"vendor_id", Type::STRING},
      {"product_id", Type::STRING},
      {"serial_number", Type::STRING},
      {"manufacturer", Type::STRING},
      {"product", Type::STRING}}},
};

// INTEGER accepts only integer JSON numbers, while NUMBER accepts integers and floats, so a
// seconds value printed as 0 still passes.
bool has_type(const Json& value, Type type) {
    switch (type) {
    case Type::STRING:
        return value.is_string();
    case Type::INTEGER:
        return value.is_number_integer();
    case Type::NUMBER:
        return value.is_number();
    case Type::OBJECT:
        return value.is_object();
    }
    // Reached only for a Type value outside the enum.
    return false;
}

// The promised fields that `json` lacks or holds with another type, by path.
std::vector<std::string> broken_promises(const Json& json, const std::vector<Promise>& promises,
                                         const std::string& path = "") {
    std::vector<std::string> broken;
    for (const Promise& promise : promises) {
        const std::string name = path + promise.name;
        // `contains` is checked first so a missing field is reported by name instead of `at`
        // throwing.
        if (!json.contains(promise.name)) {
            broken.push_back(name + " missing");
            continue;
        }
        const Json& value = json.at(promise.name);
        // An allowed null is not checked further, so the fields of a null usb are never demanded.
        if (value.is_null() && promise.or_null) continue;
        if (!has_type(value, promise.type)) {
            // type_name comes from nlohmann, e.g. "blocks is string".
            broken.push_back(name + " is " + value.type_name());
            // Skipping the recursion here keeps a non-object from being reported as missing every
            // inner field.
            continue;
        }
        // The path grows by name and a dot, so a bad inner field reads "image.crc missing".
        // Promises with no fields recurse into an empty list and add nothing.
        const std::vector<std::string> inside = broken_promises(value, promise.fields, name + ".");
        broken.insert(broken.end(), inside.begin(), inside.end());
    }
    return broken;
}

using Broken = std::vector<std::string>;

// Each line of standard output as JSON, by port.
std::map<std::string, Json> json_by_port(const std::string& out) {
    std::map<std::string, Json> results;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Each line must be exactly one JSON value that holds a string "port", or `at` throws.
        const Json json = Json::parse(line);  // throws, and fails the test, on anything but JSON
        // Keyed by port, a second line for the same port would overwrite the first, so
        // results.size() counts distinct ports.
        results[json.at("port").get<std::string>()] = json;
    }
    return results;
}

TEST_F(ManyPorts, EveryPresentPortCompletesBesideAMissingOneAndTheSummaryNamesIt) {
    add_device(1);
    add_device(2);
    add_device(3);
    // The missing com9 sits between present ports, so a failure on it must not stop com3 after it.
    const CliResult run = run_cli({"-i", image_path, "--json", "com1", "com2", "com9", "com3"}, port_folder);

    // One missing port makes the whole run end with 2 even though three ports completed.
    EXPECT_EQ(run.status, 2) << run.err;
    for (const auto& device : devices) {
        EXPECT_TRUE(device->flash_matches(image));
        // Each present device is reset exactly once.
        EXPECT_EQ(device->stats().resets, 1u);
    }
    // The summary is the last line of standard error and names each failed port with its status.
    EXPECT_EQ(last_line(run.err), "dfut-cli: 3 of 4 ports completed; failed: com9 (exit status 2)");
    EXPECT_NE(run.err.find("dfut-cli: com9: com9 is not present (no " + entry(9) + ")\n"), std::string::npos);
    for (const char* port : {"com1", "com2", "com3"}) {
        EXPECT_NE(run.err.find(std::string("dfut-cli: ") + port + ": updated the device on " + port +
                               ": 3072 bytes sent in"),
                  std::string::npos)
            << run.err;
    }

    const std::map<std::string, Json> results = json_by_port(run.out);
    ASSERT_EQ(results.size(), 4u) << run.out;
    for (const auto& [port, result] : results) EXPECT_EQ(broken_promises(result, RESULT_FIELDS), Broken{}) << port;
    for (int number = 1; number <= 3; ++number) {
        const Json& result = results.at("com" + std::to_string(number));
        EXPECT_EQ(result["result"], "completed");
        EXPECT_EQ(result["exit_status"], 0);
        // devices[0..2] were added as com1..com3, hence number - 1.
        EXPECT_EQ(result["device"], devices[static_cast<size_t>(number - 1)]->slave_path());  // what was opened
        EXPECT_EQ(result["device_crc"], image_crc());
        EXPECT_EQ(result["image"]["crc"], image_crc());
        EXPECT_EQ(result["image"]["name"], image_path);
        EXPECT_EQ(result["image"]["format"], "bin");
        EXPECT_EQ(result["image"]["bytes"], IMAGE_BYTES);
        EXPECT_EQ(result["blocks"], 3);
        EXPECT_EQ(result["blocks_total"], 3);
        EXPECT_EQ(result["resent"], 0);
        EXPECT_GE(result["seconds"].get<double>(), 0.0);
    }
    // A port that was never opened still gets a full result line, with blocks at 0, a null
    // device_crc, and the path that was looked for as its device.
    const Json& missing = results.at("com9");
    EXPECT_EQ(missing["result"], "not_started");
    EXPECT_EQ(missing["exit_status"], 2);
    EXPECT_TRUE(missing["device_crc"].is_null());
    EXPECT_EQ(missing["blocks"], 0);
    EXPECT_EQ(missing["device"], entry(9));
    EXPECT_EQ(missing["message"], "com9 is not present (no " + entry(9) + ")");
}

// A port whose device reported another CRC is no completed one, in the
// summary, the status and the JSON alike.
TEST_F(ManyPorts, AWrongCrcIsNoCompletionAndItsJsonCarriesTheDevicesCrc) {
    add_device(1);
    sim::DeviceOptions wrong;
    // Device 2 answers the verify step with a CRC other than the one it should, while it still
    // receives every block.
    wrong.faults.wrong_verify_crc = true;
    add_device(2, wrong);
    const CliResult run = run_cli({"-i", image_path, "--json", "com1", "com2", "com9"}, port_folder);

    EXPECT_EQ(run.status, 2) << run.err;
    // Only the first failed port carries "exit status"; later ones show the bare number.
    EXPECT_EQ(last_line(run.err), "dfut-cli: 1 of 3 ports completed; failed: com2 (exit status 1), com9 (2)");
    const std::map<std::string, Json> results = json_by_port(run.out);
    ASSERT_EQ(results.size(), 3u) << run.out;
    EXPECT_EQ(results.at("com1")["result"], "completed");
    const Json& failed = results.at("com2");
    EXPECT_EQ(broken_promises(failed, RESULT_FIELDS), Broken{});
    EXPECT_EQ(failed["result"], "crc_failed");
    EXPECT_EQ(failed["exit_status"], 1);
    // The ASSERT matters because a null device_crc would also pass the EXPECT_NE below.
    ASSERT_TRUE(failed["device_crc"].is_number());
    EXPECT_NE(failed["device_crc"], image_crc());
    // All 3 blocks were sent; the failure comes only at the CRC check.
    EXPECT_EQ(failed["blocks"], 3);

    // Without the missing port, the CRC is the worst end.
    EXPECT_EQ(run_cli({"-q", "-i", image_path, "com1", "com2"}, port_folder).status, 1);
}

TEST_F(ManyPorts, CtrlCEndsEveryRunAndEachSaysWhereItStood) {
    sim::DeviceOptions slow;
    // Paced devices with 300 ms per flash write keep the transfer running long enough for the
    // signal to arrive mid-way.
    slow.paced = true;
    slow.flash_write_time = 300ms;
    sim::SimulatedDevice& first = add_device(1, slow);
    add_device(2, slow);
    CliProcess run(CliStart{{"-i", image_path, "--json", "com1", "com2"}, port_folder, "", false, false});
    // Waiting for the first stored block makes sure SIGINT falls inside the transfer rather than
    // before it.
    ASSERT_TRUE(first.wait_until([](const sim::DeviceStats& stats) { return stats.blocks >= 1; }, 20s));
    run.send_signal(SIGINT);
    const CliResult result = run.finish(30s);

    // 130 is 128 plus SIGINT's number 2, for the run and for each port.
    EXPECT_EQ(result.status, 130) << result.err;
    const std::map<std::string, Json> results = json_by_port(result.out);
    ASSERT_EQ(results.size(), 2u) << result.out;
    for (const auto& [port, json] : results) {
        EXPECT_EQ(json["result"], "interrupted") << port;
        EXPECT_EQ(json["exit_status"], 130) << port;
        // Fewer than 3 blocks shows neither port finished before the signal.
        EXPECT_LT(json["blocks"].get<int>(), 3) << port;
        EXPECT_NE(json["message"].get<std::string>().find("interrupted"), std::string::npos) << port;
    }
    // Both ports are free again.
    const CliResult next = run_cli({"-q", "-i", image_path, "com1", "com2"}, port_folder);
    EXPECT_EQ(next.status, 0) << next.err;
}

TEST_F(ManyPorts, EachTraceGoesToAFileOfItsOwn) {
    add_device(1);
    add_device(2);
    const std::string traces = port_folder + "/traces";
    // Without --json nothing should reach standard output.
    const CliResult run = run_cli({"-i", image_path, "--trace-dir", traces, "com1", "com2"}, port_folder);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    for (const char* port : {"com1", "com2"}) {
        // Each trace is named after its port, in the given folder.
        const std::string trace = file_contents(traces + "/" + port + ".trace");
        EXPECT_EQ(trace.rfind(std::string(" . Opening serial port \\\\.\\") + port + " at 115200 baud\n", 0), 0u)
            << trace;
        EXPECT_NE(trace.find("REMOTE DEVICE LINK ESTABLISHED\n"), std::string::npos);
        EXPECT_NE(trace.find("CRCs match\n"), std::string::npos);
    }
}

// A trace file that cannot be made ends its port's run before the first
// byte, for one port as for several, and the JSON still has the port's line.
TEST_F(ManyPorts, ATraceFileThatCannotBeMadeStartsNoRun) {
    add_device(1);
    add_device(2);
    const std::string traces = port_folder + "/traces";
    // A plain file where the trace folder should be makes every trace path fail with "Not a
    // directory".
    std::ofstream(traces) << "a file, not a folder\n";
    const auto refusal = [&traces](const std::string& port) {
        return "cannot write the trace of " + port + " to " + traces + "/" + port + ".trace: Not a directory";
    };
    // With one port the error carries no port prefix and there is no summary. With several, each
    // line names its port and a summary follows.
    const struct {
        std::vector<std::string> ports;
        std::vector<std::string> lines;
    } cases[] = {
        {{"com1"}, {"dfut-cli: " + refusal("com1")}},
        {{"com1", "com2"},
         {"dfut-cli: com1: " + refusal("com1"), "dfut-cli: com2: " + refusal("com2"),
          "dfut-cli: 0 of 2 ports completed; failed: com1 (exit status 2), com2 (2)"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"-i", image_path, "--json", "--trace-dir", traces};
        arguments.insert(arguments.end(), c.ports.begin(), c.ports.end());
        const CliResult run = run_cli(arguments, port_folder);

        EXPECT_EQ(run.status, 2) << run.err;
        std::vector<std::string> lines;
        std::istringstream err(run.err);
        for (std::string line; std::getline(err, line);) lines.push_back(line);
        // Per-port lines may come in any order, so all but the summary are sorted. The bool cast
        // gives 1 with several ports, keeping the last line in place, and 0 with one port, sorting
        // all.
        std::sort(lines.begin(), lines.end() - static_cast<long>(c.ports.size() > 1));
        EXPECT_EQ(lines, c.lines);
        const std::map<std::string, Json> results = json_by_port(run.out);
        ASSERT_EQ(results.size(), c.ports.size()) << run.out;
        for (const std::string& port : c.ports) {
            EXPECT_EQ(results.at(port)["result"], "not_started");
            EXPECT_EQ(results.at(port)["message"], refusal(port));
        }
    }
    for (const auto& device : devices) {
        // Neither a frame nor a stray byte reached any device.
        EXPECT_EQ(device->stats().frames + device->stats().garbage_bytes, 0u) << "nothing was sent";
    }
}

// Two paths whose traces would take one file name: each trace stays whole in
// a file of its own, and names its own port.
TEST_F(ManyPorts, TracesOfPortsWhoseNamesLookAlikeStayApart) {
    sim::SimulatedDevice& first = add_device(1);
    sim::SimulatedDevice& second = add_device(2);
    std::filesystem::create_directories(port_folder + "/work/x");
    // work/x_y and work/x/y both flatten to the trace name work_x_y, which forces the naming
    // clash.
    ASSERT_EQ(symlink(first.slave_path().c_str(), (port_folder + "/work/x_y").c_str()), 0);
    ASSERT_EQ(symlink(second.slave_path().c_str(), (port_folder + "/work/x/y").c_str()), 0);

    // The relative port and trace paths resolve inside port_folder, where the test then looks for
    // the trace folder.
    CliProcess process(CliStart{{"-i", image_path, "--trace-dir", "traces", "work/x_y", "work/x/y"}, port_folder,
                                port_folder, false, false});
    const CliResult run = process.finish();

    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> files;
    for (const auto& file : std::filesystem::directory_iterator(port_folder + "/traces")) {
        files.push_back(file.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    // The first port keeps the plain name and the second gets "-2". Sorted, "-2" comes first
    // because '-' orders before '.'.
    EXPECT_EQ(files, (std::vector<std::string>{"work_x_y-2.trace", "work_x_y.trace"}));
    for (const auto& [file, port] : {std::pair<std::string, std::string>{"work_x_y.trace", "work/x_y"},
                                     {"work_x_y-2.trace", "work/x/y"}}) {
        const std::string trace = file_contents(port_folder + "/traces/" + file);
        EXPECT_EQ(trace.rfind(" . Opening serial port " + port + " at 115200 baud\n", 0), 0u) << trace;
        // Ending on the final received frame shows neither run's trace cut into or overwrote the
        // other.
        EXPECT_TRUE(ends_with(trace, "frame length    5 bytes received & OK\n")) << trace;
    }
}

TEST_F(ManyPorts, ListAsJsonHasAnObjectForEveryPort) {
    add_device(1);
    add_device(4);
    const CliResult run = run_cli({"--list", "--json"}, port_folder);

    EXPECT_EQ(run.status, 0) << run.err;
    const std::map<std::string, Json> ports = json_by_port(run.out);
    ASSERT_EQ(ports.size(), 2u) << run.out;
    for (const char* port : {"com1", "com4"}) {
        const Json& json = ports.at(port);
        EXPECT_EQ(broken_promises(json, LIST_FIELDS), Broken{}) << port;
        EXPECT_EQ(json["state"], "ok");
        // devices[0] is com1 and devices[1] is com4, in the order they were added.
        EXPECT_EQ(json["device"], devices[std::string(port) == "com1" ? 0 : 1]->slave_path());
        EXPECT_TRUE(json["usb"].is_null());
        EXPECT_TRUE(json["group"].is_null());
    }
}

}  // namespace
