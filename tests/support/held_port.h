#pragma once

// A port held by another process, as a second program on the same machine
// would hold it: a forked child runs `hold`, which opens the port in its own
// way and says whether that worked, and keeps what it opened until release()
// or until this object goes (or this process ends).

#include <sys/types.h>

#include <functional>

class HeldPort {
public:
    explicit HeldPort(const std::function<bool()>& hold);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    // Whether the holder has the port.
    bool held() const { return held_; }

    // Lets the holder go and waits for it to end: true when it held the port
    // to the end and exited as it should.
    bool release();

private:
    pid_t holder_ = -1;
    int release_ = -1;
    bool held_ = false;
};
