/*
 * Hides a std::mutex behind a pointer; lock and unlock pass straight to it.
 */
#include "platform/run_lock.h"

#include <mutex>

struct RunLock::State {
    std::mutex mutex;
};

RunLock::RunLock() : state_(new State) {}

RunLock::~RunLock() {
    delete state_;
}

void RunLock::lock() {
    state_->mutex.lock();
}

void RunLock::unlock() {
    state_->mutex.unlock();
}
