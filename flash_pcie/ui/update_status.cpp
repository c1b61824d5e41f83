// The status record and the one lock that keeps its clears apart from the
// timer's test of shown_progress.
#include "ui/update_status.h"

#include <mutex>

UpdateStatus update_status{};

namespace {

// Held around each clear and around the timer's read, compare and store of
// progress, so that a clear on the worker thread never falls between them.
// Without it a tick could read the previous run's final value, the clear
// could then zero shown_progress, and the tick would store and handle that
// final value again mid-run.
std::mutex status_lock;

}  // namespace

void update_status_clear() {
    std::lock_guard<std::mutex> hold(status_lock);
    update_status.operation.store(0, std::memory_order_relaxed);
    update_status.progress.store(0, std::memory_order_relaxed);
    update_status.shown_progress.store(0, std::memory_order_relaxed);
    update_status.error_code.store(0, std::memory_order_relaxed);
    update_status.stage.store(0, std::memory_order_relaxed);
    update_status.written.store(0, std::memory_order_relaxed);
}

int update_status_take_change(std::int32_t* progress) {
    std::lock_guard<std::mutex> hold(status_lock);
    // Acquire: a final value brings the run's error code, stage and written
    // flag with it, and the worker's stores of worker_busy and worker_thread.
    const std::int32_t p = update_status.progress.load(std::memory_order_acquire);
    if (p == update_status.shown_progress.load(std::memory_order_relaxed)) return 0;
    update_status.shown_progress.store(p, std::memory_order_relaxed);
    *progress = p;
    return 1;
}
