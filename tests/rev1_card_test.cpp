// The revision-1 card model on its own, driven by raw window accesses, so
// that the updater's tests stand on a part that behaves like the real one.
#include <utility>

#include "rev1_fixture.h"

namespace {

// Raw bus cycles, written here without the updater's code.
struct Bus {
    // The base is set to register_window in SetUp, after the card has been opened.
    std::uint32_t base = 0;
    // Every bus word is followed by a store of all ones to 0x1FC and then a load of 0x1280. The
    // protocol test counts a missing half of this pair, or a new bus word sent before the flush,
    // as a violation.
    void flush() {
        os::WRITE_REGISTER_ULONG(base + 0x1FC, 0xFFFFFFFFu);
        os::READ_REGISTER_ULONG(base + 0x1280);
    }
    void write(std::uint32_t address, std::uint8_t data) {
        // Bit 31 marks a write, the flash address sits from bit 8 up and the data is in the low
        // byte. For example, write(0x555, 0x55) stores 0x80055555.
        os::WRITE_REGISTER_ULONG(base + 0x30, 0x80000000u | (address << 8) | data);
        flush();
    }
    std::uint32_t read_word(std::uint32_t address) {
        // A read word has bit 31 clear. The loop flushes before each load of 0x1C0, because
        // reading back twice on one flush is counted as a violation.
        os::WRITE_REGISTER_ULONG(base + 0x30, address << 8);
        std::uint32_t w;
        do {
            flush();
            w = os::READ_REGISTER_ULONG(base + 0x1C0);
        } while (w & 0x100);
        return w;
    }
    // Only the low byte carries the array byte; the upper bits hold readback_high_bits.
    std::uint8_t read(std::uint32_t address) { return static_cast<std::uint8_t>(read_word(address)); }
    void cycles(const std::vector<std::pair<std::uint32_t, std::uint8_t>>& list) {
        for (auto [a, d] : list) write(a, d);
    }
    void program(std::uint32_t address, std::uint8_t data) {
        // A byte-mode unlock pair is followed by the program command at 0xAAA, and then the target
        // address with its data.
        cycles({{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0xA0}, {address, data}});
    }
    void erase(std::uint32_t address) {
        // An erase needs two unlock pairs around the 0x80 command and ends with 0x30 at any
        // address in the sector. WrongCycleResetsTheStateMachine shows that dropping the second
        // pair erases nothing.
        cycles({{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0x80}, {0xAAA, 0xAA}, {0x555, 0x55}, {address, 0x30}});
    }
};

class Rev1CardTest : public ::testing::Test {
protected:
    void SetUp() override {
        card = rev1::open_card();
        bus.base = register_window;
    }
    // Every fixture test fails if the model saw a protocol breach. Tests that provoke breaches on
    // purpose zero the counter before they end.
    void TearDown() override { EXPECT_EQ(card->protocol_violations, 0u) << card->first_violation; }
    std::shared_ptr<sim::Rev1Card> card;
    Bus bus;
};

TEST_F(Rev1CardTest, ProgrammingOnlyClearsBits) {
    struct Case {
        std::uint8_t before, data, after;
        bool completes;
    };
    const Case cases[] = {
        {0xFF, 0xA5, 0xA5, true},   // erased byte takes the data
        {0xF0, 0x30, 0x30, true},   // clearing more bits of a programmed byte
        {0xF0, 0xF0, 0xF0, true},   // the same data again
        {0xF0, 0x3C, 0x30, false},  // a 1 over a 0: the part times out, cleared bits stay cleared
        {0x00, 0xFF, 0x00, false},
    };
    // Each case increments the address first, so the cases use the bytes 0x12341 upward and never
    // share one.
    std::uint32_t address = 0x12340;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "before " << int(c.before) << " data " << int(c.data));
        ++address;
        card->array[address] = c.before;
        bus.program(address, c.data);
        // Waiting past program_limit_ns lets both the completing cases and the timing-out cases
        // settle.
        sim::advance_ns(card->program_limit_ns + 1000);
        const std::uint8_t r = bus.read(address);
        if (c.completes) {
            EXPECT_EQ(r, c.after);
            EXPECT_FALSE(card->busy());
        } else {
            EXPECT_EQ(r & 0x20, 0x20) << "DQ5 after the time limit";
            EXPECT_EQ(r & 0x80, ~c.data & 0x80) << "DQ7 still the complement";
            EXPECT_EQ(bus.read(address) & 0x20, 0x20) << "status until reset";
            // A reset cycle (0xF0, here at an arbitrary address) is what ends the timed-out
            // status; until then every read returns status.
            bus.write(0x4321, 0xF0);
            EXPECT_FALSE(card->busy());
            EXPECT_EQ(bus.read(address), c.after);
        }
        // The array holds before AND data. For example, 0xF0 & 0x3C gives 0x30, so a 1 written
        // over a 0 never sets the bit.
        EXPECT_EQ(card->array[address], c.after);
    }
}

TEST_F(Rev1CardTest, StatusWhileProgramming) {
    card->program_time_ns = 50'000;
    bus.program(0x40000, 0x12);
    const std::uint8_t first = bus.read(0x40000);
    const std::uint8_t second = bus.read(0x7FFFF);  // any address answers status
    EXPECT_EQ(first & 0x80, 0x80) << "complement of data bit 7";
    EXPECT_EQ(second & 0x80, 0x80);
    EXPECT_NE(first & 0x40, second & 0x40) << "DQ6 toggles";
    EXPECT_EQ(first & 0x20, 0);
    EXPECT_EQ(card->array[0x40000], 0xFF) << "not yet programmed";
    sim::advance_ns(50'000);
    EXPECT_EQ(bus.read(0x40000), 0x12);
}

TEST_F(Rev1CardTest, EraseGeometry) {
    struct Case {
        std::uint32_t command_address;
        std::uint32_t start, length;
    };
    // The table implies this layout: a 16 KiB sector at 0, 8 KiB sectors at 0x4000 and 0x6000, 32
    // KiB at 0x8000, and 64 KiB sectors from 0x10000 up to 0xF0000. Any address inside a sector
    // erases the whole sector.
    const Case cases[] = {
        {0x00000, 0x00000, 0x4000}, {0x03FFF, 0x00000, 0x4000}, {0x04000, 0x04000, 0x2000},
        {0x05ABC, 0x04000, 0x2000}, {0x06000, 0x06000, 0x2000}, {0x08000, 0x08000, 0x8000},
        {0x0FFFF, 0x08000, 0x8000}, {0x10000, 0x10000, 0x10000}, {0x80000, 0x80000, 0x10000},
        {0xFFFFF, 0xF0000, 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "erase at " << c.command_address);
        // Zeroing the array first makes the erased range read 0xFF and leaves every byte outside
        // it at 0.
        std::fill(card->array.begin(), card->array.end(), 0x00);
        bus.erase(c.command_address);
        sim::advance_ns(card->erase_time_ns);
        EXPECT_FALSE(card->busy());
        for (std::uint32_t a = 0; a < sim::REV1_FLASH_SIZE; ++a) {
            const bool inside = a >= c.start && a < c.start + c.length;
            // The loop stops at the first wrong byte so that a failing case reports one line
            // instead of a million.
            if (card->array[a] != (inside ? 0xFF : 0x00)) {
                ADD_FAILURE() << "byte " << a << " is " << int(card->array[a]);
                break;
            }
        }
    }
}

TEST_F(Rev1CardTest, StatusDuringEraseAndWritesIgnored) {
    card->array[0x20000] = 0x11;
    card->array[0x30000] = 0x22;
    bus.erase(0x2ABCD);
    // Two reads in a row are taken so that the toggling bits can be compared.
    std::uint8_t inside[2] = {bus.read(0x20000), bus.read(0x20000)};
    for (std::uint8_t s : inside) {
        EXPECT_EQ(s & 0x80, 0) << "DQ7 0 while erasing";
        EXPECT_EQ(s & 0x08, 0x08) << "DQ3: the erase has begun";
        EXPECT_NE(s, 0xFF) << "never reads blank while erasing";
    }
    EXPECT_NE(inside[0] & 0x40, inside[1] & 0x40) << "DQ6 toggles";
    EXPECT_NE(inside[0] & 0x04, inside[1] & 0x04) << "DQ2 toggles inside the sector";
    EXPECT_NE(bus.read(0x30000), 0x22) << "other sectors answer status as well";
    // The erase first writes zeros, so the 0x11 already reads 0x00 while the erase is still
    // running.
    EXPECT_EQ(card->array[0x20000], 0x00) << "preprogrammed";

    bus.program(0x30000, 0x00);  // ignored by the busy part
    bus.write(0, 0xF0);          // so is reset
    EXPECT_TRUE(card->busy());
    // The count is four program cycles plus one reset cycle.
    EXPECT_EQ(card->protocol_violations, 5u) << "each of the five cycles sent to the busy part is counted";
    // Cleared so that TearDown, which expects no violations, passes.
    card->protocol_violations = 0;
    sim::advance_ns(card->erase_time_ns);
    EXPECT_EQ(bus.read(0x20000), 0xFF);
    EXPECT_EQ(bus.read(0x30000), 0x22);
    EXPECT_EQ(card->programs, 0u);
}

TEST_F(Rev1CardTest, EraseThatNeverCompletes) {
    // The erase of the 64 KiB sector at 0x10000 is made to hang.
    card->erase_never_completes.insert(0x10000);
    bus.erase(0x10000);
    // One millisecond before erase_limit_ns, DQ5 is still clear and a reset is refused.
    sim::advance_ns(card->erase_limit_ns - 1'000'000);
    EXPECT_EQ(bus.read(0x10000) & 0x20, 0);
    bus.write(0, 0xF0);
    EXPECT_TRUE(card->busy()) << "reset ignored before the time limit";
    EXPECT_EQ(card->protocol_violations, 1u) << "and counted";
    card->protocol_violations = 0;
    sim::advance_ns(1'000'000);
    // The mask 0xA0 checks two bits at once: it requires DQ5 set and DQ7 clear.
    EXPECT_EQ(bus.read(0x10000) & 0xA0, 0x20) << "DQ5 set, DQ7 0";
    bus.write(0, 0xF0);
    EXPECT_FALSE(card->busy());
    EXPECT_EQ(bus.read(0x10000), 0x00) << "left preprogrammed, not erased";
}

TEST_F(Rev1CardTest, WrongCycleResetsTheStateMachine) {
    using Cycles = std::vector<std::pair<std::uint32_t, std::uint8_t>>;
    struct Case {
        const char* name;
        Cycles cycles;
        bool programs;
    };
    // The cases differ only in the unlock cycles; the last cycle always programs 0x00 at 0x50000.
    const Case cases[] = {
        {"byte-mode unlock", {{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0xA0}, {0x50000, 0x00}}, true},
        {"high address bits ignored", {{0x7AAA, 0xAA}, {0x3555, 0x55}, {0x1AAA, 0xA0}, {0x50000, 0x00}}, true},
        {"word-mode pair", {{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0xA0}, {0x50000, 0x00}}, false},
        {"wrong second address", {{0xAAA, 0xAA}, {0x554, 0x55}, {0xAAA, 0xA0}, {0x50000, 0x00}}, false},
        {"wrong second byte", {{0xAAA, 0xAA}, {0x555, 0x56}, {0xAAA, 0xA0}, {0x50000, 0x00}}, false},
        {"command at the wrong address", {{0xAAA, 0xAA}, {0x555, 0x55}, {0x555, 0xA0}, {0x50000, 0x00}}, false},
        {"reset within the sequence", {{0xAAA, 0xAA}, {0x555, 0x55}, {0x000, 0xF0}, {0x50000, 0x00}}, false},
        {"restart after a wrong cycle",
         {{0xAAA, 0xAA}, {0xAAA, 0xAA}, {0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0xA0}, {0x50000, 0x00}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The byte is restored to 0xFF each time, because a passing case programs it to 0x00.
        card->array[0x50000] = 0xFF;
        bus.cycles(c.cycles);
        sim::advance_ns(card->program_time_ns);
        EXPECT_FALSE(card->busy());
        EXPECT_EQ(card->array[0x50000], c.programs ? 0x00 : 0xFF);
    }
    // An erase sequence missing its second unlock pair erases nothing.
    bus.cycles({{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0x80}, {0x60000, 0x30}});
    EXPECT_FALSE(card->busy());
    EXPECT_EQ(card->erases, 0u);
    EXPECT_GT(card->wrong_cycles, 0u);
}

TEST_F(Rev1CardTest, ReadBackNotReadyUntilTheCycleIsDone) {
    // A 5000 ns read latency keeps bit 0x100 set over several polls.
    card->read_latency_ns = 5000;
    card->array[0x9] = 0x37;
    // The read word is stored by hand instead of through Bus::read so that the busy polls can be
    // counted.
    os::WRITE_REGISTER_ULONG(bus.base + 0x30, 0x9u << 8);
    int busy_polls = 0;
    std::uint32_t w;
    for (;;) {
        bus.flush();
        w = os::READ_REGISTER_ULONG(bus.base + 0x1C0);
        if (!(w & 0x100)) break;
        ++busy_polls;
    }
    EXPECT_GT(busy_polls, 3);
    EXPECT_EQ(w, card->readback_high_bits | 0x37u);
    // The driver's own flash-byte read goes through the same window and must return the same byte.
    EXPECT_EQ(card_read_flash_byte(0x9, 0xFFFFFFFFu) & 0xFF, 0x37u) << "the driver's flash-byte read";
}

TEST(Rev1CardProtocol, ViolationsAreCounted) {
    struct Case {
        const char* name;
        std::vector<std::pair<bool, std::uint32_t>> accesses;  // store?, offset (stores of 0x30 write a read word)
    };
    const Case cases[] = {
        {"bus word before the previous was flushed", {{true, 0x30}, {true, 0x30}}},
        {"read-back without a flush", {{true, 0x30}, {false, 0x1C0}}},
        {"read-back twice on one flush", {{true, 0x30}, {true, 0x1FC}, {false, 0x1280}, {false, 0x1C0}, {false, 0x1C0}}},
        {"flush load without its store", {{true, 0x30}, {false, 0x1280}}},
        {"flush store not followed by its load", {{true, 0x30}, {true, 0x1FC}, {false, 0x1C0}}},
        {"other register", {{false, 0x34}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its own card outside the fixture, so that the violations it expects do
        // not fail a TearDown.
        auto card = rev1::open_card();
        for (auto [store, offset] : c.accesses) {
            // A store to 0x1FC writes all ones, as a flush does. Any other store writes 0x100, a
            // read word for address 1.
            if (store)
                os::WRITE_REGISTER_ULONG(register_window + offset, offset == 0x1FC ? 0xFFFFFFFFu : 0x100u);
            else
                os::READ_REGISTER_ULONG(register_window + offset);
        }
        EXPECT_GE(card->protocol_violations, 1u);
    }
}

TEST_F(Rev1CardTest, HookSeesEveryChangeOfTheArray) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    // The hook receives the start address and the length of each range the array changed.
    card->after_command = [&](std::uint32_t a, std::uint32_t n) { seen.emplace_back(a, n); };
    bus.program(0x70001, 0x5A);
    bus.read(0x70001);
    sim::advance_ns(card->program_time_ns);
    bus.read(0x70001);
    bus.erase(0x6000);
    sim::advance_ns(card->erase_time_ns);
    bus.read(0);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {0x70001, 1}, {0x6000, 0x2000}, {0x6000, 0x2000}};
    EXPECT_EQ(seen, expected);
}

TEST_F(Rev1CardTest, StuckBits) {
    card->stuck_bits.push_back({0x20005, 0x01, 0x01});  // bit 0 stuck at 1
    card->stuck_bits.push_back({0x20006, 0x80, 0x00});  // bit 7 stuck at 0
    bus.program(0x20005, 0x00);
    sim::advance_ns(card->program_time_ns);
    // Programming 0x00 completes normally, but the stuck bit 0 still reads as 1.
    EXPECT_EQ(bus.read(0x20005), 0x01) << "programs without complaint, reads the stuck 1";
    bus.erase(0x20000);
    sim::advance_ns(card->erase_time_ns);
    EXPECT_FALSE(card->busy());
    // The erase sets every bit except bit 7, which is stuck at 0, giving 0x7F.
    EXPECT_EQ(bus.read(0x20006), 0x7F) << "the erase completes, the bit stays 0";
    EXPECT_EQ(bus.read(0x20005), 0xFF);
}

// A power loss leaves the array as the part had it at that moment, and the
// card answers nothing until the power comes back.
TEST_F(Rev1CardTest, PowerLossLeavesWhatTheCommandHadDone) {
    struct Case {
        const char* name;
        bool erase;
        std::uint64_t cut_after_ns;  // from the command's last cycle
        std::vector<std::uint8_t> before, after;  // from the command's address upward
    };
    // A 16 KiB boot sector pre-programs one byte every 100 ms / 16384.
    constexpr std::uint64_t PER_BYTE = 100'000'000 / 0x4000;
    const std::vector<std::uint8_t> old = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46};
    // A program of 0xF0 clears four bits over about 9000 ns, so a cut at 2250 ns clears one bit
    // and a cut at 6750 ns clears three. The erase case cut at 3 × 6103 + 10 ns leaves bytes 0 to
    // 3 at zero and bytes 4 and 5 untouched.
    const Case cases[] = {
        {"program, a quarter of its time: one of its four bits", false, 2'250, {0xFF}, {0xFE}},
        {"program, three quarters: three of four", false, 6'750, {0xFF}, {0xF8}},
        {"program done", false, 9'000, {0xFF}, {0xF0}},
        {"pre-program reached byte 3", true, 3 * PER_BYTE + 10, old, {0x00, 0x00, 0x00, 0x00, 0x45, 0x46}},
        {"pre-program done, erase not begun", true, 100'000'000, old, std::vector<std::uint8_t>(6, 0x00)},
        {"erase done", true, 700'000'000, old, std::vector<std::uint8_t>(6, 0xFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh card and a bus base that matches it.
        card = rev1::open_card();
        bus.base = register_window;
        rev1::put_bytes(*card, 0, c.before);
        if (c.erase)
            bus.erase(0x0000);
        else
            bus.program(0x0000, 0xF0);
        // power_lost_at_ns is an absolute time, so the cut is placed relative to now.
        card->power_lost_at_ns = sim::now_ns() + c.cut_after_ns;
        // Advancing 800 ms passes every cut, and also the 700 ms after which the erase is done.
        sim::advance_ns(800'000'000);
        EXPECT_EQ(os::READ_REGISTER_ULONG(bus.base + 0x1C0), 0xFFFFFFFFu) << "no power: all ones";
        EXPECT_FALSE(card->powered());
        EXPECT_EQ(rev1::bytes_at(*card, 0, c.after.size()), c.after);
        card->power_cycle();
        EXPECT_EQ(bus.read(0x0000), c.after[0]) << "reads the array after power-up";
        EXPECT_FALSE(card->busy());
    }
}

TEST_F(Rev1CardTest, PowerLossInTheEraseProperLeavesEveryCellPartErased) {
    std::vector<int> set_bits;
    // Each cut falls inside the erase proper of the 64 KiB sector at 0x20000.
    for (std::uint64_t cut_ms : {150, 400, 650}) {
        card = rev1::open_card();
        bus.base = register_window;
        bus.erase(0x20000);
        card->power_lost_at_ns = sim::now_ns() + cut_ms * 1'000'000;
        sim::advance_ns(cut_ms * 1'000'000);
        os::READ_REGISTER_ULONG(bus.base + 0x1280);
        int bits = 0;
        // This counts the bits that read 1 across the sector, from 0x20000 to 0x2FFFF.
        for (std::uint32_t a = 0x20000; a < 0x30000; ++a) bits += __builtin_popcount(card->array[a]);
        EXPECT_EQ(card->array[0x1FFFF], 0xFF) << "nothing below the sector";
        set_bits.push_back(bits);
    }
    EXPECT_GT(set_bits[0], 0);
    EXPECT_LT(set_bits[0], set_bits[1]);
    EXPECT_LT(set_bits[1], set_bits[2]) << "the longer the erase ran, the more bits read 1";
    // 8 × 0x10000 would mean every bit had been erased, so this bound shows the sector was only
    // partly erased.
    EXPECT_LT(set_bits[2], 8 * 0x10000);
}

TEST_F(Rev1CardTest, HookCutsThePowerBetweenTwoCommands) {
    // The hook fires when a command starts and cuts the power just as the program at 0x50002
    // begins.
    card->on_command_start = [&](std::uint32_t a, std::uint32_t) {
        if (a == 0x50002) card->power_off();
    };
    bus.program(0x50001, 0x12);
    sim::advance_ns(card->program_time_ns);
    EXPECT_EQ(bus.read(0x50001), 0x12);
    bus.program(0x50002, 0x34);
    EXPECT_FALSE(card->powered());
    // This program is sent to a card without power and is lost.
    bus.program(0x50003, 0x56);
    sim::advance_ns(card->program_time_ns);
    card->power_cycle();
    EXPECT_EQ(rev1::bytes_at(*card, 0x50001, 3), (std::vector<std::uint8_t>{0x12, 0xFF, 0xFF}))
        << "the cut command did nothing, the later one was lost";
    // Cycles sent while the card has no power count as no violation.
    EXPECT_EQ(card->protocol_violations, 0u);
}

}  // namespace
