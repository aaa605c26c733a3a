/*
 * Gives the shared window handle its one definition, starting as null.
 */
#include "ui/main_window.h"

HWND main_window = nullptr;
