// Unit tests of the code page 932 table and its lookup: the table's shape, its double-byte
// entries, the ranges it covers, and one row for each kind of unit.
#include "names/cp932.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/expect.h"
#include "volume/bytes.h"

namespace {

using namespace expect;

constexpr uint16_t QUESTION = 0x003F;

template <size_t N>
bool in_byte_ranges(const Cp932ByteRange (&ranges)[N], unsigned b) {
    for (const Cp932ByteRange& r : ranges)
        if (b >= r.first && b <= r.last) return true;
    return false;
}
bool is_cp932_lead_byte(unsigned b) { return in_byte_ranges(CP932_LEAD_BYTES, b); }
bool is_trail_byte(unsigned b) { return in_byte_ranges(CP932_TRAIL_BYTES, b); }

// The tools tell a lead byte by the accessor of volume/bytes.h, written out for speed: it must
// name the bytes that the generator took from the code page, no more and no fewer.
TEST(Cp932LeadBytes, TheToolsAccessorNamesTheGeneratedOnes) {
    for (unsigned b = 0; b <= 0xFF; ++b)
        EXPECT_EQ(is_lead_byte(static_cast<uint8_t>(b)), is_cp932_lead_byte(b)) << "byte " << b;
}

TEST(Cp932Table, HasTheShapeTheListerPrintsFrom) {
    int double_byte = 0;
    int question = 0;
    int other_single = 0;
    for (int i = 0; i < CP932_TABLE_ENTRIES; ++i) {
        const uint16_t entry = CP932_TABLE[i];
        if (entry > 0xFF) {
            ++double_byte;
        } else if (entry == QUESTION) {
            ++question;
        } else {
            ++other_single;
        }
        // A NUL low byte ends the gathered name, so only U+0000 may produce one.
        if (i != 0) {
            EXPECT_NE(entry & 0xFF, 0) << "entry " << i;
        }
    }
    EXPECT_EQ(double_byte, 9215);
    EXPECT_EQ(question, 18165);
    EXPECT_EQ(other_single, 268);
    EXPECT_EQ(CP932_TABLE[0], 0x0000);
}

// Catches a swapped byte order and codes taken from the NEC-selected copy of the IBM extension.
TEST(Cp932Table, DoubleByteEntriesAreLeadByteFirstCodes) {
    std::set<uint16_t> seen;
    for (int i = 0; i < CP932_TABLE_ENTRIES; ++i) {
        const uint16_t entry = CP932_TABLE[i];
        if (entry <= 0xFF) {
            continue;
        }
        const unsigned lead = entry & 0xFFu;
        const unsigned trail = entry >> 8;
        EXPECT_TRUE(is_cp932_lead_byte(lead)) << "entry " << i;
        EXPECT_TRUE(is_trail_byte(trail)) << "entry " << i;
        EXPECT_TRUE(lead != 0xED && lead != 0xEE) << "entry " << i;
        // Outside the Latin-1 nearest forms every code belongs to one character only.
        if (i >= 0x100) {
            EXPECT_TRUE(seen.insert(entry).second) << "entry " << i << " repeats a code";
        }
    }
}

// Over all 65,536 units every table entry must be read exactly once and every other unit must
// give the question mark; a wrong range offset shows up as a changed count of some value.
TEST(Cp932Convert, ReadsEachEntryOnceAndNothingOutsideTheRanges) {
    std::vector<long> from_units(0x10000, 0);
    for (unsigned u = 0; u <= 0xFFFF; ++u) {
        ++from_units[to_cp932(static_cast<uint16_t>(u))];
    }
    std::vector<long> from_table(0x10000, 0);
    for (int i = 0; i < CP932_TABLE_ENTRIES; ++i) {
        ++from_table[CP932_TABLE[i]];
    }
    from_table[QUESTION] += 0x10000 - CP932_TABLE_ENTRIES;
    EXPECT_EQ(from_units, from_table);
}

// A unit's entry is its own code when the code page turns that code back into it. Derived here
// from the table alone: a code held by a unit above U+00FF is that unit's, and within Latin-1 a
// code that a unit outside U+0080 to U+00FF also holds is borrowed, a nearest form. The question
// mark is only U+003F's own.
TEST(Cp932Exact, IsTheRoundTripOfTheTable) {
    std::map<uint16_t, std::vector<unsigned>> holders;
    for (unsigned u = 0; u <= 0xFFFF; ++u) holders[to_cp932(static_cast<uint16_t>(u))].push_back(u);
    int nearest_forms = 0;
    for (unsigned u = 0; u <= 0xFFFF; ++u) {
        const uint16_t code = to_cp932(static_cast<uint16_t>(u));
        bool own = code != QUESTION || u == QUESTION;
        if (own && u >= 0x80 && u <= 0xFF) {
            for (unsigned other : holders[code])
                if (other < 0x80 || other > 0xFF) own = false;
            if (!own) ++nearest_forms;
        }
        EXPECT_EQ(cp932_is_exact(static_cast<uint16_t>(u)), own) << "U+" << std::hex << u;
    }
    EXPECT_EQ(nearest_forms, 82);
    // Each code of the table has exactly one unit that it is exact for.
    for (const auto& [code, units] : holders) {
        int exact = 0;
        for (unsigned u : units) exact += cp932_is_exact(static_cast<uint16_t>(u)) ? 1 : 0;
        EXPECT_EQ(exact, 1) << "code " << std::hex << code;
    }
}

struct Case {
    const char* name;
    uint16_t unit;
    uint16_t entry;  // low byte first on output, high byte second (0 for a single byte)
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Cp932Unit : public ::testing::TestWithParam<Case> {};

TEST_P(Cp932Unit, ConvertsToItsEntry) {
    EXPECT_EQ(to_cp932(GetParam().unit), GetParam().entry);
}

const Case CASES[] = {
    // Single bytes.
    {"nul", 0x0000, 0x0000},
    {"letter_a", 0x0041, 0x0041},
    {"question_mark", 0x003F, 0x003F},
    {"backslash", 0x005C, 0x005C},
    {"tilde", 0x007E, 0x007E},
    {"u0080", 0x0080, 0x0080},
    {"private_f8f0", 0xF8F0, 0x00A0},
    {"private_f8f3", 0xF8F3, 0x00FF},
    {"halfwidth_first", 0xFF61, 0x00A1},
    {"halfwidth_last", 0xFF9F, 0x00DF},

    // The Latin-1 range: nearest forms, native codes and gaps.
    {"e_acute", 0x00E9, 0x0065},
    {"ae", 0x00C6, 0x0041},
    {"o_stroke", 0x00D8, 0x004F},
    {"sharp_s", 0x00DF, 0x0073},
    {"thorn", 0x00FE, 0x0074},
    {"y_diaeresis", 0x00FF, 0x0079},
    {"yen", 0x00A5, 0x005C},
    {"cent", 0x00A2, 0x9181},
    {"not_sign", 0x00AC, 0xCA81},
    {"micro", 0x00B5, 0xCA83},
    {"section_sign", 0x00A7, 0x9881},
    {"multiplication", 0x00D7, 0x7E81},
    {"nbsp", 0x00A0, QUESTION},
    {"c1_control", 0x0081, QUESTION},
    {"currency_sign", 0x00A4, QUESTION},
    {"one_quarter", 0x00BC, QUESTION},
    {"inverted_question", 0x00BF, QUESTION},

    // JIS X 0208, at the ends of the ranges that hold it.
    {"greek_alpha", 0x0391, 0x9F83},
    {"cyrillic_a", 0x0410, 0x4084},
    {"hyphen", 0x2010, 0x5D81},
    {"ideographic_space", 0x3000, 0x4081},
    {"hiragana_a", 0x3042, 0xA082},
    {"cjk_one", 0x4E00, 0xEA88},
    {"nichi", 0x65E5, 0xFA93},
    {"last_jis_lead_byte", 0x9FA0, 0x9EEA},
    {"fullwidth_a", 0xFF21, 0x6082},
    {"fullwidth_yen", 0xFFE5, 0x8F81},

    // One character, several codes: JIS first, then NEC row 13, then IBM; never 0xED or 0xEE.
    {"approx_equal_jis_not_nec", 0x2252, 0xE081},
    {"because_jis_not_nec_or_ibm", 0x2235, 0xE681},
    {"fullwidth_not_sign_jis_not_ibm", 0xFFE2, 0xCA81},
    {"roman_one_nec_not_ibm", 0x2160, 0x5487},
    {"numero_nec_not_ibm", 0x2116, 0x8287},
    {"parenthesized_kabu_nec_not_ibm", 0x3231, 0x8A87},
    {"nec_only", 0x33CD, 0x8387},
    {"small_roman_one_ibm", 0x2170, 0x40FA},
    {"ideograph_7e8a_ibm_not_ed40", 0x7E8A, 0x5CFA},
    {"compat_fa11_ibm_not_ed95", 0xFA11, 0xB1FA},
    {"fullwidth_broken_bar_ibm_not_eefa", 0xFFE4, 0x55FA},

    // The wave dash family.
    {"double_vertical_line", 0x2016, QUESTION},
    {"minus_sign", 0x2212, QUESTION},
    {"wave_dash", 0x301C, QUESTION},
    {"parallel_to", 0x2225, 0x6181},
    {"fullwidth_hyphen_minus", 0xFF0D, 0x7C81},
    {"fullwidth_tilde", 0xFF5E, 0x6081},
    {"fullwidth_reverse_solidus", 0xFF3C, 0x5F81},

    // The user-defined area, 188 codes a lead byte, trail bytes skipping 0x7F.
    {"user_first", 0xE000, 0x40F0},
    {"user_before_trail_gap", 0xE03E, 0x7EF0},
    {"user_after_trail_gap", 0xE03F, 0x80F0},
    {"user_second_lead_byte", 0xE0BC, 0x40F1},
    {"user_last", 0xE757, 0xFCF9},
    {"past_user_area", 0xE758, QUESTION},

    // Units outside the eight ranges, and unmapped units at their edges.
    {"latin_extended", 0x0100, QUESTION},
    {"below_second_range", 0x02FF, QUESTION},
    {"end_of_second_range", 0x04FF, QUESTION},
    {"past_second_range", 0x0500, QUESTION},
    {"end_of_third_range", 0x26FF, QUESTION},
    {"past_third_range", 0x2700, QUESTION},
    {"past_fourth_range", 0x3400, QUESTION},
    {"below_fifth_range", 0x4DFF, QUESTION},
    {"past_fifth_range", 0xA000, QUESTION},
    {"past_sixth_range", 0xE800, QUESTION},
    {"below_seventh_range", 0xF7FF, QUESTION},
    {"past_seventh_range", 0xFB00, QUESTION},
    {"fill_unit", 0xFFFF, QUESTION},
};

INSTANTIATE_TEST_SUITE_P(Named, Cp932Unit, ::testing::ValuesIn(CASES),
                         ByName{});

}  // namespace
