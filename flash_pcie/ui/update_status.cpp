#include "ui/update_status.h"

UpdateStatus update_status{};

void update_status_clear() {
    update_status.operation.store(0, std::memory_order_relaxed);
    update_status.progress.store(0, std::memory_order_relaxed);
    update_status.shown_progress.store(0, std::memory_order_relaxed);
    update_status.error_code.store(0, std::memory_order_relaxed);
    update_status.stage.store(0, std::memory_order_relaxed);
    update_status.written.store(0, std::memory_order_relaxed);
}
