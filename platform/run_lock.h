// A lock for what runs on threads of their own share (parallel_runs.h): the
// system's own on Windows, whose compiler (win32 thread model) has no
// std::mutex.
#pragma once

class RunLock {
public:
    RunLock();
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    void lock();
    void unlock();

private:
    struct State;
    State* state_;
};

// Holds a RunLock for as long as it lives.
class RunLockHold {
public:
    explicit RunLockHold(RunLock& lock) : lock_(lock) { lock_.lock(); }
    ~RunLockHold() { lock_.unlock(); }
    RunLockHold(const RunLockHold&) = delete;
    RunLockHold& operator=(const RunLockHold&) = delete;

private:
    RunLock& lock_;
};
