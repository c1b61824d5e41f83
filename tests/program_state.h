// Puts every program-wide word of the tool and the simulator back to its
// value at program start, so that each test begins like a fresh run.
#pragma once

#include <cstring>

#include "card/card.h"
#include "sim/sim.h"
#include "ui/dlg.h"
#include "ui/update_status.h"

inline void reset_program_state() {
    card_close();
    sim::reset();
    std::memset(&device_paths, 0, sizeof device_paths);
    card_count = 0;
    selected_index = 0;
    card_identity.card_type = 0;
    std::memset(card_identity.serial_chars, 0, 8);
    card_identity.hw_rev2 = 0;
    card_identity.firmware_version = 0;
    register_window = 0;
    dialog_window = nullptr;
    worker_thread = nullptr;
    worker_busy = 0;
    flash_all = 0;
    driverkit_flavour = 1;
    new_version = 0;
    current_version = 0;
    fallback_version = 0;
    up_to_date = 0;
    dlg_card_identified = 0;
    update_status_clear();
}
