// A whole two-bank update of a revision-1 card with a realistic time model:
// posted stores, a round trip for every load, and the part's times, once as
// fixed typical times (an erase that ends between two of the tool's polls)
// and once drawn within the datasheet's ranges. Prints for each the modelled
// time beside the time the flash itself is busy, their ratio (what the bus
// and the polls add), and the window accesses each image byte costs.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "card/card.h"
#include "images/catalogue.h"
#include "pflash/pflash.h"
#include "sim/rev1_card.h"
#include "sim/sim.h"
#include "state/state.h"

namespace {

bool run(const char* profile, const std::function<void(sim::Rev1Card&)>& timing) {
    card_close();
    sim::reset();
    auto card = std::make_shared<sim::Rev1Card>();
    card->card_type = CARD_TYPE_LOMVAR;
    card->firmware_version = 1;
    card->window_access_cost_ns = 100;  // a store, and a load's way out
    card->load_extra_ns = 900;          // a load's way back
    card->read_latency_ns = 200;        // the card's bus cycle on the flash
    timing(*card);
    for (std::uint32_t m = 1; m <= 16; ++m) card->array[m] = static_cast<std::uint8_t>('0' + m % 10);
    sim::add_interface("\\\\?\\pci#ven_6b2d&dev_5a21&subsys_00011234&rev_00#tarvmidi1#{0}", card);
    if (card_probe(0) != 1 || card_open(0) != 1 || card_map_registers() != 1) {
        std::fprintf(stderr, "bench_pflash: the simulated card did not open\n");
        return false;
    }
    driverkit_flavour = 1;
    flash_all = 0;
    up_to_date = 0;

    const std::uint64_t t0 = sim::now_ns();
    const std::uint64_t accesses0 = card->window_accesses;
    const auto wall0 = std::chrono::steady_clock::now();
    const std::int32_t result = pflash_update();
    const auto wall1 = std::chrono::steady_clock::now();
    const std::uint64_t modelled_ns = sim::now_ns() - t0;
    const std::uint64_t accesses = card->window_accesses - accesses0;
    card_unmap_registers();
    card_close();

    const double image_bytes = 2.0 * PFLASH_IMAGE_SIZE;
    const double busy_ns = static_cast<double>(card->busy_ns);
    std::printf("bench_pflash: two-bank update, %s: result %d, error %X, stage %d\n", profile, result,
                static_cast<unsigned>(update_status.error_code.load()), update_status.stage.load());
    std::printf("  modelled time         %8.2f s\n", modelled_ns / 1e9);
    std::printf("  flash busy            %8.2f s (%llu programs, %llu sector erases)\n", busy_ns / 1e9,
                static_cast<unsigned long long>(card->programs), static_cast<unsigned long long>(card->erases));
    std::printf("  modelled / busy       %8.3f\n", busy_ns > 0 ? modelled_ns / busy_ns : 0.0);
    std::printf("  window accesses       %llu, %.2f per image byte\n", static_cast<unsigned long long>(accesses),
                accesses / image_bytes);
    std::printf("  bus cycles            %llu writes, %llu reads\n", static_cast<unsigned long long>(card->bus_writes),
                static_cast<unsigned long long>(card->bus_reads));
    std::printf("  protocol violations   %llu\n", static_cast<unsigned long long>(card->protocol_violations));
    std::printf("  host time             %8.2f s\n", std::chrono::duration<double>(wall1 - wall0).count());
    return result == 0 && card->protocol_violations == 0;
}

}  // namespace

int main() {
    const bool typical = run("typical times", [](sim::Rev1Card& c) {
        c.program_time_ns = 9'000;
        c.erase_time_ns = 750'000'000;  // not a multiple of the 100 ms poll
    });
    const bool ranges = run("datasheet ranges", [](sim::Rev1Card& c) { c.timing_seed = 0xBE4C4; });
    return typical && ranges ? 0 : 1;
}
