/*
 * Supplies the Windows build's system_help(). It returns one static SystemHelp whose strings cover
 * COM port naming, the statuses for Ctrl-C, Ctrl-Break and a closed console, finding ports in
 * Device Manager, examples, and Ctrl-Z then Enter as the end of standard input.
 */
#include "cli/front_desk/system_help.h"

// Each call returns the same object, so the reference stays valid for the whole run.
const SystemHelp& system_help() {
    // Built once on the first call. The string literals are matched to SystemHelp's fields by
    // position, so they must stay in the struct's field order.
    static const SystemHelp HELP = {
        "PORT is a COM port: COMn or \\\\.\\COMn, n from 1 to 998 (any case, as the dfut\n"
        "window lists them).\n",

        "  130  interrupted by Ctrl-C; 149 by Ctrl-Break; 129 the console window was\n"
        "       closed: the port is closed and free again; while the image is read,\n"
        "       at once, and nothing was sent\n",

        "Ports on Windows: Device Manager lists the serial ports under \"Ports (COM &\n"
        "LPT)\", each with its number, e.g. \"USB Serial Port (COM5)\"; a USB adapter\n"
        "may get another number in another USB socket, and dfut-cli --list shows the\n"
        "ports there are now. A port opens for one program at a time: close a\n"
        "terminal program that holds it before running dfut-cli.\n",

        "  dfut-cli COM5                         update the device on COM5\n"
        "  dfut-cli -q -i app.bin \\\\.\\COM12      send app.bin, no trace\n"
        "  dfut-cli -i app.hex COM5              send an Intel HEX file\n"
        "  type app.srec | dfut-cli -i - COM5    send S-records from standard input\n"
        "  dfut-cli --verify-only -i app.elf COM5\n"
        "                                        does the device hold app.elf?\n"
        "  dfut-cli --only-if-different -i app.hex COM5\n"
        "                                        send app.hex only to a device without it\n"
        "  dfut-cli --no-reset -i app.bin COM5   send app.bin, leave the device in its\n"
        "                                        update mode\n"
        "  dfut-cli --list                       which COM ports there are\n",

        "Ctrl-Z, then Enter",
    };
    return HELP;
}
