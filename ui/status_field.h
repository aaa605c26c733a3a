#pragma once

// Shows each status line in the main window's status field; start-up makes it
// the status listener.
void show_in_status_field(const char* text);
