#include <gtest/gtest.h>

#include "card/card.h"
#include "sim/sim.h"

TEST(Smoke, NoCards) {
    sim::reset();
    EXPECT_EQ(card_probe(0), 0);
}
