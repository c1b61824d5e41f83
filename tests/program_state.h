// Puts every program-wide word of the tool and the simulator back to its
// value at program start, so that each test begins like a fresh run.
#pragma once

#include "card/card.h"
#include "sim/sim.h"
#include "state/state.h"

inline void reset_program_state() {
    card_close();
    sim::reset();
    program_state_reset();
}
