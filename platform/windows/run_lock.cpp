/*
 * Wraps a critical section kept in a heap State, which the constructor sets up and the destructor
 * tears down; lock and unlock may nest on one thread.
 */
#include "platform/run_lock.h"

#include "platform/win32.h"

struct RunLock::State {
    CRITICAL_SECTION section;
};

RunLock::RunLock() : state_(new State) {
    InitializeCriticalSection(&state_->section);
}

RunLock::~RunLock() {
    DeleteCriticalSection(&state_->section);
    delete state_;
}

void RunLock::lock() {
    EnterCriticalSection(&state_->section);
}

void RunLock::unlock() {
    LeaveCriticalSection(&state_->section);
}
