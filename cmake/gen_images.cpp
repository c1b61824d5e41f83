// Writes the placeholder firmware images that the build embeds when no folder
// of real images is given.
//
//   gen_images OUTDIR MARKER NAME:REVISION:LENGTH...
//
// Each image is written to OUTDIR/NAME.bin with exactly LENGTH bytes. Its
// first words are those of a real bitstream of its revision: for revision 2
// the padding, bus-width and sync words, the IDCODE packet and the warm-boot
// jump at words 21 to 24 of a 7-series bitstream (big-endian words); for
// revision 1 the dummy and sync words and the IDCODE packet of a Spartan-3E
// bitstream, every byte bit-reversed as the parallel flash holds it. The rest
// is a pseudo-random fill seeded by NAME, so that no two images share a body
// and a byte taken from the wrong image or the wrong place shows. The text
// MARKER stands in the fill at byte MARKER_OFFSET, past every header word, so
// that the build's check of real images knows a placeholder for what it is.
//
// A host program: it runs at build time, also in the cross builds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "images/bitstream.h"

namespace {

// 7-series configuration words.
constexpr std::uint32_t DUMMY = 0xFFFFFFFFu;
constexpr std::uint32_t BUS_WIDTH_SYNC = 0x000000BBu;
constexpr std::uint32_t BUS_WIDTH_DETECT = 0x11220044u;
constexpr std::uint32_t SYNC = 0xAA995566u;
constexpr std::uint32_t NOOP = 0x20000000u;
constexpr std::uint32_t WRITE_IDCODE = 0x30018001u;
constexpr std::uint32_t IDCODE_7SERIES = 0x037C2093u;

// Words 0 to 32 of a revision-2 image; the jump sits at words 21 to 24.
constexpr std::uint32_t REV2_HEAD[] = {
    DUMMY, DUMMY, DUMMY, DUMMY, DUMMY, DUMMY, DUMMY, DUMMY,  // 0-7
    BUS_WIDTH_SYNC, BUS_WIDTH_DETECT, DUMMY, DUMMY,          // 8-11
    SYNC,                                                    // 12
    NOOP, WRITE_IDCODE, IDCODE_7SERIES, NOOP,                // 13-16
    NOOP, NOOP, NOOP, NOOP,                                  // 17-20
    BITSTREAM_WRITE_WBSTAR, BITSTREAM_MAIN_AREA_START,       // 21-22
    BITSTREAM_WRITE_CMD, BITSTREAM_CMD_IPROG,                // 23-24
    NOOP, NOOP, NOOP, NOOP, NOOP, NOOP, NOOP, NOOP,          // 25-32
};
constexpr std::size_t REV2_HEAD_WORDS = sizeof REV2_HEAD / sizeof REV2_HEAD[0];
static_assert(REV2_HEAD[BITSTREAM_WARM_BOOT_WORD] == BITSTREAM_WRITE_WBSTAR);

// Spartan-3E words in their usual order; each byte is bit-reversed on output.
constexpr std::uint32_t S3E_WRITE_CMD = 0x30008001u;
constexpr std::uint32_t S3E_CMD_RCRC = 0x00000007u;
constexpr std::uint32_t S3E_WRITE_IDCODE = 0x3001C001u;
constexpr std::uint32_t IDCODE_SPARTAN3E = 0x01C2E093u;

const std::uint32_t REV1_HEAD[] = {
    DUMMY, SYNC, S3E_WRITE_CMD, S3E_CMD_RCRC, NOOP, NOOP, S3E_WRITE_IDCODE, IDCODE_SPARTAN3E, NOOP, NOOP,
};

constexpr std::size_t MARKER_OFFSET = 256;

std::uint8_t reverse_bits(std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | (((b >> i) & 1u) << (7 - i)));
    return r;
}

// FNV-1a of the name: the seed of the image's fill.
std::uint64_t seed_of(const std::string& name) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : name) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void put_be(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t word, bool bit_reversed) {
    for (int i = 0; i < 4 && at + i < out.size(); ++i) {
        auto b = static_cast<std::uint8_t>(word >> (24 - 8 * i));
        out[at + i] = bit_reversed ? reverse_bits(b) : b;
    }
}

std::vector<std::uint8_t> make_image(const std::string& name, const std::string& marker, int revision,
                                     std::size_t length) {
    std::vector<std::uint8_t> out(length);
    std::uint64_t state = seed_of(name);
    for (std::size_t i = 0; i < length; i += 8) {
        std::uint64_t r = splitmix64(state);
        for (std::size_t j = 0; j < 8 && i + j < length; ++j) out[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
    }
    for (std::size_t i = 0; i < marker.size() && MARKER_OFFSET + i < length; ++i)
        out[MARKER_OFFSET + i] = static_cast<std::uint8_t>(marker[i]);
    if (revision == 2) {
        for (std::size_t w = 0; w < REV2_HEAD_WORDS; ++w) put_be(out, 4 * w, REV2_HEAD[w], false);
    } else {
        for (std::size_t w = 0; w < sizeof REV1_HEAD / sizeof REV1_HEAD[0]; ++w) put_be(out, 4 * w, REV1_HEAD[w], true);
    }
    return out;
}

bool parse_image_arg(const std::string& arg, std::string& name, int& revision, std::size_t& length) {
    const auto a = arg.find(':');
    const auto b = arg.find(':', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos || a == 0) return false;
    name = arg.substr(0, a);
    char* end = nullptr;
    const std::string rev = arg.substr(a + 1, b - a - 1);
    revision = static_cast<int>(std::strtol(rev.c_str(), &end, 10));
    if (*end != '\0' || (revision != 1 && revision != 2)) return false;
    const std::string len = arg.substr(b + 1);
    const unsigned long long n = std::strtoull(len.c_str(), &end, 10);
    if (len.empty() || *end != '\0' || n < 1024 || n > 0x7FFFFFFF) return false;
    length = static_cast<std::size_t>(n);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argv[2][0] == '\0') {
        std::fprintf(stderr, "usage: %s OUTDIR MARKER NAME:REVISION:LENGTH...\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string marker = argv[2];
    for (int i = 3; i < argc; ++i) {
        std::string name;
        int revision = 0;
        std::size_t length = 0;
        if (!parse_image_arg(argv[i], name, revision, length)) {
            std::fprintf(stderr, "gen_images: bad image argument '%s'\n", argv[i]);
            return 2;
        }
        const std::vector<std::uint8_t> image = make_image(name, marker, revision, length);
        const std::string path = dir + "/" + name + ".bin";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) {
            std::fprintf(stderr, "gen_images: cannot write %s\n", path.c_str());
            return 1;
        }
        const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
        if (std::fclose(f) != 0 || !ok) {
            std::fprintf(stderr, "gen_images: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
