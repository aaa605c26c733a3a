// Writing to a pipe whose reader has gone: on Linux the SIGPIPE signal would
// end the process; Windows has no such signal and fails the write.
#pragma once

#include <cstdio>

// From here on such a write fails with an error and the process goes on.
void survive_closed_pipes();

// Whether `stream` is a pipe or socket whose reader has gone, so that writes
// to it fail: the reader's choice (`| head`), not a loss. False where that
// cannot be told without writing (Windows).
bool reader_has_gone(std::FILE* stream);
