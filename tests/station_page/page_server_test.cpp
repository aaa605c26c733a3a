#include <gtest/gtest.h>

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "station_page/page_server.h"
#include "tests/support/loopback_client.h"
#include "tests/support/process_use.h"

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

StationSnapshot station(const std::string& message) {
    StationSnapshot snapshot;
    snapshot.station = "bench-7";
    SlotTile slot;
    slot.name = "com1";
    slot.message = message;
    snapshot.slots = {slot};
    return snapshot;
}

// Every answer carries these whole: one word more or less (an 'unsafe-inline'
// slipped in) would let a name that escaped the page's care run as script.
void expect_safety_headers(const httplib::Response& response, const std::string& what) {
    EXPECT_EQ(response.get_header_value("Content-Security-Policy"),
              "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
              "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")
        << what;
    EXPECT_EQ(response.get_header_value("X-Content-Type-Options"), "nosniff") << what;
    EXPECT_EQ(response.get_header_value("Referrer-Policy"), "no-referrer") << what;
}

struct Served {
    PublishedStatus status;
    std::shared_ptr<PageServer> server;
    std::unique_ptr<httplib::Client> client;

    explicit Served(PageServerSettings settings = {}) {
        publish_status(status, station("first"));
        std::string error;
        server = start_page_server(status, settings, error);
        EXPECT_TRUE(server) << error;
        client = std::make_unique<httplib::Client>("127.0.0.1", page_server_port(*server));
    }
};

TEST(PageServer, ServesItsFilesWithTheirTypes) {
    Served served;
    struct Case { const char* path; const char* type; const char* holds; };
    const Case cases[] = {
        {"/", "text/html; charset=utf-8", "<title>"},
        {"/page.css", "text/css; charset=utf-8", ".tile"},
        {"/page.js", "text/javascript; charset=utf-8", "EventSource"},
        {"/status.json", "application/json", "\"sequence\":1"},
    };
    for (const Case& c : cases) {
        auto response = served.client->Get(c.path);
        ASSERT_TRUE(response) << c.path;
        EXPECT_EQ(response->status, 200) << c.path;
        EXPECT_EQ(response->get_header_value("Content-Type"), c.type) << c.path;
        EXPECT_NE(response->body.find(c.holds), std::string::npos) << c.path;
        expect_safety_headers(*response, c.path);
    }
    Json status = Json::parse(served.client->Get("/status.json")->body);
    EXPECT_EQ(status["slots"][0]["message"], "first");
}

TEST(PageServer, RefusesAnythingButReading) {
    Served served;
    httplib::Client& client = *served.client;
    struct Case { const char* what; httplib::Result result; int status; };
    Case cases[] = {
        {"POST /", client.Post("/", "x", "text/plain"), 405},
        {"POST /status.json", client.Post("/status.json", "{}", "application/json"), 405},
        {"PUT /events", client.Put("/events", "x", "text/plain"), 405},
        {"DELETE /", client.Delete("/"), 405},
        {"PATCH /page.js", client.Patch("/page.js", "x", "text/plain"), 405},
        {"GET /nothing", client.Get("/nothing"), 404},
        {"GET /../etc/passwd", client.Get("/../etc/passwd"), 404},
        {"GET /page.js/", client.Get("/page.js/"), 404},
    };
    for (Case& c : cases) {
        ASSERT_TRUE(c.result) << c.what;
        EXPECT_EQ(c.result->status, c.status) << c.what;
        EXPECT_EQ(c.result->get_header_value("Content-Type").rfind("text/plain", 0), 0u) << c.what;
        expect_safety_headers(*c.result, c.what);
        if (c.status == 405) {
            EXPECT_EQ(c.result->get_header_value("Allow"), "GET, HEAD") << c.what;
        }
    }
    // Nothing refused touched the state.
    EXPECT_EQ(Json::parse(client.Get("/status.json")->body)["sequence"], 1);
}

// An address that cannot be listened on is refused with the reason in words.
TEST(PageServer, AnAddressThatCannotBeServedIsRefusedWithItsReason) {
    Served first;
    const struct {
        std::string host;
        int port;
        std::string reason;
    } cases[] = {
        {"127.0.0.1", page_server_port(*first.server),
         "another program listens there already (--serve 0 takes a free port)"},
        // TEST-NET-1: documentation only, never this machine's.
        {"192.0.2.1", 0, "192.0.2.1 is no address of this machine"},
        {"no-such-host.invalid", 0, "no address is known for the host no-such-host.invalid ("},
    };
    for (const auto& c : cases) {
        PublishedStatus status;
        PageServerSettings settings;
        settings.address.host = c.host;
        settings.address.port = c.port;
        std::string error;
        EXPECT_FALSE(start_page_server(status, settings, error)) << c.host;
        EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
    }
}

// The head of an /events answer, the stream itself left unread.
httplib::Response events_head(httplib::Client& client) {
    httplib::Response head;
    client.Get(
        "/events",
        [&head](const httplib::Response& response) {
            head = response;
            return false;
        },
        [](const char*, size_t) { return false; });
    return head;
}

// Reads /events until `enough` says so, on a thread of its own.
struct EventReader {
    std::string text;
    std::mutex mutex;
    std::atomic<bool> stop{false};
    std::atomic<int> status{0};
    std::thread thread;

    EventReader(int port) {
        thread = std::thread([this, port] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(30);
            auto result = client.Get(
                "/events",
                [this](const httplib::Response& response) {
                    status = response.status;
                    return true;
                },
                [this](const char* data, size_t length) {
                    std::lock_guard<std::mutex> lock(mutex);
                    text.append(data, length);
                    return !stop;
                });
            if (result && status == 0) status = result->status;
        });
    }
    bool holds(const std::string& part, std::chrono::seconds limit = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (text.find(part) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    ~EventReader() {
        stop = true;
        thread.join();
    }
};

TEST(PageServer, EventsCarryEveryChangeAndAHeartbeat) {
    PageServerSettings settings;
    settings.heartbeat = std::chrono::milliseconds(100);
    Served served(settings);
    EventReader reader(page_server_port(*served.server));
    EXPECT_TRUE(reader.holds("retry: 1000\nid: 1\ndata: {"));
    EXPECT_TRUE(reader.holds(": still here\n\n"));
    publish_status(served.status, station("second"));
    EXPECT_TRUE(reader.holds("id: 2\ndata: {"));
    EXPECT_TRUE(reader.holds("\"message\":\"second\""));
    EXPECT_EQ(reader.status, 200);
}

TEST(PageServer, OnePageTooManyIsToldToComeBack) {
    PageServerSettings settings;
    settings.event_streams = 1;
    settings.heartbeat = std::chrono::milliseconds(100);
    Served served(settings);
    {
        EventReader first(page_server_port(*served.server));
        ASSERT_TRUE(first.holds("id: 1"));
        httplib::Response refused = events_head(*served.client);
        EXPECT_EQ(refused.status, 503);
        EXPECT_EQ(refused.get_header_value("Retry-After"), "5");
        expect_safety_headers(refused, "the refused stream");
        // The page and its state are still served meanwhile.
        EXPECT_EQ(served.client->Get("/status.json")->status, 200);
    }
    // The first page gone, its place is free again within a heartbeat or two.
    bool admitted = false;
    for (int i = 0; i < 50 && !admitted; ++i) {
        EventReader again(page_server_port(*served.server));
        admitted = again.holds("id: 1", std::chrono::seconds(1));
    }
    EXPECT_TRUE(admitted);
}

// A page that stops reading (a laptop closed mid-shift) is dropped once its
// socket is full and the write limit has passed; its place is then free.
TEST(PageServer, AReaderThatStopsReadingIsDropped) {
    PageServerSettings settings;
    settings.event_streams = 1;
    settings.heartbeat = std::chrono::milliseconds(50);
    settings.write_limit = std::chrono::milliseconds(300);
    Served served(settings);

    int stuck = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(page_server_port(*served.server)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(stuck, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const char request[] = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(write(stuck, request, sizeof request - 1), ssize_t(sizeof request - 1));
    // Admitted: the stream has begun (its first state), and it holds the only place.
    std::string head;
    char buffer[512];
    while (head.find("id: 1") == std::string::npos) {
        ssize_t got = read(stuck, buffer, sizeof buffer);
        ASSERT_GT(got, 0) << head;
        head.append(buffer, size_t(got));
    }
    ASSERT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    ASSERT_EQ(events_head(*served.client).status, 503);

    // Large states, far more than the sockets hold, while nobody reads.
    std::atomic<bool> publishing{true};
    std::thread slots([&] {
        for (int i = 0; publishing; ++i) {
            publish_status(served.status, station(std::string(64 * 1024, 'a' + i % 26)));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    bool admitted = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!admitted && std::chrono::steady_clock::now() < end) {
        admitted = events_head(*served.client).status == 200;
        if (!admitted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    publishing = false;
    slots.join();
    close(stuck);
    EXPECT_TRUE(admitted);
}

// Heads as strangers send them: each gets the answer its form earns, and a
// head is read up to its limit and not a byte further.
TEST(PageServer, AnswersEveryHeadByItsForm) {
    const PageServerSettings settings;
    Served served(settings);
    // A head of exactly `size` bytes: request line, a filler field, the empty line.
    auto head_of_size = [](size_t size) {
        const std::string start = "GET /status.json HTTP/1.1\r\nX-Filler: ";
        return start + std::string(size - start.size() - 4, 'f') + "\r\n\r\n";
    };
    struct Case { const char* what; std::string head; int status; bool body; };
    const Case cases[] = {
        {"a browser's", "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n", 200, true},
        {"bare line feeds, a query, HTTP/1.0", "GET /status.json?since=1 HTTP/1.0\n\n", 200, true},
        {"HEAD", "HEAD /page.js HTTP/1.1\r\n\r\n", 200, false},
        {"exactly as long as the limit", head_of_size(settings.head_bytes), 200, true},
        {"a byte longer than the limit", head_of_size(settings.head_bytes + 1), 431, true},
        {"a target not from the root", "GET status.json HTTP/1.1\r\n\r\n", 400, true},
        {"HTTP/2 in words", "GET / HTTP/2.0\r\n\r\n", 400, true},
        {"a field without a colon", "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400, true},
        {"a folded field", "GET / HTTP/1.1\r\nX-A: b\r\n c\r\n\r\n", 400, true},
        {"a control character", "GET / HTTP/1.1\r\nX-A: b\x01\r\n\r\n", 400, true},
        {"another method", "BREW / HTTP/1.1\r\n\r\n", 405, true},
    };
    for (const Case& c : cases) {
        LoopbackClient client(page_server_port(*served.server));
        ASSERT_TRUE(client.send_text(c.head)) << c.what;
        std::string answer;
        ASSERT_TRUE(client.ended_within(10s, answer)) << c.what;
        EXPECT_EQ(http_status(answer), c.status) << c.what << ": " << answer;
        const size_t body = answer.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos) << c.what;
        EXPECT_EQ(answer.size() > body + 4, c.body) << c.what;
        EXPECT_NE(answer.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << c.what;
    }
}

// A head of 64 MiB, sent as fast as the server takes it, is refused at the
// limit, and the server's memory does not follow it even at its peak.
TEST(PageServer, AHugeHeadIsRefusedAndCostsNoMemory) {
    Served served;
    LoopbackClient client(page_server_port(*served.server));
    ASSERT_TRUE(client.send_text("GET / HTTP/1.1\r\nX-Long: "));
    const long before_kib = process_status_kib("self", "VmRSS");
    ASSERT_TRUE(forget_peak_memory("self"));
    std::string answer;
    const size_t sent = client.send_while_reading(std::string(64 * 1024, 'a'), 64u << 20, answer);
    client.ended_within(10s, answer);
    EXPECT_EQ(http_status(answer), 431) << answer.substr(0, 200);
    const long peak_kib = process_status_kib("self", "VmHWM");
    EXPECT_LT(peak_kib - before_kib, 16 * 1024) << "KiB more at the peak, after " << sent << " bytes sent";
}

// A client that sends half a head and then nothing, and one that drips it a
// line a second: both dropped once the head's time is up, unanswered.
TEST(PageServer, AHeadNotWholeInTimeIsDropped) {
    PageServerSettings settings;
    settings.head_time = 2000ms;
    Served served(settings);
    struct Case { const char* what; bool drips; };
    for (const Case& c : {Case{"silent", false}, Case{"a line a second", true}}) {
        LoopbackClient client(page_server_port(*served.server));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.send_text("GET /status.json HTTP/1.1\r\n")) << c.what;
        std::string answer;
        bool dropped = false;
        for (int second = 0; second < 10 && !dropped; ++second) {
            dropped = client.ended_within(1s, answer);
            if (!dropped && c.drips) client.send_text("X-Drip-" + std::to_string(second) + ": x\r\n");
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(dropped) << c.what;
        EXPECT_EQ(answer, "") << c.what;
        EXPECT_GE(took.count(), 1.5) << c.what;
        EXPECT_LT(took.count(), 8.0) << c.what;
    }
}

// The process's soft limit of open files, lowered for a while; 0 leaves it.
struct LoweredFileLimit {
    rlimit saved{};
    explicit LoweredFileLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit lowered = saved;
        if (soft != 0) lowered.rlim_cur = soft;
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~LoweredFileLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
};

// Two hundred clients, each holding a head it never ends: a new request is
// still answered at once, and the server holds no more connections than its
// cap, which a low limit of open files lowers further so as to leave the
// station the handles it keeps for itself.
TEST(PageServer, SlowClientsByTheHundredNeitherStarveAPageNorTakeTheStationsFiles) {
    const PageServerSettings defaults;
    const rlim_t station_and_streams = defaults.kept_handles + size_t(defaults.event_streams) + 2;
    struct Case { const char* what; size_t connections; rlim_t file_limit; int held; };
    const Case cases[] = {
        {"the cap set", 32, 0, 32},
        {"the open-file limit less the station's", 128, station_and_streams + 40, 40},
    };
    const int slow_clients = 200;
    for (const Case& c : cases) {
        LoweredFileLimit limit(c.file_limit);
        PageServerSettings settings;
        settings.connections = c.connections;
        settings.head_time = 60s;  // longer than the test: only the cap frees a place
        Served served(settings);
        const int port = page_server_port(*served.server);
        const int before = open_files("self");
        std::vector<std::unique_ptr<LoopbackClient>> slow;
        for (int i = 0; i < slow_clients; ++i) {
            slow.push_back(std::make_unique<LoopbackClient>(port));
            ASSERT_TRUE(slow.back()->connected() && slow.back()->send_text("GET / HTTP/1.1\r\nX-Slow: "))
                << c.what << ", client " << i;
        }
        {
            LoopbackClient page(port);
            ASSERT_TRUE(page.send_text("GET /status.json HTTP/1.1\r\n\r\n")) << c.what;
            std::string answer;
            EXPECT_TRUE(page.ended_within(10s, answer)) << c.what;
            EXPECT_EQ(http_status(answer), 200) << c.what;
        }
        // Every slow client was taken before the page's request: what the
        // server holds now is all it will, once the page's own is closed.
        int held = 0;
        for (int tries = 0; tries < 50; ++tries) {
            held = open_files("self") - before - slow_clients;
            if (held <= c.held) break;
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_LE(held, c.held) << c.what;
        EXPECT_GE(held, c.held - 1) << c.what;
    }
}

TEST(PageServer, TooFewFileHandlesForAPageAreRefusedWithTheReason) {
    const PageServerSettings defaults;
    LoweredFileLimit limit(defaults.kept_handles + 10);
    PublishedStatus status;
    std::string error;
    EXPECT_FALSE(start_page_server(status, defaults, error));
    EXPECT_EQ(error, "the limit of open files (" + std::to_string(defaults.kept_handles + 10) +
                         ") leaves the page no room beside the " + std::to_string(defaults.kept_handles) +
                         " the station keeps for itself; raise it (ulimit -n)");
}

}  // namespace
