// The worker thread that runs one update on the open card.
#include "card/card.h"
#include "pflash/pflash.h"
#include "sflash/sflash.h"
#include "state/state.h"
#include "ui/dlg.h"

namespace {

bool card_type_known(std::uint32_t type) {
    switch (type) {
    case CARD_TYPE_PCIE:
    case CARD_TYPE_QUAV:
    case CARD_TYPE_LOMVAR:
    case CARD_TYPE_QUILO:
    case CARD_TYPE_QUAV_EXPRESSCARD:
    case CARD_TYPE_TESSAN:
        return true;
    default:
        return false;
    }
}

// The last store of a run: release, so that a timer that reads the final
// value also sees the run's record and the worker's words at 0.
void store_final_progress(bool failed) {
    update_status.progress.store(failed ? PROGRESS_FAILED : PROGRESS_DONE, std::memory_order_release);
}

}  // namespace

// Hands the open card to the updater of its revision and turns the answer
// into the final progress value. Answers 1 in every case.
os::DWORD OS_WINAPI update_worker_thread(os::LPVOID) {
    // Read once: the revision-1 updater's type swap does not reach this run.
    const std::uint32_t type = card_identity.card_type;
    worker_busy = 1;

    bool failed = false;
    if (!card_type_known(type)) {
        update_status_clear();
    } else if (card_identity.hw_rev2) {
        failed = sflash_select_image() != 0;
    } else if (card_map_registers() == 1) {
        failed = pflash_update() != 0;
        card_unmap_registers();
    } else {
        // No window: the flash is not touched, and the run fails with code 0, stage 0.
        update_status_clear();
        failed = true;
    }

    worker_busy = 0;
    worker_thread = nullptr;
    store_final_progress(failed);
    return 1;
}

void update_report_failed_start() {
    update_status_clear();
    store_final_progress(true);
}
