/*
 * Supplies the Linux build's system_help(), the system-specific parts of --help. It returns one
 * static SystemHelp whose five strings fill, in declaration order, what PORT may be, the exit
 * statuses of an interrupted run, where ports come from, examples and how standard input is ended.
 */
#include "cli/front_desk/system_help.h"

// Each call returns the same object, so callers may keep the reference for the life of the
// program.
const SystemHelp& system_help() {
    // A function-local static is built on the first call and never freed. Its strings are
    // positional, so their order must follow the field order of SystemHelp. In "\\\\.\\comN" each
    // doubled backslash prints as one, giving \\.\comN.
    static const SystemHelp HELP = {
        "PORT is comN or \\\\.\\comN, N from 1 to 998 (any case, as the dfut window\n"
        "lists them), or the path of a serial device such as /dev/ttyUSB0. A terminal\n"
        "that is not a serial line (this session's own, a virtual console, /dev/ptmx)\n"
        "is refused.\n",

        "  130  interrupted by Ctrl-C (SIGINT); 143 terminated (SIGTERM); 129 the\n"
        "       terminal closed (SIGHUP); 131 Ctrl-\\ (SIGQUIT); 128+N any other signal N\n"
        "       that would end it: the port is closed and free again; while the image\n"
        "       is read, at once, and nothing was sent\n",

        "Ports on Linux: com1-com32 are /dev/ttyS0-31, com33-com64 /dev/ttyUSB0-31,\n"
        "com65-com96 /dev/ttyACM0-31; ARM boards' own UARTs: com97-com128\n"
        "/dev/ttyAMA0-31, com129-com160 /dev/ttymxc0-31, com161-com192 /dev/ttyLP0-31,\n"
        "com193-com224 /dev/ttySTM0-31, com225-com256 /dev/ttyTHS0-31. When\n"
        "DFUT_COMPORTS names a folder, comN is the entry comN of that folder instead\n"
        "(usually a link to a device), and only the entries there exist; a folder\n"
        "that cannot be read is an error. Using a serial device needs membership of\n"
        "the group that owns it, usually dialout: sudo usermod -aG dialout $USER, then\n"
        "log in again. A port opens for one program at a time, and gets back its\n"
        "settings after.\n",

        "  dfut-cli com33                        update the device on /dev/ttyUSB0\n"
        "  dfut-cli -q -i app.bin /dev/ttyACM0   send app.bin, no trace\n"
        "  dfut-cli -i app.hex com33             send an Intel HEX file\n"
        "  gunzip -c app.srec.gz | dfut-cli -i - com33\n"
        "                                        send S-records from standard input\n"
        "  dfut-cli --verify-only -i app.elf com33\n"
        "                                        does the device hold app.elf?\n"
        "  dfut-cli --only-if-different -i app.hex com33\n"
        "                                        send app.hex only to a device without it\n"
        "  dfut-cli --no-reset -i app.bin com33  send app.bin, leave the device in its\n"
        "                                        update mode\n"
        "  dfut-cli --list                       which ports there are\n",

        "Ctrl-D",
    };
    return HELP;
}
