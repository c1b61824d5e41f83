// Card access against the simulated interface list and driver: discovery,
// the one open card, the control codes and the identity with its revision rule.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "card/card.h"
#include "program_state.h"
#include "sim/sim.h"

namespace {

// A Card with no flash model, enough for discovery and the identity. By default it is a type-QUAV
// card at version 212, which the identity's rule reads as revision 2. The serial is copied without
// a terminator into its eight-character field.
std::shared_ptr<sim::Card> plain_card(std::uint32_t type = CARD_TYPE_QUAV, std::uint32_t version = 212) {
    auto c = std::make_shared<sim::Card>();
    c->card_type = type;
    c->firmware_version = version;
    std::memcpy(c->serial, "12345678", 8);
    return c;
}

class CardAccess : public ::testing::Test {
protected:
    void SetUp() override { reset_program_state(); }
    // Closing here ends any card a test left open. The allocation count catches a detail block
    // that discovery allocated with LocalAlloc and did not free, on every path including the
    // failing ones.
    void TearDown() override {
        card_close();
        EXPECT_EQ(sim::live_allocations(), 0) << "a detail block was not freed";
    }
};

// A table of cases, each on a fresh program state with the teardown's checks.
template <class Case>
class CardAccessCases : public CardAccess, public ::testing::WithParamInterface<Case> {};

// ---- discovery --------------------------------------------------------------------

TEST_F(CardAccess, NoAcceptedInterfaceMeansNoCardAndNothingOpened) {
    // Neither path is accepted: the first has no card prefix, and the second is the card path cut
    // to 30 characters. The probe then makes no CreateFileA call, yet the interface list is still
    // destroyed once.
    sim::add_interface("\\\\?\\hdaudio#func_01&ven_10ec#tarvmidi1");
    sim::add_interface(sim::card_interface_path(sim::PATH_MAKER_5A21, 0).substr(0, 30));  // shorter than any prefix
    EXPECT_EQ(card_probe(0), 0);
    EXPECT_EQ(card_count, 0);
    EXPECT_EQ(sim::counters().creates, 0);
    EXPECT_EQ(sim::counters().destroyed, 1);
}

struct AcceptanceCase {
    std::string path;
    bool accepted;
};
// Names each case by its path in gtest's output.
void PrintTo(const AcceptanceCase& c, std::ostream* os) { *os << c.path; }
using CardPathAcceptance = CardAccessCases<AcceptanceCase>;

// As the cases below show, the path must start with one of the four prefixes, compared without
// regard to case, and must contain the tag tarvmidi1 in lower case. A prefix further along, a cut
// prefix, another vendor or another device id is rejected.
TEST_P(CardPathAcceptance, OnlyTheFamilysPathsWithTheTag) {
    const AcceptanceCase& c = GetParam();
    sim::add_interface(c.path, plain_card());
    EXPECT_EQ(card_discover(), c.accepted ? 1 : 0) << c.path;
    if (c.accepted) {
        EXPECT_STREQ(device_paths.path[0], c.path.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, CardPathAcceptance, ::testing::ValuesIn(std::vector<AcceptanceCase>{
        {sim::card_interface_path(sim::PATH_FPGA_5A21, 1), true},
        {sim::card_interface_path(sim::PATH_FPGA_5A22, 1), true},
        {sim::card_interface_path(sim::PATH_MAKER_5A21, 1), true},
        {sim::card_interface_path(sim::PATH_MAKER_5A22, 1), true},
        {"\\\\?\\PCI#VEN_6B2D&DEV_5A21&SUBSYS_00011&rev_01#tarvmidi1", true},
        {sim::PATH_MAKER_5A21 + "00011&rev_01#wave", false},                    // no tag
        {sim::PATH_MAKER_5A21 + "00011&rev_01#TARVMIDI1", false},               // tag only in capitals
        {"\\\\?\\pci#ven_6b2d&dev_5a23&subsys_00011#tarvmidi1", false},  // other device id
        {"\\\\?\\pci#ven_1234&dev_5a21&subsys_00011#tarvmidi1", false},  // other vendor
        {"x" + sim::card_interface_path(sim::PATH_MAKER_5A21, 1), false},                      // prefix further along
        {sim::PATH_MAKER_5A21.substr(0, 32) + "#tarvmidi1", false},             // prefix cut short
}));

// Only six slots exist. Seven cards and a rejected audio interface are listed; the rejected one
// neither fills nor shifts a slot, and discovery stops once the sixth slot is filled.
TEST_F(CardAccess, SixSlotsFilledInOrderWithoutGapsAndTheSeventhNeverQueried) {
    sim::add_interface(sim::card_interface_path(sim::PATH_MAKER_5A21, 0), plain_card());
    sim::add_interface("\\\\?\\hdaudio#func_01#tarvmidi1");  // rejected, takes no slot
    for (int i = 1; i < 7; ++i) sim::add_interface(sim::card_interface_path(sim::PATH_FPGA_5A22, i), plain_card());
    EXPECT_EQ(card_discover(), 6);
    EXPECT_STREQ(device_paths.path[0], sim::card_interface_path(sim::PATH_MAKER_5A21, 0).c_str());
    for (int i = 1; i < 6; ++i) EXPECT_STREQ(device_paths.path[i], sim::card_interface_path(sim::PATH_FPGA_5A22, i).c_str());
    // Seven members were enumerated (six accepted, one rejected); the eighth, the
    // seventh card, was not.
    EXPECT_EQ(sim::counters().enumerations, 7);
    // Every enumerated member got a detail query, the rejected one included, since its path comes
    // only from the detail record.
    EXPECT_EQ(sim::counters().detail_queries, 7);
    EXPECT_EQ(sim::counters().destroyed, 1);

    // The probe stores the same count and opens card 0 alone.
    EXPECT_EQ(card_probe(0), 1);
    EXPECT_EQ(card_count, 6);
    EXPECT_EQ(sim::counters().creates, 1);
}

// A failure at the start or part-way ends discovery; the expected count is how many members were
// stored before it.
struct EnumerationFailure {
    const char* name;
    void (*fault)();
    int expected;
};
void PrintTo(const EnumerationFailure& c, std::ostream* os) { *os << c.name; }
using CardEnumerationFailure = CardAccessCases<EnumerationFailure>;

TEST_P(CardEnumerationFailure, EndsDiscoveryKeepingEarlierPaths) {
    const EnumerationFailure& c = GetParam();
    for (int i = 0; i < 4; ++i) sim::add_interface(sim::card_interface_path(sim::PATH_MAKER_5A22, i), plain_card());
    c.fault();
    EXPECT_EQ(card_discover(), c.expected) << c.name;
    // When SetupDiGetClassDevs itself fails there is no list, so nothing is destroyed; otherwise
    // the list is destroyed once despite the early end.
    EXPECT_EQ(sim::counters().destroyed, c.expected ? 1 : 0) << c.name;
    for (int i = 0; i < c.expected; ++i) EXPECT_STREQ(device_paths.path[i], sim::card_interface_path(sim::PATH_MAKER_5A22, i).c_str());
    // Both earlier paths stay usable.
    if (c.expected) {
        // The count is stored by hand, as the probe would store it, so that card 1 can be opened.
        card_count = c.expected;
        EXPECT_EQ(card_open(1), 1) << c.name;
        card_close();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, CardEnumerationFailure, ::testing::ValuesIn(std::vector<EnumerationFailure>{
    {"class devices", [] { sim::setup_faults().fail_class_devices = true; }, 0},
    {"enumeration at member 2", [] { sim::setup_faults().fail_enum_at = 2; }, 2},
    {"detail query at member 2", [] { sim::setup_faults().fail_detail_at = 2; }, 2},
}));

struct InterfaceFault {
    const char* name;
    void (*fault)();
};
void PrintTo(const InterfaceFault& c, std::ostream* os) { *os << c.name; }
using CardInterfaceSkipped = CardAccessCases<InterfaceFault>;

// A fault on member 1 skips only that member, so members 0 and 2 land in slots 0 and 1.
// fail_alloc_at(1) fails the second LocalAlloc, member 1's detail block, and the teardown still
// expects no block left allocated.
TEST_P(CardInterfaceSkipped, UnusableSizesAndAllocationFailuresSkipOnlyThatInterface) {
    const InterfaceFault& c = GetParam();
    for (int i = 0; i < 3; ++i) sim::add_interface(sim::card_interface_path(sim::PATH_MAKER_5A22, i), plain_card());
    c.fault();
    EXPECT_EQ(card_discover(), 2) << c.name;
    EXPECT_STREQ(device_paths.path[0], sim::card_interface_path(sim::PATH_MAKER_5A22, 0).c_str()) << c.name;
    EXPECT_STREQ(device_paths.path[1], sim::card_interface_path(sim::PATH_MAKER_5A22, 2).c_str()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Faults, CardInterfaceSkipped, ::testing::ValuesIn(std::vector<InterfaceFault>{
    {"no size reported", [] { sim::setup_faults().size_query_no_size_at = 1; }},
    {"size below the fixed part", [] { sim::setup_faults().size_query_small_at = 1; }},
    {"detail block not allocated", [] { sim::fail_alloc_at(1); }},
}));

// A slot holds at most 255 characters and its terminator. path_of pads with 'a' between the card
// path and the tag to reach an exact total length. The 255-character path is kept whole, the 256-
// and 600-character paths are skipped, and the next card takes slot 1.
TEST_F(CardAccess, PathLengthLimit) {
    const std::string tail = "#tarvmidi1";
    auto path_of = [&](std::size_t length) {
        std::string p = sim::card_interface_path(sim::PATH_MAKER_5A21, 0) + "#";
        p += std::string(length - p.size() - tail.size(), 'a');
        return p + tail;
    };
    sim::add_interface(path_of(255), plain_card());
    sim::add_interface(path_of(256), plain_card());  // no slot can hold it: skipped, not cut
    sim::add_interface(path_of(600), plain_card());
    sim::add_interface(sim::card_interface_path(sim::PATH_MAKER_5A21, 3), plain_card());
    EXPECT_EQ(card_discover(), 2);
    EXPECT_EQ(std::strlen(device_paths.path[0]), 255u);
    EXPECT_EQ(device_paths.path[0][255], '\0');
    EXPECT_STREQ(device_paths.path[0], path_of(255).c_str());
    EXPECT_STREQ(device_paths.path[1], sim::card_interface_path(sim::PATH_MAKER_5A21, 3).c_str());
}

// ---- probe, open, close -------------------------------------------------------------

TEST_F(CardAccess, ProbeOpensIdentifiesAndClosesCardZeroOnly) {
    sim::add_interface(sim::card_interface_path(sim::PATH_MAKER_5A21, 0), plain_card());
    // Probing an index past the cards still stores the count (1 here) but opens nothing.
    EXPECT_EQ(card_probe(1), 0);
    EXPECT_EQ(card_count, 1);
    EXPECT_EQ(sim::counters().creates, 0);

    // A successful probe opens card 0, reads its identity and closes it again, so the identity
    // stays while no handle is left.
    EXPECT_EQ(card_probe(0), 1);
    EXPECT_EQ(card_handle.load(), nullptr);
    EXPECT_EQ(sim::open_card_handles(), 0);
    EXPECT_EQ(card_identity.card_type, CARD_TYPE_QUAV);
    // Opened read-only, exclusively, for synchronous I/O.
    EXPECT_EQ(sim::counters().last_access, os::GENERIC_READ);
    EXPECT_EQ(sim::counters().last_share, 0u);
    EXPECT_EQ(sim::counters().last_disposition, os::OPEN_EXISTING);
    EXPECT_EQ(sim::counters().last_flags, 0u);
}

// The probe tries only card 0. With card 0 held open elsewhere it fails even though card 1 could
// open, and the count of 2 is stored anyway.
TEST_F(CardAccess, ProbeOfCardHeldByAnotherProgramFails) {
    auto held = plain_card();
    held->open_fails = true;
    sim::add_interface(sim::card_interface_path(sim::PATH_MAKER_5A21, 0), held);
    sim::add_interface(sim::card_interface_path(sim::PATH_MAKER_5A21, 1), plain_card());
    EXPECT_EQ(card_probe(0), 0);
    EXPECT_EQ(card_count, 2);
    EXPECT_EQ(card_handle.load(), nullptr);
}

// A second card_open while one is open answers 0, creates no handle and keeps card 0's handle and
// identity, yet moves selected_index. card_is_driverkit_compatible reads the selected slot's path,
// the maker's 5A22 path here, so it answers 1 although the open card sits on the FPGA vendor's
// path.
TEST_F(CardAccess, OpenWhileAnotherIsOpenOnlyMovesTheSelection) {
    auto a = plain_card(CARD_TYPE_QUAV, 212);
    auto b = plain_card(CARD_TYPE_TESSAN, 205);
    sim::add_interface(sim::card_interface_path(sim::PATH_FPGA_5A21, 0), a);
    sim::add_interface(sim::card_interface_path(sim::PATH_MAKER_5A22, 1), b);
    card_count = card_discover();
    ASSERT_EQ(card_open(0), 1);
    os::HANDLE h = card_handle;
    EXPECT_EQ(card_open(1), 0);
    EXPECT_EQ(selected_index, 1);
    EXPECT_EQ(card_handle.load(), h);
    EXPECT_EQ(card_identity.card_type, CARD_TYPE_QUAV);
    EXPECT_EQ(card_is_driverkit_compatible(), 1);  // card 1's path, not the open card's
    EXPECT_EQ(sim::counters().creates, 1);
}

// A failed CreateFileA leaves card_handle null, so card_close has nothing to close and card 1
// still opens afterwards.
TEST_F(CardAccess, FailedOpenLeavesNoCardAndCloseMakesNoCall) {
    auto held = plain_card();
    held->open_fails = true;
    sim::add_interface(sim::card_interface_path(sim::PATH_MAKER_5A21, 0), held);
    sim::add_interface(sim::card_interface_path(sim::PATH_MAKER_5A21, 1), plain_card());
    card_count = card_discover();
    EXPECT_EQ(card_open(0), 0);
    EXPECT_EQ(card_handle.load(), nullptr);
    card_close();
    EXPECT_EQ(sim::counters().closes, 0);
    EXPECT_EQ(card_open(1), 1);
}

// When only the identity query fails, card_open answers 0 but keeps the handle; the later close
// releases it with one CloseHandle.
TEST_F(CardAccess, FailedIdentityLeavesTheCardOpen) {
    auto mute = plain_card();
    mute->fail_call = [](std::uint64_t, const sim::DriverCall& c) { return c.code == IOCTL_CARD_GET_IDENTITY; };
    sim::add_interface(sim::card_interface_path(sim::PATH_MAKER_5A21, 0), mute);
    card_count = card_discover();
    EXPECT_EQ(card_open(0), 0);
    EXPECT_NE(card_handle.load(), nullptr);
    card_close();
    EXPECT_EQ(sim::counters().closes, 1);
    EXPECT_EQ(sim::open_card_handles(), 0);
}

// The flavour comes only from the vendor id in the path at selected_index, with no card open. The
// maker's vendor 6b2d gives 1 and the FPGA vendor 10ee gives 0, in any mix of capitals.
TEST_F(CardAccess, DriverkitFlavourFromThePathOfTheSelectedCard) {
    const std::pair<std::string, int> cases[] = {
        {sim::card_interface_path(sim::PATH_FPGA_5A21, 0), 0},
        {sim::card_interface_path(sim::PATH_FPGA_5A22, 0), 0},
        {sim::card_interface_path(sim::PATH_MAKER_5A21, 0), 1},
        {sim::card_interface_path(sim::PATH_MAKER_5A22, 0), 1},
        {"\\\\?\\PCI#VEN_6B2D&DEV_5A22&SUBSYS_0001#tarvmidi1", 1},
        {"\\\\?\\Pci#Ven_6b2D&Dev_5A21&Subsys_0001#tarvmidi1", 1},
        {"\\\\?\\PCI#VEN_10EE&DEV_5A21&SUBSYS_0001#tarvmidi1", 0},
        {"\\\\?\\PCI#VEN_10EE&DEV_5A22&SUBSYS_0001#tarvmidi1", 0},
    };
    for (const auto& [path, expected] : cases) {
        // Clearing the table each time keeps an earlier case's path out of the other slots.
        std::memset(&device_paths, 0, sizeof device_paths);
        std::strcpy(device_paths.path[2], path.c_str());
        selected_index = 2;
        EXPECT_EQ(card_is_driverkit_compatible(), expected) << path;
    }
}

// ---- control codes ------------------------------------------------------------------

class CardControlCodes : public CardAccess {
protected:
    // Opens card 0 with recording on and clears the calls the open made, so each test sees only
    // the driver calls it causes.
    void SetUp() override {
        CardAccess::SetUp();
        card = plain_card();
        card->record = true;
        sim::add_interface(sim::card_interface_path(sim::PATH_MAKER_5A22, 0), card);
        card_count = card_discover();
        ASSERT_EQ(card_open(0), 1);
        card->calls.clear();
    }
    std::shared_ptr<sim::Card> card;
};

// With no card open, every entry point answers 0, map and unmap included, and none reaches the
// driver. The block buffer keeps its fill, register_window keeps 0x1234, and the identity keeps
// what the open read.
TEST_F(CardControlCodes, NoCardOpenMeansNoDriverCall) {
    card_close();
    std::uint8_t block[256];
    std::memset(block, 0x5C, sizeof block);
    EXPECT_EQ(card_control(IOCTL_CARD_GET_IDENTITY, nullptr, 0, block, 184), 0);
    EXPECT_EQ(card_write_block(6144, block), 0);
    EXPECT_EQ(card_read_block(256, block), 0);
    EXPECT_EQ(block[0], 0x5C);  // untouched
    EXPECT_EQ(card_write_register(14, 1), 0);
    EXPECT_EQ(card_read_register(112), 0u);
    register_window = 0x1234;
    EXPECT_EQ(card_map_registers(), 0);
    EXPECT_EQ(register_window, 0x1234u);
    EXPECT_EQ(card_unmap_registers(), 0);
    EXPECT_EQ(card_read_flash_byte(0x80009, 0xFFFFFFFF), 0u);
    EXPECT_EQ(card_query_identity(0), 0);
    EXPECT_EQ(card_identity.card_type, CARD_TYPE_QUAV);
    EXPECT_EQ(card_identity.firmware_version, 212u);
    EXPECT_EQ(card_identity.hw_rev2, 1u);
    EXPECT_TRUE(card->calls.empty());
}

// Each call's input is little-endian. The block write sends register 6144 (0x1800, bytes 00 18 00
// 00) and the 256 data bytes, 260 in all, under the write-registers code. The register write sends
// 14 then 0x40000123 with no output. The reads send the register number and expect 4 or 256 bytes.
// The flash-byte read sends 0x80009 then its second argument.
TEST_F(CardControlCodes, RecordsSentToTheDriver) {
    std::uint8_t data[256];
    for (int i = 0; i < 256; ++i) data[i] = static_cast<std::uint8_t>(i ^ 0xA5);
    card_write_block(6144, data);
    card_write_register(14, 0x40000123);
    card_read_register(112);
    std::uint8_t out[256];
    card_read_block(256, out);
    card_read_flash_byte(0x80009, 0xFFFFFFFF);

    ASSERT_EQ(card->calls.size(), 5u);
    const auto& blk = card->calls[0];
    EXPECT_EQ(blk.code, IOCTL_CARD_WRITE_REGISTERS);
    ASSERT_EQ(blk.input.size(), 260u);
    EXPECT_EQ(std::vector<std::uint8_t>(blk.input.begin(), blk.input.begin() + 4),
              (std::vector<std::uint8_t>{0x00, 0x18, 0x00, 0x00}));
    EXPECT_EQ(0, std::memcmp(blk.input.data() + 4, data, 256));

    EXPECT_EQ(card->calls[1].input, (std::vector<std::uint8_t>{14, 0, 0, 0, 0x23, 0x01, 0x00, 0x40}));
    EXPECT_EQ(card->calls[1].output_size, 0u);
    EXPECT_EQ(card->calls[2].code, IOCTL_CARD_READ_REGISTERS);
    EXPECT_EQ(card->calls[2].input, (std::vector<std::uint8_t>{112, 0, 0, 0}));
    EXPECT_EQ(card->calls[2].output_size, 4u);
    EXPECT_EQ(card->calls[3].input, (std::vector<std::uint8_t>{0, 1, 0, 0}));
    EXPECT_EQ(card->calls[3].output_size, 256u);
    EXPECT_EQ(card->calls[4].code, IOCTL_CARD_READ_FLASH_BYTE);
    EXPECT_EQ(card->calls[4].input, (std::vector<std::uint8_t>{0x09, 0x00, 0x08, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(CardControlCodes, FailedReadsAnswerZero) {
    // When the driver fails every call, both reads answer 0 and the write reports failure with 0.
    card->fail_call = [](std::uint64_t, const sim::DriverCall&) { return true; };
    EXPECT_EQ(card_read_register(48), 0u);
    EXPECT_EQ(card_read_flash_byte(0x80009, 0xFFFFFFFF), 0u);
    EXPECT_EQ(card_write_register(14, 0), 0);
}

TEST_F(CardControlCodes, MapAndUnmap) {
    // The map answers WINDOW_BASE, 0x40000000; the unmap sends that address back, little-endian as
    // 00 00 00 40.
    ASSERT_EQ(card_map_registers(), 1);
    const std::uint32_t window = register_window;
    EXPECT_EQ(window, sim::WINDOW_BASE);
    EXPECT_EQ(card_unmap_registers(), 1);
    EXPECT_EQ(register_window, window);  // the unmap leaves the address in place
    EXPECT_EQ(card->calls.back().code, IOCTL_CARD_UNMAP_REGISTERS);
    EXPECT_EQ(card->calls.back().input, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x40}));

    // A map that answers address 0 is a failure and keeps the previous address.
    card->map_returns_zero = true;
    EXPECT_EQ(card_map_registers(), 0);
    EXPECT_EQ(register_window, window);
    // So is a map call that fails.
    card->map_returns_zero = false;
    card->fail_call = [](std::uint64_t, const sim::DriverCall& c) { return c.code == IOCTL_CARD_MAP_REGISTERS; };
    EXPECT_EQ(card_map_registers(), 0);
    EXPECT_EQ(register_window, window);
}

TEST_F(CardControlCodes, IdentityFieldsShortReplyAndFailedQuery) {
    EXPECT_EQ(card_identity.card_type, CARD_TYPE_QUAV);
    EXPECT_EQ(card_identity.firmware_version, 212u);
    EXPECT_EQ(card_identity.hw_rev2, 1u);
    EXPECT_EQ(0, std::memcmp(card_identity.serial_chars, "12345678", 8));

    // A failed query after a good one changes nothing, hw_rev2 included.
    card->card_type = CARD_TYPE_PCIE;
    card->firmware_version = 20;
    std::memcpy(card->serial, "87654321", 8);
    card->fail_call = [](std::uint64_t, const sim::DriverCall& c) { return c.code == IOCTL_CARD_GET_IDENTITY; };
    EXPECT_EQ(card_query_identity(0), 0);
    EXPECT_EQ(0, std::memcmp(card_identity.serial_chars, "12345678", 8));
    EXPECT_EQ(card_identity.card_type, CARD_TYPE_QUAV);
    EXPECT_EQ(card_identity.firmware_version, 212u);
    EXPECT_EQ(card_identity.hw_rev2, 1u);

    // A reply of only 8 bytes: the fields it did not reach read as zero.
    card->fail_call = nullptr;
    // The type is the only field within the first 8 bytes. The fields left at zero replace the
    // earlier good values rather than keeping them, hw_rev2 included.
    card->identity_reply_bytes = 8;
    EXPECT_EQ(card_query_identity(0), 1);
    EXPECT_EQ(card_identity.card_type, CARD_TYPE_PCIE);
    EXPECT_EQ(card_identity.firmware_version, 0u);
    EXPECT_EQ(card_identity.hw_rev2, 0u);
    const char zeros[8] = {};
    EXPECT_EQ(0, std::memcmp(card_identity.serial_chars, zeros, 8));
}

struct RevisionCase {
    std::uint32_t type;
    std::string prefix;
    std::uint32_t version;
    std::uint32_t rev2;
};
void PrintTo(const RevisionCase& c, std::ostream* os) { *os << "type " << c.type << ", version " << c.version << ", " << c.prefix; }
using CardRevisionRule = CardAccessCases<RevisionCase>;

TEST_P(CardRevisionRule, FromTypeVersionAndPath) {
    const RevisionCase& c = GetParam();
    // Card 0 sits on another path, so the rule has to read the path of card 1, the card actually
    // opened.
    sim::add_interface(sim::card_interface_path(sim::PATH_MAKER_5A21, 9), plain_card());  // card 0: another path
    sim::add_interface(c.prefix + "0001#tarvmidi1", plain_card(c.type, c.version));
    card_count = card_discover();
    ASSERT_EQ(card_count, 2);
    ASSERT_EQ(card_open(1), 1);
    EXPECT_EQ(card_identity.hw_rev2, c.rev2) << c.type << " " << c.prefix << " " << c.version;
}

// Type 212 is revision 2 only behind the maker's 5A22 prefix, in any case, with a version below
// 200; on the maker's 5A21 or the FPGA vendor's 5A22 prefix it is revision 1. Type 210 on the FPGA
// path turns revision 2 at version 200, and type 60 at 0xFFFFFFFF is revision 2.
INSTANTIATE_TEST_SUITE_P(Cases, CardRevisionRule, ::testing::ValuesIn(std::vector<RevisionCase>{
        {210, sim::PATH_FPGA_5A21, 199, 0},
        {210, sim::PATH_FPGA_5A21, 200, 1},
        {60, sim::PATH_MAKER_5A21, 0xFFFFFFFFu, 1},
        {212, sim::PATH_MAKER_5A22, 108, 1},
        {212, "\\\\?\\PCI#VEN_6B2D&DEV_5A22&SUBSYS_", 24, 1},
        {212, sim::PATH_MAKER_5A22, 199, 1},
        {212, sim::PATH_MAKER_5A22, 200, 0},
        {212, sim::PATH_MAKER_5A21, 24, 0},
        {212, sim::PATH_FPGA_5A22, 24, 0},
}));

}  // namespace
