// The Telnet and COM-PORT-OPTION decoding of what a network line's server
// sends, as dfut-cli's network line runs it: the input is the server's byte
// stream, cut into pieces where the input says. Decoded in pieces it must
// give exactly what it gives whole; data that the client escaped and a server
// echoed back must come out as it went in; the session's answers must be
// whole option commands only; and confirmations must be what the stream holds.
//
// Input: [cut count] [cut positions...] then the stream.

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "network/rfc2217_session.h"
#include "network/telnet_codes.h"
#include "network/telnet_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool same(const TelnetDecoded& a, const TelnetDecoded& b) {
    if (a.data != b.data || a.commands.size() != b.commands.size() ||
        a.subnegotiations.size() != b.subnegotiations.size()) {
        return false;
    }
    for (size_t i = 0; i < a.commands.size(); ++i) {
        if (a.commands[i].verb != b.commands[i].verb || a.commands[i].option != b.commands[i].option) return false;
    }
    for (size_t i = 0; i < a.subnegotiations.size(); ++i) {
        if (a.subnegotiations[i].option != b.subnegotiations[i].option ||
            a.subnegotiations[i].bytes != b.subnegotiations[i].bytes) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t cut_count = data[0] % 16;
    if (size < 1 + cut_count) return 0;
    std::vector<size_t> cuts;
    const uint8_t* stream = data + 1 + cut_count;
    const size_t length = size - 1 - cut_count;
    for (size_t i = 0; i < cut_count; ++i) {
        const size_t cut = length == 0 ? 0 : data[1 + i] % (length + 1);
        cuts.push_back(cut);
    }

    TelnetDecoder whole_decoder;
    TelnetDecoded whole;
    telnet_decode(whole_decoder, stream, length, whole);

    TelnetDecoder piece_decoder;
    TelnetDecoded pieces;
    size_t from = 0;
    for (size_t cut : cuts) {
        if (cut < from) continue;
        telnet_decode(piece_decoder, stream + from, cut - from, pieces);
        from = cut;
    }
    telnet_decode(piece_decoder, stream + from, length - from, pieces);
    require(same(whole, pieces), "the stream decodes alike whole and in pieces");
    require(whole.data.size() <= length, "no more data than bytes came");
    for (const TelnetSubnegotiation& sub : whole.subnegotiations) {
        require(sub.bytes.size() <= LONGEST_SUBNEGOTIATION, "a subnegotiation is held to its longest");
    }

    // What the client sends, escaped, decodes to itself.
    Bytes escaped;
    telnet_escape(stream, length, escaped);
    TelnetDecoder echo_decoder;
    TelnetDecoded echoed;
    telnet_decode(echo_decoder, escaped.data(), escaped.size(), echoed);
    require(echoed.data == Bytes(stream, stream + length), "escaped data decodes to itself");
    require(echoed.commands.empty() && echoed.subnegotiations.empty(), "escaped data holds no command");

    // The session answers with whole option commands, at most one for each
    // command it was sent, and never one about an option it was not asked.
    Rfc2217Session session;
    rfc2217_opening(session);
    rfc2217_line_requests(session, {115200, 8, com_port::PARITY_E, com_port::STOP_BITS_1, com_port::NO_FLOW_CONTROL});
    Bytes reply;
    rfc2217_take(session, whole, reply);
    require(reply.size() % 3 == 0 && reply.size() <= 3 * whole.commands.size(), "at most one whole answer a command");
    for (size_t i = 0; i < reply.size(); i += 3) {
        require(reply[i] == telnet::IAC, "an answer starts with IAC");
        require(reply[i + 1] >= telnet::WILL && reply[i + 1] <= telnet::DONT, "an answer is an option command");
        bool asked = false;
        for (const TelnetCommand& command : whole.commands) asked = asked || command.option == reply[i + 2];
        require(asked, "an answer is about an option the server named");
    }
    bool any_answer = false;
    for (const TelnetSubnegotiation& sub : whole.subnegotiations) {
        any_answer = any_answer || (sub.option == telnet::COM_PORT_OPTION && !sub.bytes.empty() &&
                                    sub.bytes[0] >= 101 && sub.bytes[0] <= 105);
    }
    require(any_answer || !rfc2217_any_confirmed(session), "a setting is confirmed only by the server's answer");
    return 0;
}
