// The register-window bus: the words stored, the order of the accesses,
// the read's polling and its bound.
#include <sstream>

#include "rev1_fixture.h"

namespace {

using Log = std::vector<sim::WindowAccess>;

// same_accesses tests only the wanted entry's value against this, so it marks a wildcard in an
// expected log, never in the recorded one.
constexpr std::uint32_t ANY = 0xDEADBEEFu;  // a loaded value that is not compared

// Two logs match when they have the same length and, index by index, the same store flag and
// offset; values must also match unless the wanted value is ANY. For example {false, 0x1280, ANY}
// matches a load from 0x1280 whatever it returned.
bool same_accesses(const Log& got, const Log& want) {
    if (got.size() != want.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i].store != want[i].store || got[i].offset != want[i].offset) return false;
        if (want[i].value != ANY && got[i].value != want[i].value) return false;
    }
    return true;
}

// Builds the failure message. std::hex is set once on the stream, so every later offset and value
// prints in hex without a prefix, e.g. "store 30=800aaaaa; ".
std::string describe(const Log& log) {
    std::ostringstream s;
    for (const auto& a : log) s << (a.store ? "store " : "load ") << std::hex << a.offset << "=" << a.value << "; ";
    return s.str();
}

// Each call on the bus ends with the same flush pair, a store to 0x1FC and then a load from
// 0x1280, and the tables expect nothing else between or after.
TEST(PflashBus, WordsAndAccessOrder) {
    // The high bits the default card leaves in a read-back word; the read case expects them with
    // 0xFF below and bit 8 clear, so the first poll is already ready.
    const std::uint32_t high = sim::Rev1Card{}.readback_high_bits;
    const sim::WindowAccess FLUSH_STORE{true, 0x1FC, 0xFFFFFFFFu};
    const sim::WindowAccess FLUSH_LOAD{false, 0x1280, ANY};
    struct Case {
        const char* name;
        void (*run)();
        Log want;
    };
    // At offset 0x30 the word packs the address from bit 8 up and the data in the low byte, with
    // bit 31 set for a write. Write 0xAAA,0xAA gives 0x80000000 | 0xAAA00 | 0xAA = 0x800AAAAA;
    // data 0x1A5 keeps only 0xA5; a read of 0x80000 gives 0x08000000 with bit 31 clear and no
    // data.
    const Case cases[] = {
        {"flush", [] { pflash_bus_flush(); }, {FLUSH_STORE, FLUSH_LOAD}},
        {"write AA at AAA", [] { pflash_bus_write(0xAAA, 0xAA); },
         {{true, 0x30, 0x800AAAAAu}, FLUSH_STORE, FLUSH_LOAD}},
        {"write keeps the low 8 bits of data", [] { pflash_bus_write(0x12345, 0x1A5); },
         {{true, 0x30, 0x812345A5u}, FLUSH_STORE, FLUSH_LOAD}},
        {"write at the top of the flash", [] { pflash_bus_write(0xFFFFF, 0x00); },
         {{true, 0x30, 0x8FFFFF00u}, FLUSH_STORE, FLUSH_LOAD}},
        {"read of 0x80000, ready at once", [] { pflash_bus_read(0x80000); },
         {{true, 0x30, 0x08000000u}, FLUSH_STORE, FLUSH_LOAD, {false, 0x1C0, high | 0xFF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh card for each case, so neither its log nor its state carries over from the case
        // before.
        auto card = rev1::open_card();
        // Recording starts only here, so the log holds just the accesses of the call under test.
        card->record = true;
        c.run();
        EXPECT_TRUE(same_accesses(card->window_log, c.want)) << describe(card->window_log);
        EXPECT_EQ(card->protocol_violations, 0u) << card->first_violation;
    }
}

// The read makes one read-cycle store, then repeats flush store, flush load and read-back load
// until the card's word shows ready.
TEST(PflashBus, ReadFlushesBeforeEveryPollAndReturnsTheReadyWord) {
    auto card = rev1::open_card();
    card->array[0x4242] = 0x3C;
    card->read_latency_ns = 20'000;  // many polls
    // Bits 0 to 8 are cleared so that the data byte and the busy bit in the returned word can only
    // come from the card.
    card->readback_high_bits = 0xABCDE000u & ~0x1FFu;
    card->record = true;
    const std::uint32_t word = pflash_bus_read(0x4242);

    // The returned word is the final read-back load unchanged: the card's upper bits, bit 8 clear,
    // the data byte below.
    EXPECT_EQ(word, card->readback_high_bits | 0x3C) << "bits 9-31 as the card left them";
    const Log& log = card->window_log;
    ASSERT_GE(log.size(), 4u);
    // The single read-cycle store: address 0x4242 shifted up by 8, bit 31 clear and no data.
    EXPECT_TRUE(log[0].store && log[0].offset == 0x30 && log[0].value == 0x4242u << 8);
    // After that store the log must be whole triples; 13 entries, for example, give (13 - 1) / 3 =
    // 4 polls.
    ASSERT_EQ((log.size() - 1) % 3, 0u);
    const std::size_t polls = (log.size() - 1) / 3;
    // With a 20 µs latency, more than ten polls show the read waits instead of taking the first
    // word.
    EXPECT_GT(polls, 10u);
    for (std::size_t p = 0; p < polls; ++p) {
        const auto* g = &log[1 + 3 * p];
        ASSERT_TRUE(g[0].store && g[0].offset == 0x1FC) << "poll " << p;
        ASSERT_TRUE(!g[1].store && g[1].offset == 0x1280) << "poll " << p;
        ASSERT_TRUE(!g[2].store && g[2].offset == 0x1C0) << "poll " << p;
        // Bit 8 is the busy bit: it is set in every poll but the last.
        EXPECT_EQ((g[2].value & 0x100) != 0, p + 1 < polls) << "only the last poll is ready";
    }
    EXPECT_EQ(card->protocol_violations, 0u) << card->first_violation;
}

// A read that the card never finishes gives up after its bound, on the
// millisecond clock, whatever that clock reads when it starts; a worker held
// off past the bound while the card answered still gets its byte.
TEST(PflashBus, ReadGivesUpOnACardThatDoesNotAnswer) {
    struct Case {
        const char* name;
        std::uint64_t latency_ns;
        bool dead;
        std::uint32_t clock_start;
        bool answers;
        // Zero by default, so only the held-off case has to name it.
        std::uint32_t held_off_ms = 0;
    };
    const Case cases[] = {
        {"slow card within the bound", 50'000'000, false, 1000, true},
        {"slow card within the bound, clock wraps", 50'000'000, false, 0xFFFFFFF0u, true},
        {"worker held off past the bound while the card answered", 150'000'000, false, 1000, true,
         PFLASH_BUS_READ_TIMEOUT_MS + 100},
        {"never ready", 10'000'000'000, false, 1000, false},
        {"never ready, clock wraps meanwhile", 10'000'000'000, false, 0xFFFFFFC0u, false},
        {"card stopped answering", 0, true, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = rev1::open_card();
        card->array[0x777] = 0x5A;
        card->read_latency_ns = c.latency_ns;
        // Setting dead_after to the accesses made so far makes the card stop answering from the
        // read's first access.
        if (c.dead) card->dead_after = static_cast<std::int64_t>(card->accesses());
        // Start values near the top of the 32-bit range make the millisecond counter wrap during
        // the wait; 0xFFFFFFF0 wraps after 16 ms.
        sim::set_ms_counter(c.clock_start);
        if (c.held_off_ms != 0) rev1::hold_off_at_second_clock_read(c.held_off_ms);
        // Virtual nanoseconds, so the waits measured below are exact and need no real sleep.
        const std::uint64_t t0 = sim::now_ns();
        const std::uint32_t word = pflash_bus_read(0x777);
        const std::uint64_t waited_ms = (sim::now_ns() - t0) / 1'000'000;
        if (c.answers) {
            EXPECT_EQ(word & 0x1FF, 0x5Au);
            // The read ends at the later of the card's answer and the worker's return: 50'000'000
            // ns gives 50 ms, and a hold-off longer than the latency gives the hold-off.
            EXPECT_EQ(waited_ms, std::max<std::uint64_t>(c.latency_ns / 1'000'000, c.held_off_ms));
        } else {
            // A read that gives up returns a word with the busy bit still set, which callers can
            // tell from data.
            EXPECT_NE(word & PFLASH_READ_BUSY_BIT, 0u) << "a read that gave up says so";
            EXPECT_GE(waited_ms, PFLASH_BUS_READ_TIMEOUT_MS);
            // The bound is checked against a window of two milliseconds above the timeout, wrapped
            // counter or not.
            EXPECT_LE(waited_ms, PFLASH_BUS_READ_TIMEOUT_MS + 2);
        }
    }
}

}  // namespace
