// Opening the device behind a serial port name: written once for CreateFileA
// and for the fopen with which the program probes for ports.
#pragma once

// Opens the device that `name` stands for (see port_names.h) with `access`
// (O_RDONLY, O_WRONLY or O_RDWR), never blocking and never as the controlling
// terminal, and takes the port's lock when `exclusive`. Only a terminal is a
// serial port: a name that stands for anything else (a regular file, a FIFO,
// a directory, /dev/null) is not present, and is not opened at all unless its
// kind shows only once it is open; with `untouched_if_held`, nor is a port
// whose lock another opener holds. Returns the descriptor, non-blocking, or
// -1 with errno: ENOENT when not present, EWOULDBLOCK when another opener
// holds the lock, or what open() said (EACCES for no permission).
int open_port_device(const char* name, int access, bool exclusive, bool untouched_if_held);
