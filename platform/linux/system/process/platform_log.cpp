/*
 * Appends formatted trace lines to the file named by an environment variable, and quotes texts so
 * that each one stays on a single line.
 */
#include "platform/linux/system/process/platform_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void platform_log(const char* format, ...) {
    // Read on every call: the log is for tests and people, who may point it
    // elsewhere between runs; and the file is opened only for the line, so
    // that lines of several processes interleave whole.
    const char* path = std::getenv("DFUT_PLATFORM_LOG");
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    // Saved and restored so that logging never changes the errno that a caller is about to read.
    const int saved_errno = errno;
    va_list args;
    va_start(args, format);
    va_list measure;
    // Using a va_list consumes it, so the measuring pass gets its own copy and args stays fresh
    // for the real write.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length >= 0) {
        std::string line(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(&line[0], line.size(), format, args);
        // The buffer holds the length plus one byte for vsnprintf's terminator; that last byte
        // becomes the newline, so the terminator is never written to the file.
        line.back() = '\n';
        if (FILE* log = std::fopen(path, "a")) {
            std::fwrite(line.data(), 1, line.size(), log);
            std::fclose(log);
        }
    }
    va_end(args);
    errno = saved_errno;
}

std::string quoted(const char* text) {
    if (text == nullptr) {
        return "null";
    }
    std::string out = "\"";
    for (const char* at = text; *at != '\0'; ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            // Other control bytes and DEL become \xHH; for example, byte 0x1B gives \x1b.
            if (c < 0x20 || c == 0x7F) {
                char escape[5];
                std::snprintf(escape, sizeof escape, "\\x%02x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}
