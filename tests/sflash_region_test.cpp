// The region writer against the simulated card: which sectors and pages it
// touches and in what order, its failures with their codes, and the progress
// it reports.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "rev2_fixture.h"

namespace {

using rev2::Rev2Test;
using sim::FlashCommand;

// Seeded noise, so the same seed gives the same bytes on every call.
std::vector<std::uint8_t> source(std::size_t length, std::uint32_t seed = 7) {
    std::vector<std::uint8_t> s(length);
    rev2::fill_noise(s.data(), length, seed);
    return s;
}

class SflashRegion : public Rev2Test {
protected:
    std::vector<std::uint8_t> before;  // the flash before the call: noise everywhere

    void SetUp() override {
        Rev2Test::SetUp();
        before.resize(sim::Rev2Card::FLASH_BYTES);
        // Seed 99 differs from the source's seed 7, so unchanged sectors are distinct from the
        // written ones.
        rev2::fill_noise(before.data(), before.size(), 99);
        card->load(0, before);
        // Logs each flash command, with its kind, page and ordinal, into command_log.
        card->record_commands = true;
    }

    // The flash as it must be after `src` was written from `start`: its
    // sectors erased, the bytes in place, everything else as before.
    std::vector<std::uint8_t> written(const std::vector<std::uint8_t>& src, std::uint32_t start) {
        std::vector<std::uint8_t> f = before;
        rev2::put_written(f, start * rev2::SECTOR, src);
        return f;
    }

    std::vector<std::uint32_t> pages_of(FlashCommand::Kind kind) const {
        std::vector<std::uint32_t> p;
        // Pages of one kind, in the order they reached the card.
        for (const auto& c : card->command_log)
            if (c.kind == kind) p.push_back(c.page);
        return p;
    }
};

// A table of cases, each on a fresh card with the teardown's checks.
template <class Case>
class SflashRegionCases : public SflashRegion, public ::testing::WithParamInterface<Case> {};

std::vector<std::uint32_t> run_of(std::uint32_t first, std::uint32_t count, std::uint32_t step, bool down = false) {
    std::vector<std::uint32_t> v;
    // Counts down when asked: run_of(10, 3, 1, true) gives 12, 11, 10.
    for (std::uint32_t i = 0; i < count; ++i) v.push_back(down ? first + (count - 1 - i) * step : first + i * step);
    return v;
}

struct RegionShape {
    std::int32_t length;
    std::int32_t start;
    std::uint32_t sectors;
    std::uint32_t pages;
};
// Lets gtest name each case in failure messages.
void PrintTo(const RegionShape& c, std::ostream* os) { *os << c.length << " bytes from sector " << c.start; }
using SflashRegionSectors = SflashRegionCases<RegionShape>;

TEST_P(SflashRegionSectors, WritesAndVerifiesExactlyTheSectorsItNeeds) {
    const RegionShape& c = GetParam();
    SCOPED_TRACE(c.length);
    const auto src = source(static_cast<std::size_t>(c.length));
    // The last argument 1 asks for status reports. SflashRegionWithoutReport shows that 0 leaves
    // the operation and progress alone.
    EXPECT_EQ(sflash_write_region(src.data(), c.length, c.start, 1), 0);
    EXPECT_EQ(status_error(), 0);
    // First page of the region: sector 68 gives page 17408.
    const std::uint32_t first = static_cast<std::uint32_t>(c.start) * 256;
    // Erase ascending, blank check ascending, program descending, verify ascending.
    EXPECT_EQ(pages_of(FlashCommand::ERASE), run_of(first, c.sectors, 256));
    EXPECT_EQ(pages_of(FlashCommand::PROGRAM), run_of(first, c.pages, 1, true));
    auto reads = run_of(first, c.pages, 1);
    // Blank check and verify each read the same pages in ascending order.
    reads.insert(reads.end(), reads.begin(), reads.end());
    EXPECT_EQ(pages_of(FlashCommand::READ), reads);
    const auto& log = card->command_log;
    // One erase per sector and three commands per page: blank read, program and verify read.
    ASSERT_EQ(log.size(), c.sectors + 3 * c.pages);
    // Index sectors+pages-1 is the last blank read, so no program comes before it.
    EXPECT_EQ(log[c.sectors + c.pages - 1].kind, FlashCommand::READ) << "all reads before the first program";
    EXPECT_EQ(log[c.sectors + 2 * c.pages - 1].page, first) << "the region's first page programmed last";
    EXPECT_TRUE(card->flash() == written(src, static_cast<std::uint32_t>(c.start)))
        << "the block in place, the rest of its sectors erased, every other sector unchanged";
}

// 65537 bytes spill one byte into a second sector and a 257th page. 1241804 bytes are 4850 full
// pages plus 204 bytes, which makes 4851 pages and 19 sectors.
INSTANTIATE_TEST_SUITE_P(Shapes, SflashRegionSectors, ::testing::Values(
    RegionShape{65536, 68, 1, 256},      // the version block
    RegionShape{65537, 68, 2, 257},
    RegionShape{1241804, 34, 19, 4851},  // the largest image; its last page holds 204 bytes
    RegionShape{256, 0, 1, 1},
    RegionShape{1, 127, 1, 1}));         // the flash's last sector

TEST_F(SflashRegion, LengthZeroSendsNothingWhateverTheAllocatorDoes) {
    for (bool allocator_fails : {false, true}) {
        SCOPED_TRACE(allocator_fails);
        // Even with the first allocation refused, which otherwise ends in code 0x70000000, length
        // zero answers 0 and resets the status.
        if (allocator_fails) sim::fail_alloc_at(0);
        update_status.operation = OP_VERIFYING;
        update_status.progress = 77;
        const std::uint64_t calls = card->driver_calls;
        const std::uint8_t byte = 0;
        EXPECT_EQ(sflash_write_region(&byte, 0, 34, 1), 0);
        EXPECT_EQ(card->driver_calls, calls);
        EXPECT_EQ(update_status.operation.load(), OP_ERASING);
        EXPECT_EQ(update_status.progress.load(), 0);
        EXPECT_EQ(status_error(), 0);
    }
}

// A region of three sectors, 765 pages, from sector 10, failing at one point.
constexpr std::int32_t LENGTH = 3 * 65536 - 1000;
// LENGTH is 195608 bytes: 764 full pages and 24 bytes, so 765 pages. BASE is the byte offset of
// sector 10.
constexpr std::uint32_t SECTORS = 3, PAGES = 765, BASE = 10 * rev2::SECTOR;

const std::vector<std::uint8_t>& failing_source() {
    // Static, so the fault table, clear_bit and the run all see the same bytes.
    static const std::vector<std::uint8_t> src = source(LENGTH);
    return src;
}

// A bit that the source has clear at the byte, for a bit stuck at 1.
int clear_bit(std::uint32_t j) {
    // The lowest bit clear in source byte j. Sticking it at 1 makes the verify differ there, and
    // the result is -1 for a 0xFF byte.
    for (int b = 0; b < 8; ++b)
        if (!(failing_source()[j] >> b & 1)) return b;
    return -1;
}

struct RegionFault {
    const char* what;
    std::function<void(sim::Rev2Card& card)> fault;
    std::uint32_t code;
    std::size_t commands;  // flash commands that reached the card
};
void PrintTo(const RegionFault& c, std::ostream* os) { *os << c.what; }
using SflashRegionFailure = SflashRegionCases<RegionFault>;

TEST_P(SflashRegionFailure, StopsAtItsPointWithItsCode) {
    const auto& src = failing_source();
    const RegionFault& c = GetParam();
    SCOPED_TRACE(c.what);
    // The fault is set on the fresh card before the call.
    c.fault(*card);
    update_status.error_code = 0;
    EXPECT_EQ(sflash_write_region(src.data(), LENGTH, 10, 1), 1);
    EXPECT_EQ(static_cast<std::uint32_t>(status_error()), c.code);
    card->power_cycle();
    EXPECT_EQ(card->command_log.size(), c.commands)
        << "stopped at the failure; nothing retried";
    // Nothing undone: the sectors erased before the failure stay erased.
    if (c.code == 0x80000002u) {
        EXPECT_EQ(card->flash()[BASE], 0xFF);
        EXPECT_EQ(card->flash()[BASE + 2 * rev2::SECTOR - 1], 0xFF);
        EXPECT_EQ(card->flash()[BASE + 2 * rev2::SECTOR], before[BASE + 2 * rev2::SECTOR]);
    }
}

// Codes: 0x8 erase with the sector index, 0x9 blank read and 0xB program with the page index, 0xA
// blank compare and 0xD verify compare with the byte offset, 0xC verify read with the page, and
// 0x7 no buffer. Both compares run only after all their reads. Programs go from page 764 down.
// With every driver call failing, the blank check passes and the compare fails at the source's
// first byte that is not 0xFF.
INSTANTIATE_TEST_SUITE_P(Faults, SflashRegionFailure, ::testing::ValuesIn(std::vector<RegionFault>{
    {"third erase never finishes", [](sim::Rev2Card& card) { card.hang_at_command = 2; }, 0x80000002u, 3},
    {"card stops answering after the second erase",
     [](sim::Rev2Card& card) {
         card.on_command = [&card](const FlashCommand& c) {
             // Ordinal 1 is the second erase; the card stops answering right after it, so the
             // third erase never arrives.
             if (c.ordinal == 1) card.dead_after = static_cast<std::int64_t>(card.accesses());
         };
     },
     0x80000002u, 2},
    {"blank-check read of page 7", [](sim::Rev2Card& card) { card.hang_at_command = SECTORS + 7; }, 0x90000007u,
     SECTORS + 8},
    {"byte 1000 not blank", [](sim::Rev2Card& card) { card.stick_bit(BASE + 1000, 3, 0); }, 0xA00003E8u,
     SECTORS + PAGES},
    {"program of the first page written, the region's last",
     [](sim::Rev2Card& card) { card.hang_at_command = SECTORS + PAGES; }, 0xB0000000u + PAGES - 1,
     SECTORS + PAGES + 1},
    {"program of page 0, the last written", [](sim::Rev2Card& card) { card.hang_at_command = SECTORS + 2 * PAGES - 1; },
     0xB0000000u, SECTORS + 2 * PAGES},
    {"verify read of page 5", [](sim::Rev2Card& card) { card.hang_at_command = SECTORS + 2 * PAGES + 5; },
     0xC0000005u, SECTORS + 2 * PAGES + 6},
    {"byte 0 differs", [](sim::Rev2Card& card) { card.stick_bit(BASE, clear_bit(0), 1); }, 0xD0000000u,
     SECTORS + 3 * PAGES},
    {"byte 123456 differs", [](sim::Rev2Card& card) { card.stick_bit(BASE + 123456, clear_bit(123456), 1); },
     0xD0000000u + 123456, SECTORS + 3 * PAGES},
    {"a driver that answers no call: the compare finds it",
     [](sim::Rev2Card& card) { card.fail_call = [](std::uint64_t, const sim::DriverCall&) { return true; }; },
     0xD0000000u + static_cast<std::uint32_t>(std::find_if(failing_source().begin(), failing_source().end(),
                                                           [](std::uint8_t b) { return b != 0xFF; }) -
                                              failing_source().begin()),
     0},
    {"no region buffer", [](sim::Rev2Card&) { sim::fail_alloc_at(0); }, 0x70000000u, 0},
}));

// The tail of the last page is programmed with what the blank check read
// and compared in neither check.
TEST_F(SflashRegion, TailIsProgrammedWithWhatTheBlankCheckReadAndNotCompared) {
    // 1000 bytes are three full pages plus 232 bytes, which leaves a 24-byte tail at offsets 1000
    // to 1023.
    const auto src = source(1000);  // four pages; the last holds 232 bytes and a 24-byte tail
    // Bit 6 stuck at 0 in the tail makes the blank read give 0xBF. No check compares it, and it is
    // programmed back as it was read.
    card->stick_bit(5 * rev2::SECTOR + 1010, 6, 0);
    EXPECT_EQ(sflash_write_region(src.data(), 1000, 5, 1), 0);
    EXPECT_EQ(card->flash()[5 * rev2::SECTOR + 1010], 0xBF);
    EXPECT_EQ(card->flash()[5 * rev2::SECTOR + 1023], 0xFF);
}

TEST_F(SflashRegion, ReportsEachPhaseUpToItsEnd) {
    const auto src = source(1241804);
    update_status.operation = OP_VERIFYING;
    update_status.progress = 55;
    // The status as the card sees it when each command ends.
    std::vector<std::pair<std::int32_t, std::int32_t>> seen;
    // Called as each command ends, recording the status the card sees at that moment.
    card->on_command = [&](const FlashCommand&) {
        seen.push_back({update_status.operation.load(), update_status.progress.load()});
    };
    ASSERT_EQ(sflash_write_region(src.data(), 1241804, 34, 1), 0);
    seen.push_back({update_status.operation.load(), update_status.progress.load()});

    // 19 erases, three commands for each of 4851 pages, and the snapshot taken after return.
    ASSERT_EQ(seen.size(), 19u + 3 * 4851u + 1);
    EXPECT_EQ(seen[0], std::make_pair(OP_ERASING, 0));
    std::vector<std::int32_t> erase_steps;
    for (std::size_t i = 1; i <= 19; ++i) erase_steps.push_back(seen[i].second);
    // A step shows one command after it happens, as 100*k/19 truncated: k=4 gives 21. seen[19],
    // taken at the first blank read, still shows erasing at 100.
    EXPECT_EQ(erase_steps, (std::vector<std::int32_t>{5, 10, 15, 21, 26, 31, 36, 42, 47, 52, 57, 63, 68, 73, 78, 84,
                                                      89, 94, 100}));
    // Each phase follows the last, counts up without going back, and ends at
    // 100; the finished phase stays shown until the next one's first step.
    const std::int32_t order[] = {OP_ERASING, OP_BLANK_CHECK, OP_PROGRAMMING, OP_VERIFYING};
    std::size_t phase = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        if (seen[i].first != seen[i - 1].first) {
            EXPECT_EQ(seen[i - 1].second, 100) << "phase " << phase << " ended below 100";
            ASSERT_LT(phase + 1, 4u);
            EXPECT_EQ(seen[i].first, order[++phase]);
        } else {
            EXPECT_GE(seen[i].second, seen[i - 1].second) << "at " << i;
        }
    }
    EXPECT_EQ(phase, 3u);
    EXPECT_EQ(seen.back(), std::make_pair(OP_VERIFYING, 100));
    // At the end of the second program, one finished program shows as 100*1/4851, which is 0.
    EXPECT_EQ(seen[19 + 4851 + 1], std::make_pair(OP_PROGRAMMING, 100 * 1 / 4851));
}

using SflashRegionWithoutReport = SflashRegionCases<bool>;

TEST_P(SflashRegionWithoutReport, OperationAndProgressStayAsTheyWere) {
    const auto src = source(65536);
    const bool fails = GetParam();
    SCOPED_TRACE(fails);
    // Command 300 comes after 1 erase and 256 blank reads, so it is program 43. Programs run from
    // page 255 down, so that is page 212.
    if (fails) card->hang_at_command = 300;
    update_status.operation = OP_BLANK_CHECK;
    update_status.progress = 42;
    EXPECT_EQ(sflash_write_region(src.data(), 65536, 68, 0), fails ? 1 : 0);
    EXPECT_EQ(update_status.operation.load(), OP_BLANK_CHECK);
    EXPECT_EQ(update_status.progress.load(), 42);
    EXPECT_EQ(static_cast<std::uint32_t>(status_error()), fails ? 0xB0000000u + 255 - 43 : 0u);
    card->power_cycle();
}

INSTANTIATE_TEST_SUITE_P(SucceedsOrFails, SflashRegionWithoutReport, ::testing::Bool());

TEST_F(SflashRegion, FailureLeavesTheLastGoodStepShown) {
    const auto src = source(65536);
    // Ten programs done, so progress shows 100*10/256, which is 3; the hung program is page 245.
    card->hang_at_command = 1 + 256 + 10;  // the eleventh program
    EXPECT_EQ(sflash_write_region(src.data(), 65536, 68, 1), 1);
    EXPECT_EQ(update_status.operation.load(), OP_PROGRAMMING);
    EXPECT_EQ(update_status.progress.load(), 100 * 10 / 256);
    EXPECT_EQ(static_cast<std::uint32_t>(status_error()), 0xB0000000u + 255 - 10);
    card->power_cycle();
}

}  // namespace
