/*
 * Writes each status line into the main window's status control, found by its identifier.
 */
#include "ui/status_field.h"

#include "ui/control_ids.h"
#include "ui/main_window.h"

void show_in_status_field(const char* text) {
    SetDlgItemTextA(main_window, STATUS_FIELD_ID, text);
}
