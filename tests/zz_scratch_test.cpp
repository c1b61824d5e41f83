/*
 * Runs one full pflash_update against a simulated PCIe card and prints its status, bus counters,
 * simulated and wall-clock time and first protocol violation, asserting nothing.
 */
#include "rev1_fixture.h"
#include <chrono>
TEST(Scratch, WholeRun) {
    auto card = rev1::open_card(CARD_TYPE_PCIE, 20);
    card->program_time_ns = 1000;
    flash_all = 0; driverkit_flavour = 1; up_to_date = 0;
    // Wall time from steady_clock is printed beside the simulator's virtual time from sim::now_ns.
    auto t0 = std::chrono::steady_clock::now();
    std::int32_t r = pflash_update();
    auto t1 = std::chrono::steady_clock::now();
    printf("r=%d code=%x stage=%d accesses=%llu reads=%llu writes=%llu virt=%llu ms real=%lld ms viol=%llu %s\n", r, update_status.error_code.load(), update_status.stage.load(),
      (unsigned long long)card->window_accesses, (unsigned long long)card->bus_reads, (unsigned long long)card->bus_writes, (unsigned long long)(sim::now_ns()/1000000), (long long)std::chrono::duration_cast<std::chrono::milliseconds>(t1-t0).count(), (unsigned long long)card->protocol_violations, card->first_violation.c_str());
}
