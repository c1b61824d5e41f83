/*
 * Keeps a running verdict on what the card's FPGA would load from flash at power-up. The
 * constructor finds each known image's sync offset and warm-boot jump and copies the flash into
 * shadow_. It then counts the differing bytes for every pair of image and base, and records every
 * sync-word position. observe hands each changing command's byte range to recount, which adjusts
 * those counts and the sync set from the old and new bytes, then brings shadow_ up to date. result
 * reads only these tallies, so they stay right only while every flash-changing command reaches
 * observe after it took effect.
 */
#include "sim/rev2_boot.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace sim {

namespace {

// Bytes of the sync word in flash order; the search below matches them one by one, not as a loaded
// integer.
constexpr std::uint8_t SYNC[4] = {0xAA, 0x99, 0x55, 0x66};

std::uint32_t be_word(const std::vector<std::uint8_t>& b, std::size_t word) {
    // Word index, not byte index: word 3 reads bytes 12 to 15, most significant first; the caller
    // keeps word * 4 + 3 inside the vector.
    const std::size_t i = word * 4;
    return static_cast<std::uint32_t>(b[i]) << 24 | static_cast<std::uint32_t>(b[i + 1]) << 16 |
           static_cast<std::uint32_t>(b[i + 2]) << 8 | b[i + 3];
}

// How many of the n bytes at a and b differ, eight at a time.
std::int64_t differing_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    std::int64_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        std::uint64_t t = x ^ y;
        if (t == 0) continue;
        // Folds every bit of each byte down into that byte's bit 0; the shifts add up to at most
        // 7, so no bit crosses into the byte below. A byte of 0x10 becomes 0x11 after the first
        // shift and keeps bit 0 set, while equal bytes stay 0.
        t |= t >> 4;
        t |= t >> 2;
        t |= t >> 1;
        // One set bit per differing byte remains after the mask, so the popcount counts bytes, not
        // bits.
        count += std::popcount(t & 0x0101010101010101ull);
    }
    // Tail of fewer than eight bytes, compared one at a time.
    for (; i < n; ++i) count += a[i] != b[i];
    return count;
}

bool sync_at(const std::vector<std::uint8_t>& b, std::size_t i) {
    return i + 4 <= b.size() && b[i] == SYNC[0] && b[i + 1] == SYNC[1] && b[i + 2] == SYNC[2] && b[i + 3] == SYNC[3];
}

}  // namespace

Rev2BootCheck::Rev2BootCheck(Rev2Card& card, std::vector<const std::vector<std::uint8_t>*> images,
                             std::vector<std::uint32_t> bases)
    : card_(card), bases_(std::move(bases)) {
    for (const auto* img : images) {
        Known k{img, 0, false, 0};
        std::size_t s = 0;
        while (s + 4 <= img->size() && !sync_at(*img, s)) ++s;
        k.sync_offset = static_cast<std::uint32_t>(s);
        // The jump: WBSTAR write, target, CMD write, IPROG, among the first 33 words.
        const std::size_t words = std::min<std::size_t>(img->size() / 4, 33);
        // w + 3 < words keeps all four words of the pattern inside the first 33 words; the first
        // match wins.
        for (std::size_t w = 0; w + 3 < words; ++w) {
            if (be_word(*img, w) == 0x30020001u && be_word(*img, w + 2) == 0x30008001u &&
                be_word(*img, w + 3) == 0x0000000Fu) {
                k.jumps = true;
                k.jump_target = be_word(*img, w + 1);
                break;
            }
        }
        known_.push_back(k);
    }
    shadow_ = card_.flash();
    const std::uint8_t* f = shadow_.data();
    const std::size_t size = shadow_.size();
    // One count per pair, laid out image-major: image i at base b sits at i * bases + b.
    differing_.assign(known_.size() * bases_.size(), 0);
    for (std::size_t i = 0; i < known_.size(); ++i) {
        const std::uint8_t* img = known_[i].bytes->data();
        const std::size_t n = known_[i].bytes->size();
        for (std::size_t b = 0; b < bases_.size(); ++b) {
            // Image bytes that would fall past the end of the flash count as differing, so such a
            // pair can never be complete. With 8 MiB of flash, base 0x7F0000 and a 0x20000-byte
            // image, inside is 0x10000 and 0x10000 bytes count as wrong before any comparison.
            const std::size_t inside = bases_[b] >= size ? 0 : std::min(n, size - bases_[b]);
            differing_[i * bases_.size() + b] =
                static_cast<std::int64_t>(n - inside) + differing_bytes(f + bases_[b], img, inside);
        }
    }
    // Every sync word, found by its first byte.
    for (const void* p = std::memchr(f, SYNC[0], size); p != nullptr;) {
        const std::size_t a = static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - f);
        // memchr only finds candidate first bytes; sync_at checks the other three. Searching on
        // from a + 1 keeps overlapping candidates.
        if (sync_at(shadow_, a)) syncs_.insert(static_cast<std::uint32_t>(a));
        if (a + 1 >= size) break;
        p = std::memchr(f + a + 1, SYNC[0], size - a - 1);
    }
}

void Rev2BootCheck::recount(std::uint32_t first, std::uint32_t count) {
    // If observe runs from the card's on_command hook, the command is already marked finished
    // there, so the settle inside flash() applies nothing further.
    const std::uint8_t* now = card_.flash().data();
    std::uint8_t* old = shadow_.data();
    const std::uint64_t end = static_cast<std::uint64_t>(first) + count;
    for (std::size_t i = 0; i < known_.size(); ++i) {
        const std::uint8_t* img = known_[i].bytes->data();
        const std::uint64_t size = known_[i].bytes->size();
        for (std::size_t b = 0; b < bases_.size(); ++b) {
            const std::uint64_t base = bases_[b];
            const std::uint64_t lo = std::max<std::uint64_t>(first, base);
            // Overlap of the changed range with where this image would lie; 64-bit bounds keep
            // base + size from wrapping. An image of 0x20000 bytes at base 0x10000 and an erase of
            // 0x20000..0x30000 give lo 0x20000, hi 0x30000 and want at image offset 0x10000.
            const std::uint64_t hi = std::min<std::uint64_t>(end, base + size);
            if (lo >= hi) continue;
            const std::uint8_t* want = img + (lo - base);
            // New mismatches minus old ones over the overlap; this needs shadow_ still to hold the
            // old bytes, which is why the shadow copy comes later.
            differing_[i * bases_.size() + b] +=
                differing_bytes(now + lo, want, hi - lo) - differing_bytes(old + lo, want, hi - lo);
        }
    }
    // A sync word that starts up to three bytes before the range may change too.
    const std::uint32_t lo = first >= 3 ? first - 3 : 0;
    // Drops every sync start from lo up to, but not including, end; starts at or after end are
    // untouched by the command.
    syncs_.erase(syncs_.lower_bound(lo), syncs_.lower_bound(static_cast<std::uint32_t>(end)));
    std::memcpy(old + first, now + first, count);
    // Rescans from lo to starts at end - 1, whose last byte is end + 2, clipped to the flash size.
    const std::uint64_t scan_end = std::min<std::uint64_t>(end + 3, shadow_.size());
    for (std::uint64_t a = lo; a + 4 <= scan_end; ++a) {
        if (old[a] == SYNC[0] && old[a + 1] == SYNC[1] && old[a + 2] == SYNC[2] && old[a + 3] == SYNC[3])
            syncs_.insert(static_cast<std::uint32_t>(a));
    }
}

// Treats the sync word as belonging to each known image in turn, so base = sync - sync_offset; a
// sync at 0x10020 and an offset of 0x20 give base 0x10000. Returns the first image in known order
// that is complete at a listed base, or -1.
int Rev2BootCheck::complete_image_at_sync(std::uint32_t sync) const {
    for (std::size_t i = 0; i < known_.size(); ++i) {
        if (sync < known_[i].sync_offset) continue;
        const std::uint32_t base = sync - known_[i].sync_offset;
        for (std::size_t b = 0; b < bases_.size(); ++b)
            if (bases_[b] == base && differing_[i * bases_.size() + b] == 0) return static_cast<int>(i);
    }
    return -1;
}

Rev2BootCheck::Result Rev2BootCheck::result() const {
    Result r;
    auto first = syncs_.begin();
    // No sync word in the flash at all: NONE with image -1.
    if (first == syncs_.end()) return r;
    // The set is ordered, so its first element is the lowest address, where the FPGA's search from
    // 0 stops.
    r.image = complete_image_at_sync(*first);
    if (r.image < 0) return r;
    const Known& k = known_[static_cast<std::size_t>(r.image)];
    if (!k.jumps) {
        r.boot = Boot::DIRECT;
        return r;
    }
    // After the jump the FPGA takes the first sync word at or after the target.
    auto next = syncs_.lower_bound(k.jump_target);
    const int target = next == syncs_.end() ? -1 : complete_image_at_sync(*next);
    // A complete image at the target that jumps again is not followed; it falls back like a
    // missing one, and FELL_BACK still counts as bootable.
    if (target >= 0 && !known_[static_cast<std::size_t>(target)].jumps) {
        r.boot = Boot::JUMPED;
        r.target = target;
    } else {
        r.boot = Boot::FELL_BACK;
    }
    return r;
}

void Rev2BootCheck::observe(const FlashCommand& command) {
    ++observed;
    // A read changes no flash byte, so only erases and programs are recounted.
    if (command.kind != FlashCommand::READ) recount(command.first_byte(), command.byte_count());
    // The verdict is checked after every command, reads included, so a read while the flash is
    // unbootable is counted too.
    if (!result().bootable()) {
        ++unbootable;
        if (first_unbootable < 0) first_unbootable = static_cast<std::int64_t>(command.ordinal);
        last_unbootable = static_cast<std::int64_t>(command.ordinal);
    }
}

}  // namespace sim
