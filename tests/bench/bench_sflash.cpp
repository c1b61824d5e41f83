// A forced update of the largest revision-2 image on a simulated card, once
// with the model's time profile of a real card and once with the flash's
// typical datasheet times (64 KiB sector erase about 130 ms, page program
// about 250 us). Prints for each the modelled time of the whole update beside
// the time the flash itself is busy, and their ratio: what the driver calls
// and the status polls add.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "card/card.h"
#include "images/catalogue.h"
#include "sflash/sflash.h"
#include "sim/rev2_card.h"
#include "sim/sim.h"
#include "state/state.h"

namespace {

bool run(const char* profile, const std::function<void(sim::Rev2Card&)>& timing) {
    card_close();
    sim::reset();
    auto card = std::make_shared<sim::Rev2Card>(CARD_TYPE_QUAV, 210, BOARD_ID_QUAV);
    card->use_realistic_timing();
    timing(*card);
    sim::add_interface(
        "\\\\?\\pci#ven_6b2d&dev_5a22&subsys_00011&rev_01#4&1a2b3c&0&00e0#{6994ad04-93ef-11d0-a3cc-00a0c9223196}"
        "\\tarvmidi1",
        card);
    if (card_probe(0) != 1 || card_open(0) != 1) {
        std::fprintf(stderr, "the simulated card did not open\n");
        return false;
    }
    driverkit_flavour = 1;
    flash_all = 0;
    current_version = static_cast<std::int32_t>(card_identity.firmware_version.load());
    fallback_version = static_cast<std::int32_t>(sflash_read_version_word(VERSION_WORD_FALLBACK));
    const FirmwareImage* image = image_find(2, CARD_TYPE_QUAV, 1, current_version);
    if (image == nullptr) return false;

    sim::set_key(os::VK_SHIFT, true);
    sim::set_key(os::VK_MENU, true);
    sim::set_key(os::VK_CONTROL, true);

    const std::uint64_t t0 = sim::now_ns();
    const std::uint64_t busy0 = card->busy_ns;
    const std::uint64_t calls0 = card->driver_calls;
    const std::uint64_t commands0 = card->commands;
    const auto wall0 = std::chrono::steady_clock::now();
    const std::int32_t result = sflash_select_image();
    const auto wall = std::chrono::steady_clock::now() - wall0;
    const double total_s = static_cast<double>(sim::now_ns() - t0) / 1e9;
    const double busy_s = static_cast<double>(card->busy_ns - busy0) / 1e9;

    std::printf("forced update, card type 210, image %d bytes, version %d, %s\n", image->length, image->version,
                profile);
    std::printf("result                  %d (error code %08X)\n", result,
                static_cast<std::uint32_t>(update_status.error_code.load()));
    std::printf("flash commands          %llu\n", static_cast<unsigned long long>(card->commands - commands0));
    std::printf("driver calls            %llu\n", static_cast<unsigned long long>(card->driver_calls - calls0));
    std::printf("modelled total time     %.3f s\n", total_s);
    std::printf("flash busy time         %.3f s\n", busy_s);
    std::printf("modelled / busy         %.3f\n", busy_s > 0 ? total_s / busy_s : 0.0);
    std::printf("protocol violations     %llu\n", static_cast<unsigned long long>(card->protocol_violations));
    std::printf("real time of the run    %.3f s\n", std::chrono::duration<double>(wall).count());
    card_close();
    return result == 0 && card->protocol_violations == 0;
}

}  // namespace

int main() {
    const bool model = run("the model's profile", [](sim::Rev2Card&) {});
    const bool datasheet = run("typical datasheet times", [](sim::Rev2Card& c) {
        c.timing.erase_ns = 130'000'000;
        c.timing.program_ns = 250'000;
    });
    return model && datasheet ? 0 : 1;
}
