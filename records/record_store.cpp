/*
 * Keeps a run's rows and writes them through the StoreOperations table that store_operations_for
 * picks for the target. open_record_store opens for writing and probes one write; record_board
 * appends a row to `unwritten` and calls write_kept_rows, which reconnects whenever `handle` is
 * null and writes from the front. A failed write leaves the row at the front and disconnects
 * unless the store reports a lock, so the next call reconnects. Every error text passes through
 * hide_password before it is kept, and describe_record_target uses it to name a PostgreSQL target.
 */
#include "records/record_store.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

// %41 as A; a broken escape is left as it is.
std::string percent_decoded(const std::string& text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the '%': for "%41" (size 3) at i=0, 2 < 3 holds and
        // 'A' is added, while a trailing "%4" is copied as it is.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Resetting handle to null is what tells write_kept_rows to reconnect, and it makes a second call
// do nothing.
void disconnect(RecordStore& store) {
    if (store.handle != nullptr) {
        store.operations->close(store.handle);
        store.handle = nullptr;
    }
}

}  // namespace

bool write_kept_rows(RecordStore& store) {
    store.locked = false;
    std::string note;
    // Opens only when disconnected; a failed open leaves handle null so the next call tries again.
    if (store.handle == nullptr &&
        !store.operations->open(store.target, true, store.give_up, store.handle, note, store.last_error)) {
        store.handle = nullptr;
        store.last_error = hide_password(store.target, store.last_error);
        return false;
    }
    while (!store.unwritten.empty()) {
        // Only the front row is tried, and it is popped only once written, so a failing row stays
        // first and the order is kept.
        const WriteOutcome outcome = store.operations->insert(store.handle, store.unwritten.front(), store.last_error);
        store.last_error = hide_password(store.target, store.last_error);
        if (outcome != WriteOutcome::WRITTEN) {
            // Stays true while the same front row keeps failing after an IN_DOUBT attempt, even if
            // a later attempt plainly FAILED; it is cleared only once that row is written.
            store.first_in_doubt = store.first_in_doubt || outcome == WriteOutcome::IN_DOUBT;
            // Another program's lock passes by itself; anything else is
            // connected again at the next row: a server that restarted, a
            // file that is writable again, are found that way.
            store.locked = store.operations->locked(store.handle);
            if (!store.locked) disconnect(store);
            return false;
        }
        store.unwritten.pop_front();
        store.first_in_doubt = false;
    }
    // Reached only with nothing kept, so an empty last_error means every row is written.
    store.last_error.clear();
    return true;
}

bool open_record_store(RecordStore& store, const std::string& target, std::string& error) {
    store.operations = &store_operations_for(target);
    store.target = target;
    if (!store.operations->open(target, true, store.give_up, store.handle, store.note, error)) {
        store.handle = nullptr;
        error = hide_password(target, error);
        return false;
    }
    if (!store.operations->check_writable(store.handle, error)) {
        disconnect(store);
        error = hide_password(target, error);
        return false;
    }
    return true;
}

bool record_board(RecordStore& store, const BoardRow& row) {
    store.unwritten.push_back(row);
    return write_kept_rows(store);
}

std::vector<BoardRow> close_record_store(RecordStore& store) {
    disconnect(store);
    std::vector<BoardRow> rows(std::make_move_iterator(store.unwritten.begin()),
                               std::make_move_iterator(store.unwritten.end()));
    store.unwritten.clear();
    return rows;
}

std::string hide_password(const std::string& target, std::string text) {
    // Non-PostgreSQL targets are returned unchanged.
    if (&store_operations_for(target) != &POSTGRES_STORE) return text;
    std::vector<std::string> passwords;
    const size_t user = target.find("://") + 3;
    const size_t at = target.find('@', user);
    const size_t colon = target.find(':', user);
    if (at != std::string::npos && colon < at && colon + 1 < at) {
        passwords.push_back(target.substr(colon + 1, at - colon - 1));
    }
    for (size_t key = target.find("password=", user); key != std::string::npos;
         key = target.find("password=", key + 1)) {
        const size_t value = key + std::string("password=").size();
        const size_t end = target.find('&', value);
        // Only a "password=" that starts a query parameter and has a value counts; with no '&'
        // after it, the value runs to the end.
        if ((target[key - 1] == '?' || target[key - 1] == '&') && value < std::min(end, target.size())) {
            passwords.push_back(target.substr(value, end - value));
        }
    }
    for (const std::string& raw : passwords) {
        // Both forms are searched, since a message may echo the escaped "p%40ss" or the decoded
        // "p@ss".
        for (const std::string& password : {raw, percent_decoded(raw)}) {
            for (size_t found = text.find(password); found != std::string::npos;
                 found = text.find(password, found + 4)) {
                text.replace(found, password.size(), "****");
            }
        }
    }
    return text;
}

std::string describe_record_target(const std::string& target) {
    if (&store_operations_for(target) != &POSTGRES_STORE) {
        return "the SQLite file " + target;
    }
    return "the PostgreSQL database " + hide_password(target, target);
}
