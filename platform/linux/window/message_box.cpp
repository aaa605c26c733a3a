// The message box: a modal window with the text, a warning icon when asked
// for, and one OK button. While it is up, its own loop goes on dispatching the
// thread's messages, so timers still reach their window procedures; with an
// owner, the owner takes no input until the box is gone.

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstdio>

#include "platform/linux/window/display_connection.h"
#include "platform/linux/window/fltk_text.h"
#include "platform/linux/window/message_queue.h"
#include "platform/linux/system/process/platform_log.h"
#include "platform/linux/window/window_registry.h"

namespace {

constexpr int TEXT_SIZE = 12;
constexpr int MARGIN = 12;
constexpr int ICON_SIZE = 32;
constexpr int WIDEST_TEXT = 480;  // longer lines wrap
// Drawing wraps a line that fills the measured width exactly; a little room keeps it whole.
constexpr int WRAP_SLACK = 4;
constexpr int BUTTON_W = 75;
constexpr int BUTTON_H = 23;

class WarningIcon : public Fl_Widget {
public:
    WarningIcon(int x, int y) : Fl_Widget(x, y, ICON_SIZE, ICON_SIZE) {}

    void draw() override {
        const int left = x(), top = y(), right = x() + w() - 1, bottom = y() + h() - 1;
        const int middle = left + w() / 2;
        fl_color(FL_YELLOW);
        fl_polygon(middle, top, right, bottom, left, bottom);
        fl_color(FL_BLACK);
        fl_loop(middle, top, right, bottom, left, bottom);
        fl_font(FL_HELVETICA_BOLD, h() * 2 / 3);
        fl_draw("!", left, top + h() / 4, w(), h() * 3 / 4, FL_ALIGN_CENTER);
    }
};

class MessageWindow : public Fl_Double_Window {
public:
    MessageWindow(int w, int h, const char* caption) : Fl_Double_Window(w, h) {
        copy_label(caption);
        callback(on_dismiss, this);  // the close box and Escape
    }

    static void on_dismiss(Fl_Widget*, void* data) { static_cast<MessageWindow*>(data)->dismissed = true; }

    bool dismissed = false;
};

// Where the box goes: centred over its owner, or on the screen.
void place(MessageWindow& box, const WindowRecord* owner) {
    if (owner != nullptr && owner->frame != nullptr && owner->frame->shown()) {
        const Fl_Window& frame = *owner->frame;
        box.position(frame.x() + (frame.w() - box.w()) / 2, frame.y() + (frame.h() - box.h()) / 2);
    } else {
        box.position((Fl::w() - box.w()) / 2, (Fl::h() - box.h()) / 2);
    }
}

int show_and_wait(const WindowRecord* owner, const char* text, const char* caption, bool warning) {
    const std::string label = label_text(text);
    fl_font(FL_HELVETICA, TEXT_SIZE);
    int text_w = 0, text_h = 0;
    fl_measure(label.c_str(), text_w, text_h);
    if (text_w > WIDEST_TEXT) {
        text_w = WIDEST_TEXT;
        text_h = 0;
        fl_measure(label.c_str(), text_w, text_h);
    }
    text_w += WRAP_SLACK;
    const int text_x = warning ? MARGIN + ICON_SIZE + MARGIN : MARGIN;
    const int body_h = std::max(text_h, warning ? ICON_SIZE : 0);
    const int box_w = std::max(text_x + text_w + MARGIN, BUTTON_W + 2 * MARGIN);
    const int button_y = MARGIN + body_h + MARGIN;

    MessageWindow box(box_w, button_y + BUTTON_H + MARGIN, caption);
    if (warning) {
        new WarningIcon(MARGIN, MARGIN);
    }
    auto* message = new Fl_Box(text_x, MARGIN, text_w, body_h);
    message->copy_label(label.c_str());
    message->labelsize(TEXT_SIZE);
    message->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_WRAP);
    auto* ok = new Fl_Return_Button(box_w - MARGIN - BUTTON_W, button_y, BUTTON_W, BUTTON_H, "OK");
    ok->labelsize(TEXT_SIZE);
    ok->callback(MessageWindow::on_dismiss, &box);
    box.end();
    place(box, owner);
    if (owner != nullptr) {
        box.set_modal();
    }
    box.show();

    while (!box.dismissed) {
        MSG queued;
        if (next_message(&queued, &box.dismissed, false)) {
            DispatchMessageA(&queued);
        }
    }
    return IDOK;
}

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (caption == nullptr) {
        caption = "Error";  // the system's default caption
    }
    if (text == nullptr) {
        text = "";
    }
    platform_log("MessageBoxA owner=%s caption=%s text=%s", owner ? "window" : "none", quoted(caption).c_str(),
                 quoted(text).c_str());
    // One OK button, and no icon or the warning icon: what this layer draws.
    const UINT icon = type & MB_ICONMASK;
    if ((type & MB_TYPEMASK) != MB_OK || (icon != 0 && icon != MB_ICONWARNING)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    const WindowRecord* owner_record = nullptr;
    if (owner != nullptr && (owner_record = window_or_error(owner)) == nullptr) {
        return 0;
    }
    if (!display_available()) {
        // With no display the message still reaches a person, on standard error.
        std::fprintf(stderr, "%s: %s\n", caption, text);
        return IDOK;
    }
    return show_and_wait(owner_record, text, caption, icon == MB_ICONWARNING);
}
