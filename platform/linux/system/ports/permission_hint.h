// The window lists only the ports it can open, so a user who may not open a
// port would see it missing without a word. The probe calls this when the
// device of port `name` ("\\.\comN") exists but refused this user.
#pragma once

// One line on standard error, once per device for the life of the process,
// naming the device and the group to join.
void hint_at_missing_permission(const char* name);
