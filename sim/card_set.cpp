/*
 * Turns a comma-separated card list into CardSpec values and then creates one simulated card for
 * each, in list order. parse_card_set splits the list on commas, and read_item reads each item
 * either as a named preset or as two or three colon-separated decimal fields. add_card_set then
 * builds a revision-2 or revision-1 card from each spec. Each card gets zero access costs, fixed
 * busy times and an eight-digit serial ending in its index digit, and is registered under an
 * interface path numbered by that index.
 */
#include "sim/card_set.h"

#include <charconv>
#include <cstring>
#include <memory>

#include "sim/rev1_card.h"
#include "sim/rev2_card.h"
#include "sim/sim.h"

namespace sim {

namespace {

// A whole decimal number of 32 bits, nothing before or after it.
bool read_number(const std::string& text, std::uint32_t& value) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    // The p == end test rejects trailing text, e.g. "20x" stops at the 'x'. A leading '+' or space
    // also fails, since from_chars accepts neither.
    return !text.empty() && ec == std::errc{} && p == end;
}

bool read_item(const std::string& item, CardSpec& card) {
    if (item == "rev2") {
        card = {210, 205, 2, true};
        return true;
    }
    if (item == "rev1") {
        card = {60, 20, 0, false};
        return true;
    }
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        const std::size_t colon = item.find(':', start);
        // When colon is npos, colon - start wraps to a huge count, which substr clamps to the rest
        // of the string, so the last field is taken whole.
        fields.push_back(item.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (fields.size() < 2 || fields.size() > 3) return false;
    card.board_id = 0;
    if (!read_number(fields[0], card.type) || !read_number(fields[1], card.version) ||
        (fields.size() == 3 && !read_number(fields[2], card.board_id)))
        return false;
    // Example: 212:150 gives revision 2 and 212:250 revision 1; any other type is revision 2 from
    // version 200 up.
    card.rev2 = card.type == 212 ? card.version < 200 : card.version >= 200;
    return true;
}

void add_rev2(int n, const CardSpec& spec) {
    auto card = std::make_shared<Rev2Card>(spec.type, spec.version, spec.board_id);
    card->driver_call_cost_ns = 0;
    card->window_access_cost_ns = 0;
    card->timing.erase_ns = 40'000'000;
    card->timing.program_ns = 500'000;
    card->timing.read_ns = 100'000;
    const std::string serial = "2051443" + std::to_string(n % 10);
    // Copies exactly 8 bytes with no terminator; n % 10 keeps the serial at eight characters for
    // any index.
    std::memcpy(card->serial, serial.data(), 8);
    add_interface(card_interface_path(spec.type == 212 ? PATH_MAKER_5A22 : PATH_MAKER_5A21, n), card);
}

void add_rev1(int n, const CardSpec& spec) {
    auto card = std::make_shared<Rev1Card>();
    card->card_type = spec.type;
    card->firmware_version = spec.version;
    card->driver_call_cost_ns = 0;
    card->window_access_cost_ns = 0;
    card->program_time_ns = 2'000;
    card->erase_time_ns = 100'000'000;
    const std::string serial = "8765432" + std::to_string(n % 10);
    std::memcpy(card->array.data() + 0x80009, serial.data(), 8);
    add_interface(card_interface_path(PATH_FPGA_5A21, n), card);
}

}  // namespace

bool parse_card_set(const std::string& list, std::vector<CardSpec>& cards, std::string& bad) {
    cards.clear();
    if (list.empty()) return true;
    for (std::size_t start = 0;;) {
        const std::size_t comma = list.find(',', start);
        const std::string item = list.substr(start, comma - start);
        CardSpec card{};
        if (!read_item(item, card)) {
            bad = item;
            // Cleared on failure, so a bad list never leaves the items before it in cards.
            cards.clear();
            return false;
        }
        cards.push_back(card);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

void add_card_set(const std::vector<CardSpec>& cards) {
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const int n = static_cast<int>(i);
        if (cards[i].rev2)
            add_rev2(n, cards[i]);
        else
            add_rev1(n, cards[i]);
    }
}

}  // namespace sim
