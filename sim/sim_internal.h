// What the simulator's own sources share; tests use sim.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os.h"
#include "sim/sim.h"

namespace sim {

bool key_held(int vk);
// True once after set_key pressed the key, as bit 0 of the key state tells.
bool key_pressed_since_query(int vk);
void record_message_box(os::HWND owner, const char* text, const char* caption, os::UINT style);
// Runs the action that on_clock_read set, if any.
void clock_read();
bool alloc_should_fail(std::size_t bytes);
void count_allocation(int delta);
void reset_core();

// Maps the card's register window; answers its base address.
std::uint32_t map_window(Card* card);
bool unmap_window(Card* card, std::uint32_t address);

// Closes a handle that is not a card's (a thread's); answers FALSE for an unknown one.
os::BOOL close_platform_handle(os::HANDLE handle);
// Forgets the platform handles (threads) the host build keeps.
void reset_platform();

}  // namespace sim
