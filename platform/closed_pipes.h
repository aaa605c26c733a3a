// Writing to a pipe whose reader has gone: on Linux the SIGPIPE signal would
// end the process; Windows has no such signal and fails the write.
#pragma once

// From here on such a write fails with an error and the process goes on.
void survive_closed_pipes();
