// The flash commands: their bus cycles, data polling with the DQ7 and DQ5
// rules, the erase's sleeps and blank scans, the boot-block split, the user
// bytes and the header compare.
#include <utility>

#include "rev1_fixture.h"

namespace {

using Cycles = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // address, data

// The write cycles that reached the card, from its window log.
Cycles write_cycles(const sim::Card& card) {
    // Takes the stores at offset 0x30 with bit 31 set and unpacks them: 0x800AAAAA gives address
    // 0xAAA and data 0xAA.
    Cycles out;
    for (const auto& a : card.window_log) {
        if (a.store && a.offset == 0x30 && (a.value & 0x80000000u)) out.emplace_back((a.value >> 8) & 0xFFFFF, a.value & 0xFF);
    }
    return out;
}

// The addresses of the read cycles, in order.
std::vector<std::uint32_t> read_addresses(const sim::Card& card) {
    // Read cycles are the 0x30 stores with bit 31 clear; they carry only an address, shifted up by
    // 8.
    std::vector<std::uint32_t> out;
    for (const auto& a : card.window_log) {
        if (a.store && a.offset == 0x30 && !(a.value & 0x80000000u)) out.push_back(a.value >> 8);
    }
    return out;
}

// The sleeps of an erase, from the virtual time it took less its window accesses.
std::uint64_t sleeps_taken(const sim::Card& card, std::uint64_t t0, std::uint64_t accesses0) {
    // Elapsed virtual time less the cost of every window access must be whole poll intervals;
    // three intervals left over return 3. The EXPECT catches any other wait mixed in.
    const std::uint64_t access_ns = (card.window_accesses - accesses0) * card.window_access_cost_ns;
    const std::uint64_t rest = sim::now_ns() - t0 - access_ns;
    EXPECT_EQ(rest % (PFLASH_ERASE_POLL_MS * 1'000'000), 0u);
    return rest / (PFLASH_ERASE_POLL_MS * 1'000'000);
}

// A card whose read-back words come from a script, to drive the program
// poll through exact sequences. The last word repeats.
class ScriptCard : public sim::Card {
public:
    // Words handed to read-back loads in order; after the end the last one is given again.
    std::vector<std::uint32_t> script;
    std::size_t next = 0;
    // Counts read-cycle stores, which in these tests is one per poll of the program.
    int reads = 0;
    std::uint32_t window_load(std::uint32_t offset) override {
        // Every other offset, the flush load at 0x1280 among them, answers 0.
        if (offset != 0x1C0) return 0;
        // The index is clamped to the last word, so {0x80, 0x80, 0x00} answers 0x00 from the third
        // load on. The script must hold at least one word.
        const std::uint32_t w = script[std::min(next, script.size() - 1)];
        ++next;
        return w;
    }
    // Only read cycles are counted, as bit 31 clear at 0x30.
    void window_store(std::uint32_t offset, std::uint32_t value) override {
        if (offset == 0x30 && !(value & 0x80000000u)) ++reads;
    }
};

TEST(PflashReset, OneCycleAtAddressZero) {
    auto card = rev1::open_card();
    card->record = true;
    pflash_reset();
    // The reset is a single write cycle of 0xF0 at address 0.
    EXPECT_EQ(write_cycles(*card), (Cycles{{0, 0xF0}}));
    // Three entries: the write store and the flush pair, with no read and no poll.
    EXPECT_EQ(card->window_log.size(), 3u) << "no read, no wait";
}

TEST(PflashProgram, CommandCyclesThenPollsTheAddress) {
    auto card = rev1::open_card();
    card->record = true;
    EXPECT_EQ(pflash_program_byte(0x7FFF8, 0x55), CommandResult::DONE);
    // Three unlock and command cycles, then the byte at its own address.
    EXPECT_EQ(write_cycles(*card), (Cycles{{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0xA0}, {0x7FFF8, 0x55}}));
    // Every poll reads the byte being programmed.
    for (std::uint32_t a : read_addresses(*card)) EXPECT_EQ(a, 0x7FFF8u);
    EXPECT_EQ(card->array[0x7FFF8], 0x55);
    EXPECT_EQ(card->protocol_violations, 0u) << card->first_violation;
}

// The rule the cases pin down: a read whose bit 7 equals the data's bit 7 ends the program as
// DONE; if it differs and DQ5 (0x20) is set, exactly one more read decides by bit 7 alone. Data
// 0x80 with reads 0x60, 0x20 fails after two reads and never sees the 0x80 that would follow. Data
// 0x00 with 0xA0, 0x00 is DONE after two.
TEST(PflashProgram, DataPollingRules) {
    struct Case {
        const char* name;
        std::uint32_t data;
        std::vector<std::uint32_t> reads;
        CommandResult result;
        int reads_made;
    };
    const Case cases[] = {
        {"bit 7 reads like the data at once", 0x80, {0x80}, CommandResult::DONE, 1},
        {"polls until bit 7 turns", 0x00, {0x80, 0x80, 0x00}, CommandResult::DONE, 3},
        {"only bit 7 decides", 0xA5, {0x80}, CommandResult::DONE, 1},
        {"bit 7 matches, DQ5 ignored", 0x80, {0xA0}, CommandResult::DONE, 1},
        {"DQ5, then the last read matches", 0x80, {0x20, 0x80}, CommandResult::DONE, 2},
        {"DQ5, then the last read differs", 0x80, {0x20, 0x7F}, CommandResult::FAILED, 2},
        {"DQ5 gives exactly one more read", 0x80, {0x60, 0x20, 0x80}, CommandResult::FAILED, 2},
        {"DQ5 after some polls", 0x80, {0x00, 0x00, 0x20, 0x00}, CommandResult::FAILED, 4},
        {"DQ5 with bit 7 set, data bit 7 clear", 0x00, {0xA0, 0x00}, CommandResult::DONE, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = rev1::open_card<ScriptCard>();
        card->script = c.reads;
        EXPECT_EQ(pflash_program_byte(0x1234, c.data), c.result);
        // The number of reads shows where polling stopped, not only the result.
        EXPECT_EQ(card->reads, c.reads_made);
    }
}

TEST(PflashProgram, GivesUpOnAPollThatNeverEnds) {
    struct Case {
        const char* name;
        std::uint32_t word;  // what every read-back load answers
        CommandResult result;
    };
    const Case cases[] = {
        {"bit 7 never turns, no DQ5", 0x00, CommandResult::FAILED},
        {"read-back never ready", 0x100, CommandResult::NO_ANSWER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = rev1::open_card<ScriptCard>();
        // One word answers every load, so the poll never changes its mind.
        card->script = {c.word};
        const std::uint64_t t0 = sim::now_ns();
        // 0x00 never matches bit 7 of 0x80 and has no DQ5, so the program fails on its time bound;
        // 0x100 keeps the busy bit set, so the bus read gives up and the program reports
        // NO_ANSWER.
        EXPECT_EQ(pflash_program_byte(0x1234, 0x80), c.result);
        const std::uint64_t ms = (sim::now_ns() - t0) / 1'000'000;
        // Both end after about 100 ms, with up to 2 ms more.
        EXPECT_GE(ms, 100u);
        EXPECT_LE(ms, 102u);
    }
}

TEST(PflashProgram, OnTheModel) {
    struct Case {
        const char* name;
        std::uint8_t before, data;
        bool never_programs;
        CommandResult result;
        std::uint8_t after;
        // A slow byte, and the worker held off past the limit while it ends.
        std::uint64_t program_ns = 0;
        std::uint32_t held_off_ms = 0;
    };
    // Programming can only turn 1 bits into 0, so a 1 written over a 0 fails and the byte keeps
    // its old value, even when the differing bit is the low one.
    const Case cases[] = {
        {"erased byte", 0xFF, 0x3A, false, CommandResult::DONE, 0x3A},
        {"byte that never programs", 0xFF, 0x3A, true, CommandResult::FAILED, 0xFF},
        {"a 1 over a 0 (missed erase)", 0x00, 0x80, false, CommandResult::FAILED, 0x00},
        {"a 1 over a 0 in a low bit", 0xFE, 0xFF, false, CommandResult::FAILED, 0xFE},
        {"worker held off past the limit while the byte programmed", 0xFF, 0x3A, false, CommandResult::DONE, 0x3A,
         1'000'000, PFLASH_PROGRAM_TIMEOUT_MS + 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = rev1::open_card();
        card->array[0x9000] = c.before;
        if (c.never_programs) card->never_programs.insert(0x9000);
        if (c.program_ns != 0) card->program_time_ns = c.program_ns;
        if (c.held_off_ms != 0) rev1::hold_off_at_second_clock_read(c.held_off_ms);
        EXPECT_EQ(pflash_program_byte(0x9000, c.data), c.result);
        // The reset follows every case, the failed programs too, before the byte is compared.
        pflash_reset();
        EXPECT_EQ(card->array[0x9000], c.after);
        EXPECT_EQ(card->protocol_violations, 0u) << card->first_violation;
    }
    // Clears any clock-read hook, such as the one the held-off case installed, so later tests see
    // a plain clock.
    sim::on_clock_read(nullptr);
}

TEST(PflashEraseSector, SleepsThenScansFromTheFirstByte) {
    constexpr std::uint32_t START = 0x4000, LENGTH = 0x2000;
    struct Case {
        const char* name;
        std::uint64_t erase_ms;
        bool last_byte_stuck;
        bool never_completes;
        CommandResult result;
        std::uint64_t sleeps;
        std::uint64_t reads;
    };
    // The first poll that finds the first byte non-blank reads only that byte; the one that finds
    // it blank scans all LENGTH bytes. Erase at 350 ms: three polls of one read, then one full
    // scan, 3 + LENGTH reads and 4 sleeps. A stuck last byte makes every one of 50 polls a full
    // scan; an erase that never completes makes 50 single reads.
    const Case cases[] = {
        {"blank at the first poll", 50, false, false, CommandResult::DONE, 1, LENGTH},
        {"blank at the fourth poll", 350, false, false, CommandResult::DONE, 4, 3 + LENGTH},
        {"last byte never blank", 50, true, false, CommandResult::FAILED, 50, 50 * LENGTH},
        {"erase never completes", 50, false, true, CommandResult::FAILED, 50, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = rev1::open_card();
        card->erase_time_ns = c.erase_ms * 1'000'000;
        // Bit 4 of the sector's last byte stays 0, so that byte can never read 0xFF.
        if (c.last_byte_stuck) card->stuck_bits.push_back({START + LENGTH - 1, 0x10, 0x00});
        if (c.never_completes) card->erase_never_completes.insert(START);
        // Every byte starts at 0x00, so one the erase did not reach can never pass as blank.
        std::fill(card->array.begin(), card->array.end(), 0x00);
        card->record = true;
        const std::uint64_t t0 = sim::now_ns();
        const std::uint64_t a0 = card->window_accesses;

        EXPECT_EQ(pflash_erase_sector(START, LENGTH), c.result);

        EXPECT_EQ(sleeps_taken(*card, t0, a0), c.sleeps);
        const Cycles cycles = write_cycles(*card);
        // Erase sequence: unlock, setup 0x80, unlock again, then 0x30 at the sector's start.
        EXPECT_EQ(cycles, (Cycles{{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0x80}, {0xAAA, 0xAA}, {0x555, 0x55}, {START, 0x30}}));
        const std::vector<std::uint32_t> reads = read_addresses(*card);
        EXPECT_EQ(reads.size(), c.reads);
        // Every poll starts again at the sector's first byte and goes upward.
        for (std::size_t i = 0; i < reads.size(); ++i) {
            // A read either continues from the one before or restarts at START; a poll that jumps
            // anywhere else fails here.
            const std::uint32_t expected = (i == 0 || reads[i] != reads[i - 1] + 1) ? START : reads[i - 1] + 1;
            ASSERT_EQ(reads[i], expected) << "read " << i;
        }
        // The bytes on both sides of the sector keep 0x00, so the erase stayed within it.
        EXPECT_EQ(card->array[START - 1], 0x00) << "nothing below the sector";
        EXPECT_EQ(card->array[START + LENGTH], 0x00) << "nothing above it";
        EXPECT_EQ(card->protocol_violations, 0u) << card->first_violation;
    }
}

TEST(PflashEraseBlock, BootBlockIsFourSectorsInOrder) {
    struct Case {
        const char* name;
        std::uint32_t address;
        std::uint32_t failing_sector;  // never completes; 1: none
        std::uint32_t stuck_at;        // a bit stuck at 0 there; 0: none
        CommandResult result;
        std::vector<std::uint32_t> erased;
    };
    // Address 0 erases four sectors in order and stops at the first that fails. 1 is not a sector
    // start, so it means no failing sector. A stuck bit on any sector's last byte fails that
    // sector, so each is scanned to its end before the next begins.
    const Case cases[] = {
        {"boot block", 0x0000, 1, 0, CommandResult::DONE, {0x0000, 0x4000, 0x6000, 0x8000}},
        {"boot block, 8 KiB sector fails", 0x0000, 0x4000, 0, CommandResult::FAILED, {0x0000, 0x4000}},
        {"boot block, first sector fails", 0x0000, 0x0000, 0, CommandResult::FAILED, {0x0000}},
        // Each sector is scanned to its last byte.
        {"stuck bit at the end of sector 0x0000", 0x0000, 1, 0x3FFF, CommandResult::FAILED, {0x0000}},
        {"stuck bit at the end of sector 0x4000", 0x0000, 1, 0x5FFF, CommandResult::FAILED, {0x0000, 0x4000}},
        {"stuck bit at the end of sector 0x6000", 0x0000, 1, 0x7FFF, CommandResult::FAILED, {0x0000, 0x4000, 0x6000}},
        {"stuck bit at the end of sector 0x8000", 0x0000, 1, 0xFFFF, CommandResult::FAILED,
         {0x0000, 0x4000, 0x6000, 0x8000}},
        {"bank 1's lowest block is one sector", 0x80000, 1, 0, CommandResult::DONE, {0x80000}},
        {"a 64 KiB block fails", 0x30000, 0x30000, 0, CommandResult::FAILED, {0x30000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = rev1::open_card();
        card->erase_time_ns = 150'000'000;
        if (c.failing_sector != 1) card->erase_never_completes.insert(c.failing_sector);
        if (c.stuck_at != 0) card->stuck_bits.push_back({c.stuck_at, 0x10, 0x00});
        card->record = true;
        EXPECT_EQ(pflash_erase_block(c.address), c.result);
        std::vector<std::uint32_t> erased;
        // An erase shows as a write cycle with data 0x30, its confirm; these tests make no program
        // cycles that could be mistaken for one.
        for (auto [a, d] : write_cycles(*card)) {
            if (d == 0x30) erased.push_back(a);
        }
        EXPECT_EQ(erased, c.erased);
        // The model's own erase count agrees with the cycles seen on the bus.
        EXPECT_EQ(card->erases, c.erased.size());
    }
}

TEST(PflashUserBytes, ReadsAllSixteenAboveTheBase) {
    const std::vector<std::uint8_t> blank(16, 0xFF);
    std::vector<std::uint8_t> first = blank, last = blank, serial = blank;
    first[0] = 0x00;
    last[15] = 0x41;
    for (int i = 0; i < 8; ++i) serial[8 + i] = static_cast<std::uint8_t>('0' + i);
    struct Case {
        const char* name;
        std::uint32_t base;
        std::vector<std::uint8_t> bytes;
        UserBytes result;
    };
    // ALL_BLANK only when all sixteen bytes are 0xFF; one other byte anywhere, first or last,
    // gives SOME_SET.
    const Case cases[] = {
        {"all 0xFF", 0x00000, blank, UserBytes::ALL_BLANK},
        {"all 0xFF, bank 1", 0x80000, blank, UserBytes::ALL_BLANK},
        {"first not 0xFF", 0x00000, first, UserBytes::SOME_SET},
        {"last not 0xFF", 0x80000, last, UserBytes::SOME_SET},
        {"serial digits", 0x80000, serial, UserBytes::SOME_SET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = rev1::open_card();
        // The bytes just below and above the sixteen hold non-0xFF values, so reading either would
        // change the result.
        card->array[c.base] = 0x5A;        // the marker place is not a user byte
        card->array[c.base + 17] = 0x00;   // nor is the byte above them
        rev1::put_bytes(*card, c.base + 1, c.bytes);
        card->record = true;
        std::uint8_t out[16];
        // 0x11 in every slot shows whether each of the sixteen was written.
        std::fill(std::begin(out), std::end(out), 0x11);
        EXPECT_EQ(pflash_read_user_bytes(c.base, out), c.result);
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + 16), c.bytes);
        std::vector<std::uint32_t> want;
        for (std::uint32_t m = 0; m < 16; ++m) want.push_back(c.base + 1 + m);
        // Exactly base + 1 to base + 16, each once, in ascending order.
        EXPECT_EQ(read_addresses(*card), want);
    }
}

TEST(PflashHeader, ComparesDownwardFromTheBankTop) {
    struct Case {
        const char* name;
        std::uint32_t bank;
        int differing_byte;  // -1: none
        HeaderMatch result;
        std::size_t reads;
    };
    // The header is eight bytes from the bank's top down, compared byte by byte and stopping at
    // the first difference: byte 4 differing gives 5 reads, byte 0 gives 1, a match gives 8.
    const Case cases[] = {
        {"bank 1 matches", 1, -1, HeaderMatch::MATCHES, 8},
        {"bank 0 matches", 0, -1, HeaderMatch::MATCHES, 8},
        {"top byte differs", 1, 0, HeaderMatch::DIFFERS, 1},
        {"last header byte differs", 0, 7, HeaderMatch::DIFFERS, 8},
        {"middle byte differs", 1, 4, HeaderMatch::DIFFERS, 5},
    };
    const std::vector<std::uint8_t> image = rev1::synthetic_image(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = rev1::open_card();
        // The bank's top byte, e.g. bank 1 with a bank size of 0x80000 gives 0xFFFFF.
        const std::uint32_t top = c.bank * PFLASH_BANK_SIZE + PFLASH_BANK_SIZE - 1;
        // image[i] sits i bytes below the top.
        for (int i = 0; i < 8; ++i) card->array[top - i] = image[i];
        // Flipping bit 0 of one header byte is enough to make it differ.
        if (c.differing_byte >= 0) card->array[top - c.differing_byte] ^= 0x01;
        card->record = true;
        EXPECT_EQ(pflash_header_matches(c.bank, image.data()), c.result);
        const std::vector<std::uint32_t> reads = read_addresses(*card);
        ASSERT_EQ(reads.size(), c.reads);
        for (std::size_t i = 0; i < reads.size(); ++i) EXPECT_EQ(reads[i], top - i);
    }
}

// The reads that answer whether something is there tell a card that stopped
// answering apart from an answer.
TEST(PflashReads, GiveUpOnADeadCard) {
    const std::vector<std::uint8_t> image = rev1::synthetic_image(3);
    auto card = rev1::open_card();
    // The card stops answering from its next access, so each call below meets a dead card from its
    // first read.
    card->dead_after = static_cast<std::int64_t>(card->accesses());
    std::uint8_t out[16];
    // Each call returns its NO_ANSWER rather than a result built from words the card never gave.
    EXPECT_EQ(pflash_read_user_bytes(0, out), UserBytes::NO_ANSWER);
    EXPECT_EQ(pflash_header_matches(1, image.data()), HeaderMatch::NO_ANSWER);
    EXPECT_EQ(pflash_program_byte(0x100, 0x00), CommandResult::NO_ANSWER);
    EXPECT_EQ(pflash_erase_sector(0x10000, 0x10000), CommandResult::NO_ANSWER);
}

}  // namespace
