// Whole revision-1 updates on the simulated card: every card type in both
// flavours, runs that die or lose power at points spread over both banks
// and the ordinary run that repairs them, and the card's bootability after
// every command.
#include <sstream>

#include "rev1_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes USER = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, '3', '1', '4', '1', '5', '9', '2', '6'};
const Bytes STALE_USER = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, '0', '0', '0', '0', '0', '0', '0', '1'};

// The timing of every card here: the part's datasheet ranges, from one seed,
// so that each wait and poll loop of the update runs on its main path.
constexpr std::uint64_t TIMING_SEED = 0x5EED0001;

// A card that stops answering once it has answered a given number of
// further reads (-1: no such limit): the bus word of the next read still
// reaches it, nothing after that.
class CutCard : public sim::Rev1Card {
public:
    std::int64_t reads_left = -1;
    void window_store(std::uint32_t offset, std::uint32_t value) override {
        if (offset == 0x30 && (value & 0x80000000u) == 0 && reads_left >= 0 && reads_left-- == 0)
            dead_after = static_cast<std::int64_t>(accesses());
        sim::Rev1Card::window_store(offset, value);
    }
};

// The card as an older tool left it: an older image in both banks, the user
// bytes in both. `bank0_header_cleared`: an earlier run stopped in bank 0.
// `marker`: bank 1 carries the marker and the card's user bytes, bank 0
// stale ones.
std::shared_ptr<CutCard> older_card(std::uint32_t type, std::uint32_t version, bool bank0_header_cleared, bool marker,
                                    const Bytes& old_image) {
    rev1::release_keys();
    auto card = rev1::open_card<CutCard>(type, version);
    card->timing_seed = TIMING_SEED + type + version;
    rev1::put_image(*card, 0, old_image.data());
    rev1::put_image(*card, 1, old_image.data());
    if (bank0_header_cleared) {
        for (int i = 0; i < 8; ++i) card->array[0x7FFFF - i] = 0x00;
    }
    rev1::put_bytes(*card, 0x80001, USER);
    rev1::put_bytes(*card, 0x00001, marker ? STALE_USER : USER);
    if (marker) card->array[0x80000] = 0x5A;
    return card;
}

Bytes user_bytes(const sim::Rev1Card& card, std::uint32_t bank) {
    return rev1::bytes_at(card, bank * PFLASH_BANK_SIZE + 1, 16);
}

// ---- every card type, both flavours -------------------------------------------------------

struct TypeCase {
    std::uint32_t type;
    bool driverkit;
    bool bank0_due;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.type << (c.driverkit ? " DriverKit" : " Legacy"); }

class PflashWholeUpdate : public ::testing::TestWithParam<TypeCase> {};

TEST_P(PflashWholeUpdate, WritesTheImageDownwardAndNothingElse) {
    const TypeCase c = GetParam();
    const Bytes old_image = rev1::synthetic_image(c.type);
    driverkit_flavour = c.driverkit ? 1 : 0;
    flash_all = 0;
    const std::int32_t image_version = image_find(1, c.type, c.driverkit ? 1 : 0, 0)->version;
    auto card = older_card(c.type, static_cast<std::uint32_t>(image_version - 1), c.bank0_due, false, old_image);
    rev1::show_versions();
    ASSERT_EQ(up_to_date, 0);
    Bytes expected = card->array;

    EXPECT_EQ(pflash_update(), 0);

    const std::uint8_t* image = rev1::image_for(c.type, c.driverkit);
    rev1::expect_bank(expected, 1, image, USER.data());
    if (c.bank0_due) rev1::expect_bank(expected, 0, image, USER.data());
    EXPECT_EQ(rev1::first_difference(card->array, expected), -1);
    EXPECT_EQ(card->array[0x80000], 0xFF);
    EXPECT_EQ(update_status.error_code, 0);
    EXPECT_EQ(update_status.written, 1);
    EXPECT_EQ(update_status.stage, c.bank0_due ? STAGE_FALLBACK : STAGE_MAIN);
    EXPECT_EQ(card_identity.card_type, c.type);
    EXPECT_EQ(card->protocol_violations, 0u) << card->first_violation;
    EXPECT_TRUE(card->bus_idle());
    EXPECT_FALSE(card->busy());
    EXPECT_EQ(card->wrong_cycles, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rev1, PflashWholeUpdate,
    ::testing::Values(TypeCase{CARD_TYPE_PCIE, true, false}, TypeCase{CARD_TYPE_PCIE, false, true},
                      TypeCase{CARD_TYPE_QUAV, true, true}, TypeCase{CARD_TYPE_QUAV, false, false},
                      TypeCase{CARD_TYPE_LOMVAR, true, false}, TypeCase{CARD_TYPE_LOMVAR, false, true},
                      TypeCase{CARD_TYPE_QUILO, true, true}, TypeCase{CARD_TYPE_QUILO, false, false},
                      TypeCase{CARD_TYPE_TESSAN, true, false}, TypeCase{CARD_TYPE_TESSAN, false, true},
                      TypeCase{CARD_TYPE_QUAV_EXPRESSCARD, true, true},
                      TypeCase{CARD_TYPE_QUAV_EXPRESSCARD, false, false}),
    [](const ::testing::TestParamInfo<TypeCase>& p) {
        return "Type" + std::to_string(p.param.type) + (p.param.driverkit ? "DriverKit" : "Legacy") +
               (p.param.bank0_due ? "BothBanks" : "Bank1");
    });

// ---- runs that die, and the run that repairs them -----------------------------------------

// Where a run is made to fail: the card stops answering `delta` accesses
// after the first flash command of a kind in a bank took effect (or after
// the run's start), or a byte never programs from that moment on.
enum class At { START, HEADER_CLEAR, ERASE, IMAGE, HEADER_WRITE, USER_BYTE };

struct Interruption {
    const char* name;
    bool marker;
    At at;
    std::uint32_t bank;
    std::uint32_t index;         // header byte, sector address, image byte, user byte
    std::uint64_t delta;         // accesses the card still answers
    std::uint32_t weak_address;  // 0: the card dies instead
    std::uint32_t code;
    std::int32_t stage;
    std::int64_t reads = -1;     // >= 0: the card dies after this many more reads instead
};

// The kind and index of the flash command whose effect is (address, length).
bool matches(const Interruption& p, const sim::Rev1Card& card, std::uint32_t a, std::uint32_t n) {
    if ((a >> 19) != p.bank) return false;
    const std::uint32_t off = a & 0x7FFFF;
    if (n > 1) return p.at == At::ERASE && a == p.index;
    if (off > 0x7FFF7) {
        const bool clear = card.array[a] == 0x00;
        return (p.at == (clear ? At::HEADER_CLEAR : At::HEADER_WRITE)) && 0x7FFFF - off == p.index;
    }
    if (off >= 1 && off <= 16) return p.at == At::USER_BYTE && off - 1 == p.index;
    return p.at == At::IMAGE && 0x7FFFF - off == p.index;
}

void PrintTo(const Interruption& p, std::ostream* os) { *os << p.name; }

class PflashInterrupted : public ::testing::TestWithParam<Interruption> {};

TEST_P(PflashInterrupted, FailsWithItsCodeAndTheNextRunRepairs) {
    const Interruption p = GetParam();
    const Bytes old_image = rev1::synthetic_image(5);
    driverkit_flavour = 1;
    flash_all = 0;
    auto card = older_card(CARD_TYPE_LOMVAR, 17, !p.marker, p.marker, old_image);
    rev1::show_versions();
    const std::uint8_t* image = rev1::image_for(CARD_TYPE_LOMVAR, true);

    CutCard& c = *card;
    const auto strike = [&c, p] {
        if (p.weak_address != 0)
            c.never_programs.insert(p.weak_address);
        else if (p.reads >= 0)
            c.reads_left = p.reads;
        else
            c.dead_after = static_cast<std::int64_t>(c.accesses() + p.delta);
    };
    bool fired = false;
    if (p.at == At::START) {
        strike();
    } else {
        c.after_command = [&c, &fired, p, strike](std::uint32_t a, std::uint32_t n) {
            if (fired || !matches(p, c, a, n)) return;
            fired = true;
            strike();
        };
    }

    EXPECT_EQ(pflash_update(), 1);
    EXPECT_EQ(static_cast<std::uint32_t>(update_status.error_code), p.code) << std::hex << update_status.error_code;
    EXPECT_EQ(update_status.stage, p.stage);
    EXPECT_EQ(update_status.written, 0);
    if (p.stage == 0) {
        EXPECT_EQ(c.erases, 0u) << "a run that ends before the banks erases nothing";
    }

    // The healthy card, afterwards: powered off and on when it had stopped
    // answering, and shown afresh, as the dialog does.
    c.after_command = nullptr;
    c.never_programs.clear();
    c.reads_left = -1;
    if (c.dead_after >= 0) {
        c.dead_after = -1;
        c.power_cycle();
    }
    c.protocol_violations = 0;
    rev1::release_keys();
    flash_all = 0;
    rev1::show_versions();
    ASSERT_EQ(up_to_date, 0);

    EXPECT_EQ(pflash_update(), 0);
    EXPECT_EQ(update_status.written, 1);
    Bytes expected(sim::REV1_FLASH_SIZE, 0xFF);
    rev1::expect_bank(expected, 1, image, USER.data());
    rev1::expect_bank(expected, 0, image, USER.data());
    EXPECT_EQ(rev1::first_difference(card->array, expected), -1);
    EXPECT_EQ(user_bytes(c, 1), USER) << "the serial digits survive";
    EXPECT_EQ(c.protocol_violations, 0u) << c.first_violation;
}

const Interruption INTERRUPTIONS[] = {
    // No marker: bank 0 had stopped after its header clear, so both banks are written.
    // A card that dies after a number of reads answers the poll read under way
    // when the strike comes, then that many reads, then the next read's bus word.
    {"MarkerRead", false, At::START, 0, 0, 3, 0, 0x90000000, 0},
    {"UserByteSave", false, At::START, 0, 0, 0, 0, 0xA0000000, 0, 1 + 5},
    // The marker, both banks' user bytes, bank 0's first header byte (it
    // differs), and then bank 1's header: nothing may be erased after that.
    {"Bank1HeaderReadInTheSave", false, At::START, 0, 0, 0, 0, 0xB0000000, 0, 1 + 32 + 1},
    {"Bank1HeaderClear", false, At::HEADER_CLEAR, 1, 3, 0, 0, 0x10000000, 2},
    {"Bank1EraseOfItsLowestBlock", false, At::ERASE, 1, 0x80000, 5, 0, 0x20000000, 2},
    {"Bank1EraseOfBlock6", false, At::ERASE, 1, 0xE0000, 5, 0, 0x20000006, 2},
    {"Bank1FirstImageByte", false, At::IMAGE, 1, 8, 0, 0, 0x30000008, 2},
    {"Bank1ImageByte240000", false, At::IMAGE, 1, 240000, 0, 0, 0x30000000 + 240000, 2},
    {"Bank1LastImageByte", false, At::IMAGE, 1, 480147, 0, 0, 0x30000000 + 480147, 2},
    {"Bank1Verify", false, At::IMAGE, 1, 480147, 0, 0, 0x40000000 + 100008, 2, 100000},
    {"Bank1HeaderWrite", false, At::HEADER_WRITE, 1, 0, 0, 0, 0x50000000, 2},
    {"Bank1HeaderCheck", false, At::HEADER_WRITE, 1, 7, 0, 0, 0x60000008, 2, 3},
    {"Bank1UserByteWrite", false, At::USER_BYTE, 1, 9, 0, 0, 0x70000008, 2},
    {"Bank1UserByteCheck", false, At::USER_BYTE, 1, 15, 0, 0, 0x80000008, 2, 5},
    {"Bank0HeaderCompare", false, At::USER_BYTE, 1, 15, 0, 0, 0xB0000000, 2, 16},
    {"Bank0HeaderClear", false, At::HEADER_CLEAR, 0, 0, 0, 0, 0x10000000, 1},
    {"Bank0BootSector6000", false, At::ERASE, 0, 0x6000, 5, 0, 0x20000000, 1},
    {"Bank0EraseOfBlock4", false, At::ERASE, 0, 0x40000, 5, 0, 0x20000004, 1},
    {"Bank0ImageByte300000", false, At::IMAGE, 0, 300000, 0, 0, 0x30000000 + 300000, 1},
    {"Bank0Verify", false, At::IMAGE, 0, 480147, 0, 0, 0x40000000 + 400008, 1, 400000},
    {"Bank0HeaderWrite", false, At::HEADER_WRITE, 0, 3, 0, 0, 0x50000003, 1},
    {"Bank1WeakImageByte", false, At::START, 0, 0, 0, 0xFFFFF - 123456, 0x30000000 + 123456, 2},
    {"Bank0WeakImageByte", false, At::START, 0, 0, 0, 0x7FFFF - 50, 0x30000000 + 50, 1},
    // The marker: bank 1 holds the card's user bytes, bank 0 stale ones.
    {"MarkerBank1WeakImageByte", true, At::START, 0, 0, 0, 0xFFFFF - 1000, 0x30000000 + 1000, 2},
    {"MarkerBank1WeakHeaderByte", true, At::ERASE, 1, 0xF0000, 0, 0xFFFFF - 2, 0x50000002, 2},
    {"MarkerBank0ImageByte5000", true, At::IMAGE, 0, 5000, 0, 0, 0x30000000 + 5000, 1},
};

INSTANTIATE_TEST_SUITE_P(Rev1, PflashInterrupted, ::testing::ValuesIn(INTERRUPTIONS),
                         [](const ::testing::TestParamInfo<Interruption>& p) { return p.param.name; });

// ---- power lost during a forced update ---------------------------------------------------

// Where the power fails in a forced run over two banks that both hold the
// image and the user bytes: at a point inside the `nth` command at `address`
// with its range `length`, or `delay_ns` after its end (at once when 0).
// The points inside are shares of the time that command drew, so that the
// cut lands where it is named whatever the card's timing. Address
// NO_COMMAND: before the run's first bus cycle.
constexpr std::uint32_t NO_COMMAND = ~0u;

enum class Inside {
    NO,                     // after the command
    HALFWAY,                // a program with half of its bits cleared
    PREPROGRAM_TO_BYTE_9,   // an erase whose pre-program reached the sector's bytes 0 to 9
    ERASE_PROPER_HALFWAY,   // an erase past its pre-program, its cells half lifted
};

struct PowerCut {
    const char* name;
    std::uint32_t address;
    std::uint32_t length;
    int nth;         // 1: the first command at the address with that range
    Inside inside;
    std::uint64_t delay_ns;
};

// How long after its start the command is cut.
std::uint64_t cut_after_start(const sim::Rev1Card& c, const PowerCut& p) {
    const std::uint64_t pre = c.preprogram_span();
    switch (p.inside) {
    case Inside::HALFWAY: return c.operation_ns() / 2;
    case Inside::PREPROGRAM_TO_BYTE_9: return (9 * pre + p.length - 1) / p.length;
    case Inside::ERASE_PROPER_HALFWAY: return pre + (c.operation_ns() - pre) / 2;
    case Inside::NO: break;
    }
    return 0;
}

void PrintTo(const PowerCut& c, std::ostream* os) { *os << c.name; }

class PflashPowerLost : public ::testing::TestWithParam<PowerCut> {};

TEST_P(PflashPowerLost, TheNextRunKeepsTheUserBytes) {
    const PowerCut p = GetParam();
    driverkit_flavour = 1;
    flash_all = 0;
    const std::uint8_t* image = rev1::image_for(CARD_TYPE_LOMVAR, true);
    auto card = older_card(CARD_TYPE_LOMVAR, 17, false, false, Bytes(image, image + PFLASH_IMAGE_SIZE));
    rev1::show_versions();
    ASSERT_EQ(up_to_date, 0);
    Bytes expected = card->array;
    sim::Rev1Card& c = *card;

    int seen = 0;
    const auto cut = [&c, &seen, p](std::uint32_t a, std::uint32_t n) {
        if (a != p.address || n != p.length || ++seen != p.nth) return;
        const std::uint64_t delay = p.inside == Inside::NO ? p.delay_ns : cut_after_start(c, p);
        if (delay == 0)
            c.power_off();
        else
            c.power_lost_at_ns = sim::now_ns() + delay;
    };
    if (p.address == NO_COMMAND)
        c.power_lost_at_ns = sim::now_ns();
    else if (p.inside != Inside::NO)
        c.on_command_start = cut;
    else
        c.after_command = cut;
    for (int vk : {os::VK_MENU, os::VK_CONTROL, os::VK_SHIFT}) sim::set_key(vk, true);

    EXPECT_EQ(pflash_update(), 1) << "a run that lost its card never reports success";
    EXPECT_FALSE(c.powered()) << "the cut came";

    c.on_command_start = nullptr;
    c.after_command = nullptr;
    c.power_cycle();
    c.protocol_violations = 0;
    rev1::release_keys();
    rev1::show_versions();

    EXPECT_EQ(pflash_update(), 0) << std::hex << update_status.error_code;
    EXPECT_EQ(update_status.written, 1);
    EXPECT_EQ(rev1::first_difference(c.array, expected), -1) << "both banks the image and the user bytes";
    EXPECT_EQ(user_bytes(c, 1), USER) << "the serial digits survive";
    EXPECT_EQ(user_bytes(c, 0), USER);
    EXPECT_EQ(c.protocol_violations, 0u) << c.first_violation;
}

// Bank b's header byte i is at b * 0x80000 + 0x7FFFF - i; image byte j likewise.
constexpr std::uint32_t top(std::uint32_t bank, std::uint32_t i) { return bank * 0x80000 + 0x7FFFF - i; }

const PowerCut POWER_CUTS[] = {
    {"BeforeTheRun", NO_COMMAND, 0, 0, Inside::NO, 0},
    {"AfterTheFirstCommand", top(1, 0), 1, 1, Inside::NO, 0},
    {"Bank1AfterItsHeaderClear", top(1, 7), 1, 1, Inside::NO, 0},
    {"Bank1LowestBlockPreprogrammed", 0x80000, 0x10000, 1, Inside::NO, 0},
    {"Bank1InsideTheLowestBlocksErase", 0x80000, 0x10000, 1, Inside::ERASE_PROPER_HALFWAY, 0},
    {"Bank1LowestBlockErased", 0x80000, 0x10000, 2, Inside::NO, 0},
    {"Bank1Block4Erased", 0xC0000, 0x10000, 2, Inside::NO, 0},
    {"Bank1TopBlockErased", 0xF0000, 0x10000, 2, Inside::NO, 0},
    {"Bank1ImageByte200000", top(1, 200000), 1, 1, Inside::NO, 0},
    {"Bank1InTheVerify", top(1, PFLASH_IMAGE_SIZE - 1), 1, 1, Inside::NO, 150'000'000},
    {"Bank1InsideHeaderByte0", top(1, 0), 1, 2, Inside::HALFWAY, 0},
    {"Bank1HeaderWritten", top(1, 7), 1, 2, Inside::NO, 0},
    {"Bank1InsideUserByte3", 0x80004, 1, 1, Inside::HALFWAY, 0},
    {"Bank1AfterUserByte9", 0x8000A, 1, 1, Inside::NO, 0},
    {"BankBoundaryInTheUserByteCheck", 0x80010, 1, 1, Inside::NO, 5'000},
    {"Bank0AfterItsFirstHeaderClear", top(0, 0), 1, 1, Inside::NO, 0},
    {"Bank0HalfwayThroughTheUserBytesPreprogram", 0x0000, 0x4000, 1, Inside::PREPROGRAM_TO_BYTE_9, 0},
    {"Bank0FirstSectorPreprogrammed", 0x0000, 0x4000, 1, Inside::NO, 0},
    {"Bank0InsideTheFirstSectorsErase", 0x0000, 0x4000, 1, Inside::ERASE_PROPER_HALFWAY, 0},
    {"Bank0FirstSectorErased", 0x0000, 0x4000, 2, Inside::NO, 0},
    {"Bank0BootSector8000Erased", 0x8000, 0x8000, 2, Inside::NO, 0},
    {"Bank0TopBlockErased", 0x70000, 0x10000, 2, Inside::NO, 0},
    {"Bank0InsideImageByte480147", 0xAC6C, 1, 1, Inside::HALFWAY, 0},
    {"Bank0HeaderByte4Written", top(0, 4), 1, 2, Inside::NO, 0},
    {"Bank0HeaderWritten", top(0, 7), 1, 2, Inside::NO, 0},
    {"Bank0AfterUserByte0", 0x00001, 1, 1, Inside::NO, 0},
    {"Bank0InsideUserByte9", 0x0000A, 1, 1, Inside::HALFWAY, 0},
    {"Bank0AfterUserByte14", 0x0000F, 1, 1, Inside::NO, 0},
    {"Bank0InsideTheLastUserByte", 0x00010, 1, 1, Inside::HALFWAY, 0},
    {"AfterTheLastCommand", 0x00010, 1, 1, Inside::NO, 0},
};

INSTANTIATE_TEST_SUITE_P(Rev1, PflashPowerLost, ::testing::ValuesIn(POWER_CUTS),
                         [](const ::testing::TestParamInfo<PowerCut>& p) { return p.param.name; });

// ---- bootable after every command -----------------------------------------------------------

// Counts, per bank, the bytes of the image area that differ from each of two
// images, brought up to date at every change of the array.
class BootWatch {
public:
    BootWatch(sim::Rev1Card& card, const std::uint8_t* old_image, const std::uint8_t* new_image)
        : card_(card), mirror_(card.array), images_{old_image, new_image} {
        for (std::uint32_t bank = 0; bank < 2; ++bank)
            for (int img = 0; img < 2; ++img)
                for (std::int32_t i = 0; i < PFLASH_IMAGE_SIZE; ++i)
                    differ_[bank][img] += card.array[(bank << 19) + 0x7FFFF - i] != images_[img][i];
    }
    void changed(std::uint32_t a, std::uint32_t n) {
        ++commands_;
        for (std::uint32_t x = a; x < a + n; ++x) {
            const std::uint32_t bank = x >> 19, off = x & 0x7FFFF;
            if (off >= rev1::IMAGE_BOTTOM) {
                const std::int32_t i = static_cast<std::int32_t>(0x7FFFF - off);
                for (int img = 0; img < 2; ++img)
                    differ_[bank][img] += int(card_.array[x] != images_[img][i]) - int(mirror_[x] != images_[img][i]);
            }
            mirror_[x] = card_.array[x];
        }
        if (!bootable() && unbootable_at_ < 0) unbootable_at_ = commands_;
    }
    bool bootable() const {
        return differ_[0][0] == 0 || differ_[0][1] == 0 || differ_[1][0] == 0 || differ_[1][1] == 0;
    }
    bool bank_complete(std::uint32_t bank, int img) const { return differ_[bank][img] == 0; }
    std::int64_t unbootable_at() const { return unbootable_at_; }
    std::int64_t commands() const { return commands_; }

private:
    sim::Rev1Card& card_;
    Bytes mirror_;
    const std::uint8_t* images_[2];
    std::int64_t differ_[2][2] = {};
    std::int64_t commands_ = 0;
    std::int64_t unbootable_at_ = -1;
};

TEST(PflashBootable, AtLeastOneBankCompleteAfterEveryCommand) {
    struct Case {
        const char* name;
        bool marker;
        bool force;
    };
    for (const Case& c : {Case{"force keys, no marker", false, true}, Case{"marker", true, false}}) {
        SCOPED_TRACE(c.name);
        const Bytes old_image = rev1::synthetic_image(9);
        driverkit_flavour = 0;
        flash_all = 0;
        auto card = older_card(CARD_TYPE_TESSAN, 3, false, c.marker, old_image);
        rev1::show_versions();
        if (c.force) {
            for (int vk : {os::VK_MENU, os::VK_CONTROL, os::VK_SHIFT}) sim::set_key(vk, true);
        }
        const std::uint8_t* image = rev1::image_for(CARD_TYPE_TESSAN, false);
        BootWatch watch(*card, old_image.data(), image);
        ASSERT_TRUE(watch.bank_complete(0, 0));
        // Without the marker the user bytes stay in one bank or the other throughout.
        std::int64_t user_bytes_lost_at = -1;
        card->after_command = [&](std::uint32_t a, std::uint32_t n) {
            watch.changed(a, n);
            if (!c.marker && user_bytes_lost_at < 0 && user_bytes(*card, 0) != USER && user_bytes(*card, 1) != USER)
                user_bytes_lost_at = watch.commands();
        };

        EXPECT_EQ(pflash_update(), 0);
        EXPECT_EQ(watch.unbootable_at(), -1) << "of " << watch.commands() << " commands";
        EXPECT_EQ(user_bytes_lost_at, -1);
        EXPECT_GT(watch.commands(), 2 * PFLASH_IMAGE_SIZE);
        EXPECT_TRUE(watch.bank_complete(0, 1));
        EXPECT_TRUE(watch.bank_complete(1, 1));
        EXPECT_EQ(user_bytes(*card, 0), USER);
        EXPECT_EQ(user_bytes(*card, 1), USER);
        card->after_command = nullptr;
        rev1::release_keys();
    }
}

}  // namespace
