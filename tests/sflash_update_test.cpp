// The revision-2 update sequence with small synthetic images: the warm-boot
// patch, the fallback blank test, the rules that decide which areas are
// rewritten, the version block, and the failures of each step.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "rev2_fixture.h"

namespace {

using rev2::MAIN_BASE;
using rev2::put_written;
using rev2::Rev2Test;
using rev2::SECTOR;
using rev2::VERSION_BASE;
using sim::FlashCommand;

// ---- the warm-boot patch --------------------------------------------------------------

std::vector<std::uint32_t> as_words(const std::vector<std::uint8_t>& bytes) {
    // Rounds the byte count up to whole words, so 160 bytes give 40 words and 131 give 33. Bytes
    // past the end stay zero because the vector is value-initialised, and memcpy keeps the image's
    // byte order rather than converting each word.
    std::vector<std::uint32_t> w((bytes.size() + 3) / 4);
    std::memcpy(w.data(), bytes.data(), bytes.size());
    return w;
}

// 40 words of filler with the jump's three words put in image byte order at
// words h (WBSTAR header), h+2 (CMD header), h+3 (IPROG).
std::vector<std::uint8_t> words_with_jump(std::vector<int> headers, std::uint32_t iprog = 0x0000000Fu) {
    // 160 bytes are 40 words, enough to hold a jump that starts at word 30, whose last word (33)
    // exists but lies past the searched range.
    std::vector<std::uint8_t> b(160);
    rev2::fill_noise(b.data(), b.size(), 5);
    // Each header index h writes the four words h to h+3. An empty list leaves pure noise, and two
    // entries give two complete jumps.
    for (int h : headers) {
        rev2::put_be(b, static_cast<std::size_t>(h), 0x30020001u);
        // Word h+1 is the jump target, the word the patch clears along with the command word h+3.
        rev2::put_be(b, static_cast<std::size_t>(h + 1), 0x00220000u);
        rev2::put_be(b, static_cast<std::size_t>(h + 2), 0x30008001u);
        rev2::put_be(b, static_cast<std::size_t>(h + 3), iprog);
    }
    return b;
}

TEST(SflashWarmBootPatch, ClearsTargetAndCommandOfTheFirstJumpInWords2To32) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> image;
        // 0 when a jump was found and cleared, 1 when the words are left as they were.
        std::int32_t answer;
        int cleared_from;  // word k+1 and k+3 become 0, k = cleared_from; -1: nothing changes
    };
    // A jump counts only when all four words lie in words 2 to 32: h=29 ends at word 32 and is
    // cleared, h=30 ends at 33 and h=1 starts at word 1, so neither is.
    const Case cases[] = {
        {"at words 21 to 24, as in every image", words_with_jump({21}), 0, 21},
        {"earliest searched: words 2 to 5", words_with_jump({2}), 0, 2},
        {"latest searched: words 29 to 32", words_with_jump({29}), 0, 29},
        {"words 30 to 33 lie beyond the search", words_with_jump({30}), 1, -1},
        {"words 1 to 4 begin before it", words_with_jump({1}), 1, -1},
        {"a command other than IPROG", words_with_jump({21}, 0x00000007u), 1, -1},
        {"two jumps: only the first", words_with_jump({6, 21}), 0, 6},
        {"no jump at all", words_with_jump({}), 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh word copy per case, so the patch changes only this copy while c.image stays the
        // reference for the expected bytes.
        auto words = as_words(c.image);
        EXPECT_EQ(sflash_patch_warm_boot(words.data()), c.answer);
        std::vector<std::uint8_t> want = c.image;
        // Zero has the same bytes in either order, so put_be gives exactly the words the patch
        // must leave. For example, cleared_from 21 zeroes words 22 and 24.
        if (c.cleared_from >= 0) {
            rev2::put_be(want, static_cast<std::size_t>(c.cleared_from + 1), 0);
            rev2::put_be(want, static_cast<std::size_t>(c.cleared_from + 3), 0);
        }
        // Compares all 160 image bytes, so the noise, both headers and a second jump's words must
        // be unchanged.
        EXPECT_EQ(std::memcmp(words.data(), want.data(), want.size()), 0);
    }
}

// ---- the fallback blank test ------------------------------------------------------------

const std::vector<std::uint8_t> page_data(256, 0x12);
// Blank but for one bit of the last byte.
const std::vector<std::uint8_t> almost_blank = [] {
    // 0xFE differs from blank by a single bit of the final byte, so the blank test has to look
    // through byte 255 to answer not blank.
    std::vector<std::uint8_t> b(256, 0xFF);
    b[255] = 0xFE;
    return b;
}();
// FIRST_READ and SECOND_READ hang the first or second flash command. FIRST_BLOCK_READ instead
// fails only the first driver call that returns 256 bytes of page data.
enum Fault { NONE, FIRST_READ, SECOND_READ, FIRST_BLOCK_READ };
struct SflashFallbackBlankCase {
    const char* what;
    const std::vector<std::uint8_t>* page256;  // nullptr: blank
    const std::vector<std::uint8_t>* page0;
    Fault fault;
    std::int32_t answer;
    std::uint32_t code;
    // The page of every command the card logged, in order. A blank page 256 stops after one read.
    std::vector<std::uint32_t> pages_read;
};
// Lets gtest show the case's description wherever it prints the parameter.
void PrintTo(const SflashFallbackBlankCase& c, std::ostream* os) { *os << c.what; }
// The answer is 1 when either page reads all ones. A failed page read gives 0 with
// SFLASH_ERR_BLANK_TEST_READ. When only page 256's data never arrives, the test goes on to page 0
// and, that page being blank, answers 1 with no error code.
const SflashFallbackBlankCase FALLBACK_BLANK_CASES[] = {
    {"page 256 blank", nullptr, &page_data, NONE, 1, 0, {256}},
    {"whole image in place", &page_data, &page_data, NONE, 0, 0, {256, 0}},
    {"last byte of page 256 not blank", &almost_blank, &page_data, NONE, 0, 0, {256, 0}},
    {"page 0 blank: a fallback write cut short", &page_data, nullptr, NONE, 1, 0, {256, 0}},
    {"page 0 with one bit clear", &page_data, &almost_blank, NONE, 0, 0, {256, 0}},
    {"page 256 read fails", nullptr, nullptr, FIRST_READ, 0, SFLASH_ERR_BLANK_TEST_READ, {256}},
    {"page 0 read fails", &page_data, nullptr, SECOND_READ, 0, SFLASH_ERR_BLANK_TEST_READ, {256, 0}},
    {"page 256 data never arrives, page 0 blank", nullptr, nullptr, FIRST_BLOCK_READ, 1, 0, {256, 0}},
};

class SflashFallbackBlank : public Rev2Test, public ::testing::WithParamInterface<SflashFallbackBlankCase> {};

TEST_P(SflashFallbackBlank, BlankWhenPage256OrPage0ReadsAllOnes) {
    const SflashFallbackBlankCase& c = GetParam();
    SCOPED_TRACE(c.what);
    card->record_commands = true;
    // Pages are 256 bytes, so page 256 begins at byte 65536, the first page after sector 0.
    if (c.page256) card->load(256 * 256, *c.page256);
    if (c.page0) card->load(0, *c.page0);
    if (c.fault == FIRST_READ) card->hang_at_command = 0;
    if (c.fault == SECOND_READ) card->hang_at_command = 1;
    if (c.fault == FIRST_BLOCK_READ) {
        // The && skips n++ for calls of any other size, so n counts only 256-byte transfers:
        // exactly the first one fails and later ones succeed.
        card->fail_call = [n = 0](std::uint64_t, const sim::DriverCall& call) mutable {
            return call.output_size == 256 && n++ == 0;
        };
    }
    EXPECT_EQ(sflash_fallback_is_blank(), c.answer);
    EXPECT_EQ(static_cast<std::uint32_t>(status_error()), c.code);
    card->power_cycle();
    std::vector<std::uint32_t> read;
    // Keeps just each command's page, so the expected list checks both which pages were read and
    // in what order.
    for (const auto& cmd : card->command_log) read.push_back(cmd.page);
    EXPECT_EQ(read, c.pages_read);
}

INSTANTIATE_TEST_SUITE_P(Pages, SflashFallbackBlank, ::testing::ValuesIn(FALLBACK_BLANK_CASES));

// ---- the sequence -------------------------------------------------------------------------

constexpr std::int32_t OLD_FALLBACK = 207;
// Both are the words of the preloaded version block, and also the starting values of
// fallback_version and current_version.
constexpr std::int32_t OLD_MAIN = 208;

// A card that holds an older image in both areas and a version block for
// them, noise in every other sector; the new image is 70000 bytes (two
// sectors), the old one 140000 (three).
class SflashSequence : public Rev2Test {
protected:
    // 70000 bytes cover 274 pages of 256 bytes (273 full, one of 112) and span two 65536-byte
    // sectors. 140000 bytes span three.
    std::vector<std::uint8_t> image = rev2::make_image(70000, 11);
    std::vector<std::uint8_t> old_image = rev2::make_image(140000, 12);
    std::vector<std::uint8_t> before;

    void SetUp() override {
        Rev2Test::SetUp();
        // Fills the whole flash with seeded noise first, so a write to any sector outside the two
        // areas and the version block shows as a difference from before.
        before.assign(sim::Rev2Card::FLASH_BYTES, 0);
        rev2::fill_noise(before.data(), before.size(), 77);
        put_written(before, 0, old_image);
        put_written(before, MAIN_BASE, rev2::main_copy(old_image));
        put_written(before, VERSION_BASE, rev2::version_block(OLD_FALLBACK, OLD_MAIN));
        card->load(0, before);
        card->record_commands = true;
        current_version = OLD_MAIN;
        fallback_version = OLD_FALLBACK;
    }

    // The first read of page 256 came before any erase of sector 0.
    bool blank_test_ran() const {
        // Walks the log in order. An erase at page 0 ahead of any page-256 read means sector 0 was
        // erased without a blank test first. A log with neither also answers false.
        for (const auto& c : card->command_log) {
            if (c.kind == FlashCommand::ERASE && c.page == 0) return false;
            if (c.kind == FlashCommand::READ && c.page == 256) return true;
        }
        return false;
    }
    // ~0u stands in for an empty log, so the page comparison fails instead of indexing an empty
    // vector.
    std::uint32_t first_command_page() const { return card->command_log.empty() ? ~0u : card->command_log[0].page; }
};

// OLD keeps the old image. BLANK erases all of sector 0. CUT_SHORT erases only page 0, leaving old
// data from page 1 on. BLOCK_NEVER_WRITTEN erases the version sector.
enum FallbackState { OLD, BLANK, CUT_SHORT, BLOCK_NEVER_WRITTEN };
struct SflashSequenceRulesCase {
    const char* what;
    FallbackState state;
    std::uint32_t force;
    std::int32_t flash_all;
    std::int32_t current;
    std::int32_t image_version;
    bool main_written;
    bool fallback_written;
    std::int32_t block_fallback, block_main;  // the block as written; ignored when nothing is written
    bool blank_test;
};
void PrintTo(const SflashSequenceRulesCase& c, std::ostream* os) { *os << c.what; }
// Main is rewritten when forced, with Flash All, or when image_version exceeds current as signed
// numbers (0 > -1). Fallback is rewritten only when forced or found blank. The block's fallback
// word is the image version when fallback was written, otherwise the word read from flash (207, or
// -1 from a blank block).
const SflashSequenceRulesCase SEQUENCE_RULE_CASES[] = {
    {"same version, fallback in place: nothing", OLD, 0, 0, 208, 208, false, false, 0, 0, true},
    {"newer image: main only; fallback word from the flash", OLD, 0, 0, 208, 209, true, false, OLD_FALLBACK, 209, true},
    {"current 0xFFFFFFFF counts as -1", OLD, 0, 0, -1, 0, true, false, OLD_FALLBACK, 0, true},
    {"older image, no option: nothing", OLD, 0, 0, 208, 207, false, false, 0, 0, true},
    {"Flash All with the same version", OLD, 0, 1, 208, 208, true, false, OLD_FALLBACK, 208, true},
    {"forced: both, no blank test", OLD, 1, 0, 208, 100, true, true, 100, 100, false},
    {"up to date, fallback blank: fallback only", BLANK, 0, 0, 208, 208, false, true, 208, 208, true},
    {"up to date, fallback write cut short", CUT_SHORT, 0, 0, 208, 208, false, true, 208, 208, true},
    {"newer image, block never written: the blank block's -1", BLOCK_NEVER_WRITTEN, 0, 0, 208, 209, true, false,
     -1, 209, true},
};

class SflashSequenceRules : public SflashSequence, public ::testing::WithParamInterface<SflashSequenceRulesCase> {};

TEST_P(SflashSequenceRules, RulesForEachArea) {
    const SflashSequenceRulesCase& c = GetParam();
    SCOPED_TRACE(c.what);
    // A value no case expects, so the block's fallback word can only have come from the flash.
    fallback_version = 111;  // what an earlier display showed; the flash says otherwise
    if (c.state == BLANK) put_written(before, 0, std::vector<std::uint8_t>(SECTOR, 0xFF));
    if (c.state == CUT_SHORT) put_written(before, 0, std::vector<std::uint8_t>(256, 0xFF));  // old image, sector 0 erased
    if (c.state == BLOCK_NEVER_WRITTEN) put_written(before, VERSION_BASE, std::vector<std::uint8_t>(SECTOR, 0xFF));
    // Loads again because SetUp loaded before these changes were made.
    card->load(0, before);
    current_version = c.current;
    flash_all = c.flash_all;

    // Every case returns 0, including those that write nothing.
    EXPECT_EQ(sflash_update_card(c.force, image.data(), 70000, c.image_version), 0);

    std::vector<std::uint8_t> want = before;
    if (c.main_written) put_written(want, MAIN_BASE, rev2::main_copy(image));
    if (c.fallback_written) put_written(want, 0, image);
    const bool any = c.main_written || c.fallback_written;
    if (any) put_written(want, VERSION_BASE, rev2::version_block(c.block_fallback, c.block_main));
    // Every byte outside the rewritten areas and block, noise included, must equal before. Cases
    // that write nothing must also leave the version block as it was.
    EXPECT_TRUE(card->flash() == want) << "areas, version block, and no other sector changed";
    EXPECT_EQ(update_status.written.load(), any ? 1 : 0);
    // The stage reaches STAGE_FALLBACK only when the fallback area was rewritten. Runs that skip
    // it, even those writing nothing, stay at STAGE_MAIN.
    EXPECT_EQ(update_status.stage.load(), c.fallback_written ? STAGE_FALLBACK : STAGE_MAIN);
    EXPECT_EQ(status_error(), 0);
    EXPECT_EQ(blank_test_ran(), c.blank_test);
    if (c.main_written) {
        // 34 × 256 is page 8704, byte 34 × 65536, just past the 34 sectors an image may take from
        // 0. A rewritten main area is addressed before the blank test reads page 256.
        EXPECT_EQ(first_command_page(), 34u * 256u) << "main area first";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SflashSequenceRules, ::testing::ValuesIn(SEQUENCE_RULE_CASES));

// The main area gets the jump cleared only in an image long enough for the
// whole search; every other image, and the fallback area, as it stands.
struct SflashMainCopyPatchCase {
    std::size_t length;
    bool jump;
    bool patched;
};
void PrintTo(const SflashMainCopyPatchCase& c, std::ostream* os) { *os << c.length << (c.jump ? " bytes with a jump" : " bytes without a jump"); }
// 132 bytes are words 0 to 32, the whole search, so a jump is cleared. At 131 bytes word 32 is
// incomplete, so even an image with a jump reaches the main area unchanged.
const SflashMainCopyPatchCase MAIN_COPY_CASES[] = {
    {70000, false, false}, {132, true, true}, {131, true, false}, {131, false, false}, {5, false, false},
};

class SflashMainCopyPatch : public SflashSequence, public ::testing::WithParamInterface<SflashMainCopyPatchCase> {};

TEST_P(SflashMainCopyPatch, PatchedOnlyWhenTheImageHoldsTheWholeSearch) {
    const SflashMainCopyPatchCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << c.length << (c.jump ? " with a jump" : " without a jump"));
    const auto img = rev2::make_image(c.length, 13, c.jump);
    // Forced with version 300, so both areas are written whatever the card held.
    EXPECT_EQ(sflash_update_card(1, img.data(), static_cast<std::int32_t>(c.length), 300), 0);
    EXPECT_TRUE(rev2::same_bytes(card->flash(), MAIN_BASE, c.patched ? rev2::main_copy(img) : img));
    // The fallback area receives the image unpatched in every case.
    EXPECT_TRUE(rev2::same_bytes(card->flash(), 0, img));
}

INSTANTIATE_TEST_SUITE_P(Lengths, SflashMainCopyPatch, ::testing::ValuesIn(MAIN_COPY_CASES));

TEST_F(SflashSequence, LongestImageThatFitsAndTheFirstThatDoesNot) {
    // 34 sectors is the longest accepted image. The forced run writes it, its patched main copy,
    // and a block of 300 in both words.
    const auto longest = rev2::make_image(34 * SECTOR, 14);
    EXPECT_EQ(sflash_update_card(1, longest.data(), 34 * SECTOR, 300), 0);
    EXPECT_TRUE(rev2::same_bytes(card->flash(), 0, longest));
    EXPECT_TRUE(rev2::same_bytes(card->flash(), MAIN_BASE, rev2::main_copy(longest)));
    EXPECT_TRUE(rev2::same_bytes(card->flash(), VERSION_BASE, rev2::version_block(300, 300)));

}

class SflashImageTooLong : public SflashSequence, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(SflashImageTooLong, RefusedBeforeAnyCommand) {
    const auto longest = rev2::make_image(34 * SECTOR, 14);
    const std::int32_t length = GetParam();
    // Clears status first, so the error and stage seen come from this call alone.
    update_status_clear();
    EXPECT_EQ(sflash_update_card(1, longest.data(), length, 300), 1);
    EXPECT_EQ(static_cast<std::uint32_t>(status_error()), SFLASH_ERR_IMAGE_LENGTH);
    EXPECT_EQ(update_status.stage.load(), STAGE_MAIN);
    // No flash command at all and flash equal to before: the length is refused before any erase.
    EXPECT_EQ(card->commands, 0u);
    EXPECT_TRUE(card->flash() == before);
}

// One byte over 34 sectors, the int32 maximum, and a negative length are all refused.
INSTANTIATE_TEST_SUITE_P(Lengths, SflashImageTooLong, ::testing::Values(34 * 65536 + 1, 0x7FFFFFFF, -1));

// Command ordinals of a run of the 70000-byte image (2 sectors, 274 pages).
constexpr std::int64_t AREA = 2 + 3 * 274;
struct SflashSequenceFailureCase {
    const char* what;
    std::uint32_t force;
    // Applied to the card before the run. The allocation cases set a global failure instead: index
    // 0 fails the image copy, 1 the region buffer.
    std::function<void(sim::Rev2Card&)> fault;
    std::int32_t result;
    std::uint32_t code;
    std::int32_t stage;
    std::int32_t written;
    // main_new and fallback_new mean the area holds the new image (main patched). block_new means
    // the block holds the expected words. block_kept means the version sector is unchanged. A run
    // stopped while programming the block has neither.
    bool main_new, fallback_new, block_new, block_kept;
};
void PrintTo(const SflashSequenceFailureCase& c, std::ostream* os) { *os << c.what; }
// Ordinals count from 0. AREA commands rewrite one area: 2 sector erases and three 274-page
// passes. Forced, the fallback area follows directly, so AREA + 2 + 2 × 274 + 3 is its verify of
// page 3. 2 × AREA + 1 + 256 lies after both areas, the block's erase and 256 more commands.
// Unforced, AREA, AREA + 2 and AREA + 3 are the page-256 read, the version page read and the block
// erase.
const SflashSequenceFailureCase SEQUENCE_FAILURE_CASES[] = {
    {"no image copy", 1, [](sim::Rev2Card&) { sim::fail_alloc_at(0); }, 1, SFLASH_ERR_IMAGE_ALLOC, STAGE_MAIN, 0,
     false, false, false, true},
    {"main area's first erase", 1, [](sim::Rev2Card& c) { c.hang_at_command = 0; }, 1, 0x80000000u, STAGE_MAIN,
     0, false, false, false, true},
    {"main area's first erase, not forced", 0, [](sim::Rev2Card& c) { c.hang_at_command = 0; }, 1, 0x80000000u,
     STAGE_MAIN, 0, false, false, false, true},
    {"main area's region buffer", 1, [](sim::Rev2Card&) { sim::fail_alloc_at(1); }, 1, SFLASH_ERR_ALLOC,
     STAGE_MAIN, 0, false, false, false, true},
    {"fallback area's verify of page 3", 1,
     [](sim::Rev2Card& c) { c.hang_at_command = AREA + 2 + 2 * 274 + 3; }, 1, 0xC0000003u, STAGE_FALLBACK, 1,
     true, true, false, true},
    {"version block's first program", 1, [](sim::Rev2Card& c) { c.hang_at_command = 2 * AREA + 1 + 256; }, 1,
     0xB00000FFu, STAGE_FALLBACK, 1, true, true, false, false},
    {"version block's erase, fallback kept", 0, [](sim::Rev2Card& c) { c.hang_at_command = AREA + 3; }, 1,
     0x80000000u, STAGE_MAIN, 1, true, false, false, true},
    {"blank test read: the run goes on", 0, [](sim::Rev2Card& c) { c.glitch_at_command = AREA; }, 0,
     SFLASH_ERR_BLANK_TEST_READ, STAGE_MAIN, 1, true, false, true, false},
    {"version page read: no block with a word not read", 0,
     [](sim::Rev2Card& c) { c.glitch_at_command = AREA + 2; }, 1, SFLASH_ERR_VERSION_READ, STAGE_MAIN, 1, true,
     false, false, true},
};

class SflashSequenceFailure : public SflashSequence, public ::testing::WithParamInterface<SflashSequenceFailureCase> {};

TEST_P(SflashSequenceFailure, EndsTheRunWhereItHappens) {
    const SflashSequenceFailureCase& c = GetParam();
    SCOPED_TRACE(c.what);
    c.fault(*card);
    const std::int32_t r = sflash_update_card(c.force, image.data(), 70000, 209);
    card->power_cycle();
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(static_cast<std::uint32_t>(status_error()), c.code);
    EXPECT_EQ(update_status.stage.load(), c.stage);
    EXPECT_EQ(update_status.written.load(), c.written);
    if (c.stage == STAGE_MAIN && c.written == 0) {
        // A run that died in the main area never reaches the fallback's blank test.
        for (const auto& cmd : card->command_log)
            EXPECT_FALSE(cmd.kind == sim::FlashCommand::READ && cmd.page < 3 * 256) << "page " << cmd.page;
    }
    const auto& f = card->flash();
    EXPECT_EQ(rev2::same_bytes(f, MAIN_BASE, rev2::main_copy(image)), c.main_new);
    EXPECT_EQ(rev2::same_bytes(f, 0, image), c.fallback_new);
    // The old image spans three sectors, so when the fallback area is not rewritten all three must
    // match before byte for byte.
    if (!c.fallback_new) {
        EXPECT_TRUE(std::equal(f.begin(), f.begin() + 3 * SECTOR, before.begin())) << "fallback area untouched";
    }
    // Forced runs write 209 as the fallback word. Others keep the 207 read from the old block.
    const std::int32_t fallback_word = c.force ? 209 : OLD_FALLBACK;
    EXPECT_EQ(rev2::same_bytes(f, VERSION_BASE, rev2::version_block(fallback_word, 209)), c.block_new);
    EXPECT_EQ(std::equal(f.begin() + VERSION_BASE, f.begin() + VERSION_BASE + SECTOR, before.begin() + VERSION_BASE),
              c.block_kept);
}

INSTANTIATE_TEST_SUITE_P(Faults, SflashSequenceFailure, ::testing::ValuesIn(SEQUENCE_FAILURE_CASES));

// A run that does not rewrite the fallback area records what the flash says
// that area holds, not what the dialog showed before an earlier run.
TEST_F(SflashSequence, SecondRunRecordsTheFallbackVersionTheFlashHolds) {
    // A blank sector 0 makes the first, unforced run rewrite the fallback area as well as main
    // (209 over 208).
    put_written(before, 0, std::vector<std::uint8_t>(SECTOR, 0xFF));
    card->load(0, before);
    // Were the fallback word taken from this variable, the block would hold -1.
    fallback_version = -1;  // shown before the first run: no version
    ASSERT_EQ(sflash_update_card(0, image.data(), 70000, 209), 0);
    ASSERT_TRUE(rev2::same_bytes(card->flash(), VERSION_BASE, rev2::version_block(209, 209)));

    // The dialog's words as they were; Flash All for the second run.
    flash_all = 1;
    // Clears status between runs, so the second run starts from a fresh stage and error.
    update_status_clear();
    ASSERT_EQ(sflash_update_card(0, image.data(), 70000, 209), 0);
    EXPECT_TRUE(rev2::same_bytes(card->flash(), VERSION_BASE, rev2::version_block(209, 209)));
    EXPECT_EQ(sflash_read_version_word(VERSION_WORD_FALLBACK), 209u);
}

}  // namespace
