// long_names_equal: the deleter's match of a typed name with a stored long name, both in code
// page 932, the case of ASCII letters ignored and double-byte characters compared exactly.
#include <gtest/gtest.h>

#include "deleter/deleter.h"
#include "tests/support/expect.h"

namespace {

struct MatchCase {
    const char* name;
    const char* typed;
    const char* stored;
    bool equal;
};
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class LongNameMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(LongNameMatch, ComparesAsTheWritersDo) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(long_names_equal(c.typed, c.stored), c.equal);
}

INSTANTIATE_TEST_SUITE_P(Deleter, LongNameMatch,
    ::testing::Values(
        MatchCase{"Same", "Zebra notes.txt", "Zebra notes.txt", true},
        MatchCase{"AsciiCaseIgnored", "ZEBRA NOTES.TXT", "Zebra notes.txt", true},
        MatchCase{"Shorter", "ZEBRA NOTES.TX", "Zebra notes.txt", false},
        MatchCase{"Longer", "ZEBRA NOTES.TXTX", "Zebra notes.txt", false},
        MatchCase{"OtherLetter", "ZEBRA NOTES.TXS", "Zebra notes.txt", false},
        // Only A to Z and a to z: the bytes 0x40 and 0x60, 0x5B and 0x7B stay apart.
        MatchCase{"AtIsNoGraveAccent", "@", "`", false},
        MatchCase{"BracketIsNoBrace", "[", "{", false},
        // ア (83 41) and ヂ (83 61): a second byte that is a letter keeps its case.
        MatchCase{"SecondByteExact", "\x83\x41.TXT", "\x83\x61.txt", false},
        MatchCase{"DoubleByteCharacterSame", "\x83\x41\x83\x74.TXT", "\x83\x41\x83\x74.txt", true},
        // Half-width katakana are single bytes with no case.
        MatchCase{"HalfWidthKatakana", "\xB1\xD9.TXT", "\xB1\xD9.txt", true},
        MatchCase{"LeadByteAtTheEnd", "AB\x83", "AB\x83", true},
        MatchCase{"LeadByteCutShort", "AB\x83", "AB\x83\x41", false}),
    expect::ByName{});

}  // namespace
