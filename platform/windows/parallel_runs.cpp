#include "platform/parallel_runs.h"

#include <vector>

#include "platform/win32.h"

namespace {

struct Task {
    const std::function<void(int)>* body;
    int index;
};

DWORD WINAPI run_task(LPVOID parameter) {
    const Task* task = static_cast<const Task*>(parameter);
    (*task->body)(task->index);
    return 0;
}

}  // namespace

// CreateThread rather than std::thread: the compiler's win32 thread model
// has none, and the system's threads need no runtime DLL.
void run_in_parallel(int count, const std::function<void(int)>& body, const std::function<void()>& watch,
                     unsigned period_ms) {
    std::vector<Task> tasks;
    for (int i = 0; i < count; ++i) tasks.push_back(Task{&body, i});
    std::vector<HANDLE> threads;
    for (Task& task : tasks) {
        HANDLE thread = CreateThread(nullptr, 0, run_task, &task, 0, nullptr);
        if (thread == nullptr) {
            run_task(&task);  // no thread to be had: this run goes on this one
        } else {
            threads.push_back(thread);
        }
    }
    for (HANDLE thread : threads) {
        while (WaitForSingleObject(thread, period_ms) == WAIT_TIMEOUT) watch();
        CloseHandle(thread);
    }
    watch();
}
