#include "records/record_store.h"

#include <utility>

namespace {

void disconnect(RecordStore& store) {
    if (store.handle != nullptr) {
        store.operations->close(store.handle);
        store.handle = nullptr;
    }
}

}  // namespace

bool write_kept_rows(RecordStore& store) {
    if (store.handle == nullptr && !store.operations->open(store.target, true, store.handle, store.last_error)) {
        store.handle = nullptr;
        return false;
    }
    while (!store.unwritten.empty()) {
        if (!store.operations->insert(store.handle, store.unwritten.front(), store.last_error)) {
            // Connected again at the next row: a server that restarted, a
            // file that is writable again, are found that way.
            disconnect(store);
            return false;
        }
        store.unwritten.pop_front();
    }
    store.last_error.clear();
    return true;
}

bool open_record_store(RecordStore& store, const std::string& target, std::string& error) {
    store.operations = &store_operations_for(target);
    store.target = target;
    if (!store.operations->open(target, true, store.handle, error)) {
        store.handle = nullptr;
        return false;
    }
    if (!store.operations->check_writable(store.handle, error)) {
        disconnect(store);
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

std::string describe_record_target(const std::string& target) {
    if (&store_operations_for(target) != &POSTGRES_STORE) {
        return "the SQLite file " + target;
    }
    std::string shown = target;
    const size_t user = shown.find("://") + 3;
    const size_t at = shown.find('@', user);
    const size_t colon = shown.find(':', user);
    if (at != std::string::npos && colon < at) {
        shown.erase(colon, at - colon);
    }
    return "the PostgreSQL database " + shown;
}
