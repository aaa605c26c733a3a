#include <gtest/gtest.h>

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "station_page/page_server.h"

using Json = nlohmann::json;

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

}  // namespace
