/*
 * Builds the status line and headers of every answer, always adding the fixed safety headers and
 * Connection: close. text_answer wraps a short plain-text message in that head.
 */
#include "station_page/http_answer.h"

namespace {

// The page loads only its own files and talks only to its own server: even a
// name that slipped past the page's escaping could not run a script.
constexpr std::string_view kSafetyHeaders =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n";

const char* reason_phrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    // Any status not listed still gets a well-formed status line.
    default: return "Unknown";
    }
}

}  // namespace

std::string answer_head(int status, std::string_view content_type, std::string_view headers,
                        std::optional<size_t> content_length) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    head += kSafetyHeaders;
    head += headers;
    head += "Content-Type: ";
    head += content_type;
    head += "\r\n";
    // An event stream passes nullopt, so it gets no Content-Length; its end is marked by the
    // connection closing.
    if (content_length) head += "Content-Length: " + std::to_string(*content_length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

HttpAnswer text_answer(int status, std::string_view headers, std::string words, bool with_body) {
    HttpAnswer answer;
    // The length comes from `words` even when the body is dropped, so a HEAD gets the same head a
    // GET would.
    answer.head = answer_head(status, "text/plain; charset=utf-8", headers, words.size());
    if (with_body) answer.made_body = std::move(words);
    return answer;
}
