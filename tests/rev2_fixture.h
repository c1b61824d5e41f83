// A revision-2 card on the simulated driver, opened as the dialog opens it,
// and small synthetic images in the form of the card's bitstreams.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "card/card.h"
#include "card/le32.h"
#include "sflash/sflash.h"
#include "sim/rev2_card.h"
#include "program_state.h"
#include "sim/sim.h"
#include "state/state.h"

namespace rev2 {

inline const std::string CARD_PATH = sim::card_interface_path(sim::PATH_MAKER_5A22, 1);

constexpr std::uint32_t SECTOR = 65536;
constexpr std::uint32_t MAIN_BASE = 0x220000;
constexpr std::uint32_t VERSION_BASE = 0x440000;

inline void put_be(std::vector<std::uint8_t>& b, std::size_t word, std::uint32_t v) {
    b[word * 4] = static_cast<std::uint8_t>(v >> 24);
    b[word * 4 + 1] = static_cast<std::uint8_t>(v >> 16);
    b[word * 4 + 2] = static_cast<std::uint8_t>(v >> 8);
    b[word * 4 + 3] = static_cast<std::uint8_t>(v);
}

// Deterministic bytes that never form the sync word, so that the only sync
// word of an image is the one in its header.
inline void fill_noise(std::uint8_t* p, std::size_t n, std::uint32_t seed) {
    std::uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = static_cast<std::uint8_t>(x >> 24);
        if (i >= 3 && p[i - 3] == 0xAA && p[i - 2] == 0x99 && p[i - 1] == 0x55 && p[i] == 0x66) p[i] = 0x67;
    }
}

// A bitstream as the catalogue holds it: the header words, the warm-boot
// jump at words 21 to 24 (when `jump`), then deterministic content.
inline std::vector<std::uint8_t> make_image(std::size_t length, std::uint32_t seed, bool jump = true) {
    std::vector<std::uint8_t> b(length);
    fill_noise(b.data(), length, seed);
    if (length < 100) return b;
    for (int w = 0; w < 8; ++w) put_be(b, w, 0xFFFFFFFFu);
    put_be(b, 8, 0x000000BBu);
    put_be(b, 9, 0x11220044u);
    put_be(b, 10, 0xFFFFFFFFu);
    put_be(b, 11, 0xFFFFFFFFu);
    put_be(b, 12, 0xAA995566u);
    put_be(b, 13, 0x20000000u);
    put_be(b, 14, 0x30018001u);
    put_be(b, 15, 0x037C2093u);
    for (int w = 16; w < 21; ++w) put_be(b, w, 0x20000000u);
    if (jump) {
        put_be(b, 21, 0x30020001u);
        put_be(b, 22, 0x00220000u);
        put_be(b, 23, 0x30008001u);
        put_be(b, 24, 0x0000000Fu);
    }
    return b;
}

// The copy that belongs in the main area: image bytes 88 to 91 and 96 to 99 cleared.
inline std::vector<std::uint8_t> main_copy(std::vector<std::uint8_t> image) {
    if (image.size() < 100) return image;
    std::fill(image.begin() + 88, image.begin() + 92, std::uint8_t{0});
    std::fill(image.begin() + 96, image.begin() + 100, std::uint8_t{0});
    return image;
}

// The 65536 bytes of a version block recording the two versions.
inline std::vector<std::uint8_t> version_block(std::int32_t fallback, std::int32_t main) {
    std::vector<std::uint8_t> b(SECTOR, 0xFF);
    le32_store(&b[16379 * 4], static_cast<std::uint32_t>(fallback));
    le32_store(&b[16380 * 4], 0);
    le32_store(&b[16381 * 4], 0);
    le32_store(&b[16382 * 4], static_cast<std::uint32_t>(main));
    le32_store(&b[16383 * 4], 0);
    return b;
}

// What a region write of `bytes` at `base` leaves in `flash`: its sectors
// erased, the bytes in place.
inline void put_written(std::vector<std::uint8_t>& flash, std::uint32_t base, const std::vector<std::uint8_t>& bytes) {
    const std::size_t sectors = (bytes.size() + SECTOR - 1) / SECTOR;
    std::fill_n(flash.begin() + base, sectors * SECTOR, 0xFF);
    std::copy(bytes.begin(), bytes.end(), flash.begin() + base);
}

inline bool same_bytes(const std::vector<std::uint8_t>& flash, std::uint32_t base, const std::vector<std::uint8_t>& want) {
    return std::memcmp(flash.data() + base, want.data(), want.size()) == 0;
}

// Opens `card` as the only card, as the dialog does at start and on selection.
inline void open_only_card(std::shared_ptr<sim::Card> card) {
    sim::add_interface(CARD_PATH, std::move(card));
    ASSERT_EQ(card_probe(0), 1);
    ASSERT_EQ(card_open(0), 1);
}

class Rev2Test : public ::testing::Test {
protected:
    std::shared_ptr<sim::Rev2Card> card;

    void SetUp() override {
        reset_program_state();
        open(CARD_TYPE_QUAV, 205, BOARD_ID_QUAV);
    }
    void TearDown() override {
        card_close();
        EXPECT_EQ(sim::live_allocations(), 0) << "a buffer was not freed";
        if (card) {
            EXPECT_EQ(card->protocol_violations, 0u) << "a command was written while another ran";
            EXPECT_EQ(card->bad_commands, 0u);
        }
    }
    // Replaces the open card with a fresh one.
    void open(std::uint32_t type, std::uint32_t version, std::uint32_t board) {
        card_close();
        sim::reset();
        card = std::make_shared<sim::Rev2Card>(type, version, board);
        open_only_card(card);
    }
    const std::vector<std::uint8_t>& flash() { return card->flash(); }
    std::int32_t status_error() const { return update_status.error_code.load(); }
};

}  // namespace rev2
