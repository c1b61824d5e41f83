// The simulated card set of the windows-sim build: the list that
// FLASH_PCIE_SIM_CARDS holds, and the cards it puts behind the interfaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card/card.h"
#include "program_state.h"
#include "sim/card_set.h"
#include "sim/sim.h"

namespace {

// Each CardSpec reads as type, version, board id and revision-2 flag. The flag follows the set's
// rule: version 200 or above for most types, but below 200 for type 212. So 210:199 is revision 1
// and 212:150 is revision 2.
TEST(SimCardSet, ListsThatCanBeRead) {
    struct Case {
        std::string list;
        std::vector<sim::CardSpec> cards;
    };
    const Case cases[] = {
        {"", {}},
        {"rev2,rev1", {{210, 205, 2, true}, {60, 20, 0, false}}},
        {"rev1", {{60, 20, 0, false}}},
        {"210:212:3", {{210, 212, 3, true}}},
        {"210:199", {{210, 199, 0, false}}},       // below 200: revision 1
        {"212:150,212:200", {{212, 150, 0, true}, {212, 200, 0, false}}},  // type 212 the other way round
        {"60:20:0,rev2", {{60, 20, 0, false}, {210, 205, 2, true}}},
        {"240:4294967295", {{240, 4294967295u, 0, true}}},
    };
    for (const auto& c : cases) {
        // The placeholder card must be gone after parsing, which shows that a successful parse
        // replaces the vector's contents rather than appending to them; the empty list leaves it
        // empty.
        std::vector<sim::CardSpec> cards{{1, 1, 1, true}};
        std::string bad = "untouched";
        EXPECT_TRUE(sim::parse_card_set(c.list, cards, bad)) << c.list;
        EXPECT_EQ(cards, c.cards) << c.list;
        EXPECT_EQ(bad, "untouched") << c.list;
    }
}

TEST(SimCardSet, FirstItemThatCannotBeReadIsNamedAndNoCardIsKept) {
    struct Case {
        std::string list;
        std::string bad;
    };
    // An empty item, from a doubled, leading or trailing comma, is named as the empty string. A
    // sign, a space, trailing letters or a number beyond 4294967295 makes its item unreadable.
    // Only the first bad item of the list is named.
    const Case cases[] = {
        {"rev3", "rev3"},
        {"rev2,Rev1", "Rev1"},
        {"rev2,,rev1", ""},
        {"rev2,", ""},
        {",rev2", ""},
        {"210", "210"},
        {"210:", "210:"},
        {":205", ":205"},
        {"210:205:", "210:205:"},
        {"210:205:2:1", "210:205:2:1"},
        {"210:20x", "210:20x"},
        {"210:-5", "210:-5"},
        {"210: 205", "210: 205"},
        {"210:4294967296", "210:4294967296"},
        {"rev1,rev3,rev4", "rev3"},
    };
    for (const auto& c : cases) {
        std::vector<sim::CardSpec> cards;
        std::string bad = "untouched";
        EXPECT_FALSE(sim::parse_card_set(c.list, cards, bad)) << c.list;
        EXPECT_EQ(bad, c.bad) << c.list;
        EXPECT_TRUE(cards.empty()) << c.list;
    }
}

// The set's revision rule gives each card the flash model that the tool reads
// from its identity.
TEST(SimCardSet, CardsAreListedInOrderWithTheRevisionTheToolReads) {
    reset_program_state();
    std::vector<sim::CardSpec> cards;
    std::string bad;
    // The last item, 60:210:3, is revision 2 because 210 is at least 200, so it carries board 3;
    // 212:150 is revision 2 with board 0.
    ASSERT_TRUE(sim::parse_card_set("rev2,rev1,212:150,60:210:3", cards, bad));
    sim::add_card_set(cards);
    ASSERT_EQ(card_discover(), 4);
    // Discovery answers the count without storing it, so the test stores it before opening, as the
    // other tests do.
    card_count = 4;
    const struct {
        std::uint32_t type, version, rev2, board_id;
    } expected[] = {{210, 205, 1, 2}, {60, 20, 0, 0}, {212, 150, 1, 0}, {60, 210, 1, 3}};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(card_open(i), 1) << i;
        EXPECT_EQ(card_identity.card_type, expected[i].type) << i;
        EXPECT_EQ(card_identity.firmware_version, expected[i].version) << i;
        EXPECT_EQ(card_identity.hw_rev2, expected[i].rev2) << i;
        // Only the revision-2 cards carry a board id, in the upper half of register 48, so board 2
        // reads as 0x20000.
        if (expected[i].rev2) {
            EXPECT_EQ(card_read_register(48), expected[i].board_id << 16) << i;  // the board register
        }
        card_close();
    }
    // Type 212 goes behind the maker's 5A22 id, so the third card's path is the one for index 2
    // under that prefix.
    EXPECT_STREQ(device_paths.path[2], sim::card_interface_path(sim::PATH_MAKER_5A22, 2).c_str());
    reset_program_state();
}

}  // namespace
