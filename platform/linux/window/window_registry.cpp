/*
 * Owns every window record through unique_ptr in a map keyed by handle value. Handles come from a
 * counter that grows by 4 from 0x10000, so the first handle is 0x10004. The lookups return raw
 * pointers, which stay valid until remove_window erases the record. Erasing the record also
 * destroys its control.
 */
#include "platform/linux/window/window_registry.h"

#include <map>

namespace {

// Keyed by handle value; handles only grow, so the order of the map is the
// order of creation and a destroyed window's handle never comes back.
std::map<uintptr_t, std::unique_ptr<WindowRecord>> windows;
uintptr_t last_handle = 0x10000;
constexpr uintptr_t HANDLE_STEP = 4;

}  // namespace

WindowRecord* add_window(HWND parent) {
    // The counter moves before the record is made, so 0x10000 itself is never given out.
    last_handle += HANDLE_STEP;
    auto record = std::make_unique<WindowRecord>();
    record->handle = reinterpret_cast<HWND>(last_handle);
    record->parent = parent;
    record->control_id = 0;
    record->procedure = nullptr;
    record->frame = nullptr;
    record->destroying = false;
    WindowRecord* added = record.get();
    windows[last_handle] = std::move(record);
    return added;
}

WindowRecord* find_window(HWND window) {
    const auto found = windows.find(reinterpret_cast<uintptr_t>(window));
    return found == windows.end() ? nullptr : found->second.get();
}

WindowRecord* window_or_error(HWND window) {
    WindowRecord* record = find_window(window);
    if (record == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    return record;
}

// Erasing destroys the record, so any pointer to it that was taken earlier is left dangling.
void remove_window(HWND window) {
    windows.erase(reinterpret_cast<uintptr_t>(window));
}

std::vector<WindowRecord*> controls_of(HWND dialog) {
    std::vector<WindowRecord*> controls;
    for (const auto& entry : windows) {
        // Every window is scanned, and matches come out in ascending handle order.
        if (entry.second->parent == dialog) {
            controls.push_back(entry.second.get());
        }
    }
    return controls;
}

BOOL IsWindow(HWND window) {
    return find_window(window) != nullptr;
}
