#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// An answer of the page's server, whole before the first byte goes out: its
// head, and a body either made for it (the status, a refusal) or kept by the
// program for good (the page's files, never copied per request). Every answer
// ends its connection: no connection waits idle for a next request.
struct HttpAnswer {
    std::string head;
    std::string made_body;
    std::string_view kept_body;

    std::string_view body() const { return made_body.empty() ? kept_body : std::string_view(made_body); }
};

// The head of an answer: status line, the safety headers every answer
// carries, `headers` ("Name: value\r\n" lines), the content type, the body's
// length when it has one (an event stream has none) and Connection: close.
std::string answer_head(int status, std::string_view content_type, std::string_view headers,
                        std::optional<size_t> content_length);

// A short answer in words, as text; without its body for a HEAD request.
HttpAnswer text_answer(int status, std::string_view headers, std::string words, bool with_body);
