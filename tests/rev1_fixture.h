// A revision-1 card opened and mapped as the worker finds it, for the tests
// of the model, the flash commands and the update.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "card/card.h"
#include "images/catalogue.h"
#include "pflash/pflash.h"
#include "sim/rev1_card.h"
#include "sim/sim.h"
#include "state/state.h"
#include "ui/dlg.h"

namespace rev1 {

inline const std::string CARD_PATH = sim::card_interface_path(sim::PATH_MAKER_5A21, 1);
constexpr std::uint8_t HEADER[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0x99, 0xAA, 0x66};
constexpr std::uint32_t IMAGE_BOTTOM = PFLASH_BANK_SIZE - PFLASH_IMAGE_SIZE;  // 0xAC6C

// Opens a fresh simulated revision-1 card and maps its window.
// `Card` may be a model derived from it that watches or scripts the window.
template <class Card = sim::Rev1Card>
std::shared_ptr<Card> open_card(std::uint32_t card_type = CARD_TYPE_PCIE, std::uint32_t firmware_version = 20) {
    card_close();
    sim::reset();
    auto card = std::make_shared<Card>();
    card->card_type = card_type;
    card->firmware_version = firmware_version;
    sim::add_interface(CARD_PATH, card);
    EXPECT_EQ(card_probe(0), 1);
    EXPECT_EQ(card_open(0), 1);
    EXPECT_EQ(card_map_registers(), 1);
    return card;
}

inline void close_card() {
    card_unmap_registers();
    card_close();
}

// Puts an image into a bank of `flash` the way a complete update leaves it:
// downward from the bank's top, the header included.
inline void put_image(std::vector<std::uint8_t>& flash, std::uint32_t bank, const std::uint8_t* image) {
    const std::uint32_t top = bank * PFLASH_BANK_SIZE + PFLASH_BANK_SIZE - 1;
    for (std::int32_t i = 0; i < PFLASH_IMAGE_SIZE; ++i) flash[top - i] = image[i];
}

inline void put_image(sim::Rev1Card& card, std::uint32_t bank, const std::uint8_t* image) {
    put_image(card.array, bank, image);
}

// True when the bank holds the image downward from its top, header included.
inline bool holds_image(const sim::Rev1Card& card, std::uint32_t bank, const std::uint8_t* image) {
    const std::uint32_t top = bank * PFLASH_BANK_SIZE + PFLASH_BANK_SIZE - 1;
    for (std::int32_t i = 0; i < PFLASH_IMAGE_SIZE; ++i) {
        if (card.array[top - i] != image[i]) return false;
    }
    return true;
}

inline void put_bytes(sim::Rev1Card& card, std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) card.array[address + i] = bytes[i];
}

inline std::vector<std::uint8_t> bytes_at(const sim::Rev1Card& card, std::uint32_t address, std::size_t n) {
    return std::vector<std::uint8_t>(card.array.begin() + address, card.array.begin() + address + n);
}

// A deterministic image of the revision-1 length with the header of every
// revision-1 bitstream, different for every seed.
inline std::vector<std::uint8_t> synthetic_image(std::uint32_t seed) {
    std::vector<std::uint8_t> v(PFLASH_IMAGE_SIZE);
    std::uint32_t x = 0x9E3779B9u * (seed + 1);
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 7);
    }
    for (int i = 0; i < 8; ++i) v[i] = HEADER[i];
    return v;
}

// The revision-1 image that the update writes for a card type and flavour.
inline const std::uint8_t* image_for(std::uint32_t card_type, bool driverkit) {
    const FirmwareImage* e = image_find(1, card_type, driverkit ? 1 : 0, 0);
    EXPECT_NE(e, nullptr);
    if (e == nullptr) return nullptr;
    EXPECT_EQ(e->length, PFLASH_IMAGE_SIZE);
    return e->data;
}

// The version words as the dialog computes them when it shows the open card.
inline void show_versions() {
    dlg_card_identified = 1;
    dlg_show_versions(selected_index);
}

// What a completed write leaves in a bank: 0xFF everywhere but the image and
// the user bytes (nullptr: none restored).
inline void expect_bank(std::vector<std::uint8_t>& flash, std::uint32_t bank, const std::uint8_t* image,
                        const std::uint8_t* user_bytes) {
    const std::uint32_t base = bank * PFLASH_BANK_SIZE;
    std::fill(flash.begin() + base, flash.begin() + base + PFLASH_BANK_SIZE, std::uint8_t{0xFF});
    put_image(flash, bank, image);
    if (user_bytes) std::copy(user_bytes, user_bytes + 16, flash.begin() + base + 1);
}

// The first address at which two flash contents differ, or -1.
inline std::int64_t first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) return static_cast<std::int64_t>(i);
    }
    return a.size() == b.size() ? -1 : static_cast<std::int64_t>(std::min(a.size(), b.size()));
}

// The worker is held off the processor for `ms` at its second look at the
// clock, the first look being the start of a wait: the time limit passes
// between two polls while the card goes on by itself.
inline void hold_off_at_second_clock_read(std::uint32_t ms) {
    auto looks = std::make_shared<int>(0);
    sim::on_clock_read([looks, ms] {
        if (++*looks == 2) sim::advance_ns(std::uint64_t{ms} * 1'000'000);
    });
}

inline void release_keys() {
    for (int vk : {os::VK_F12, os::VK_MENU, os::VK_CONTROL, os::VK_SHIFT, os::VK_F1}) sim::set_key(vk, false);
}

}  // namespace rev1
