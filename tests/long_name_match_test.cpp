// long_name_matches: the deleter's match of a typed name (code page 932, as the frame upper-cases
// it) with the whole long name that the group rule gives a short entry, unit for unit, the case
// of the ASCII letters ignored and every other character compared as the code page holds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deleter/deleter.h"
#include "tests/support/expect.h"
#include "tests/support/fat_image.h"

namespace {

constexpr char SHORT_NAME[] = "LONGNA~1TXT";

struct MatchCase {
    const char* name;
    std::string typed;
    std::u16string stored;
    bool matches;
};
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

// The long-name group of stored in front of its short entry, with as many entries as the units
// need (up to 63, past what a writer makes): U+0000 after the name unless it fills its last
// entry, U+FFFF behind that.
std::vector<uint8_t> group_of(const std::u16string& stored) {
    std::u16string units = stored;
    if (units.size() % 13 != 0) units.push_back(u'\0');
    const size_t count = (units.size() + 12) / 13;
    units.resize(count * 13, u'\xFFFF');
    const uint8_t sum = fat::name_checksum(SHORT_NAME);
    std::vector<uint8_t> slots;
    auto append = [&slots](const fat::Slot& s) { slots.insert(slots.end(), s.begin(), s.end()); };
    for (size_t k = count; k >= 1; --k) {
        const auto sequence = static_cast<uint8_t>(k | (k == count ? 0x40 : 0));
        append(fat::lfn_slot(sequence, std::u16string_view(units).substr((k - 1) * 13, 13), sum));
    }
    append(fat::short_entry(SHORT_NAME));
    return slots;
}

class LongNameMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(LongNameMatch, MatchesTheWholeNameExactly) {
    const MatchCase& c = GetParam();
    const std::vector<uint8_t> slots = group_of(c.stored);
    const auto s = static_cast<uint16_t>(slots.size() / 32 - 1);
    EXPECT_EQ(long_name_matches(c.typed.c_str(), slots.data(), s), c.matches);
}

std::string times(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

const std::string NICHI = "\x93\xFA";  // 日, U+65E5

INSTANTIATE_TEST_SUITE_P(Deleter, LongNameMatch,
    ::testing::Values(
        MatchCase{"Same", "ZEBRA NOTES.TXT", u"ZEBRA NOTES.TXT", true},
        MatchCase{"AsciiCaseIgnored", "ZEBRA NOTES.TXT", u"Zebra notes.txt", true},
        MatchCase{"AsciiCaseIgnoredOnBothSides", "zebra NOTES.txt", u"ZEBRA notes.TXT", true},
        MatchCase{"TypedIsAPrefix", "ZEBRA NOTES.TX", u"Zebra notes.txt", false},
        MatchCase{"StoredIsAPrefix", "ZEBRA NOTES.TXTX", u"Zebra notes.txt", false},
        MatchCase{"OtherLetter", "ZEBRA NOTES.TXS", u"Zebra notes.txt", false},
        // Only A to Z and a to z: the bytes 0x40 and 0x60, 0x5B and 0x7B stay apart.
        MatchCase{"AtIsNoGraveAccent", "@", u"`", false},
        MatchCase{"BracketIsNoBrace", "[", u"{", false},
        // A name that fills its entries has no U+0000; it ends with its last entry.
        MatchCase{"NameFillingItsEntry", "THIRTEEN.TEXT", u"Thirteen.text", true},
        MatchCase{"NameFillingTwoEntries", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", u"abcdefghijklmnopqrstuvwxyz", true},

        // The whole stored name counts, also where it is longer than lnview shows.
        MatchCase{"TwoHundredFiftyFiveLetters", std::string(255, 'A'), std::u16string(255, u'a'), true},
        MatchCase{"TwoHundredFiftySixLetters", std::string(256, 'A'), std::u16string(256, u'A'), true},
        MatchCase{"TwoHundredFiftyFiveLettersOfALongerName", std::string(255, 'A'),
                  std::u16string(255, u'A') + u"BBBBB", false},
        MatchCase{"SixtyThreeEntriesAgainstTheirFirst256", std::string(256, 'A'),
                  std::u16string(63 * 13, u'A'), false},
        MatchCase{"DoubleByteCharacters", times(NICHI, 127), std::u16string(127, u'日'), true},
        MatchCase{"HundredTwentySevenOfTwoHundred", times(NICHI, 127), std::u16string(200, u'日'), false},

        // Double-byte characters compare whole and exactly. ア (83 41) and ヂ (83 61): a second
        // byte that is a letter keeps its case.
        MatchCase{"DoubleByteCharacterSame", "\x83\x41\x83\x74.TXT", u"アフ.txt", true},
        MatchCase{"SecondByteExact", "\x83\x61", u"ア", false},
        MatchCase{"BackslashTrailBytes", "\x95\x5C\x83\x5C\x94\x5C", u"表ソ能", true},
        MatchCase{"HalfWidthKatakana", "\xB1\xD9.TXT", u"ｱﾙ.txt", true},
        MatchCase{"LeadByteCutShort", "AB\x83", u"ABア", false},
        MatchCase{"FullWidthTilde", "\x81\x60", u"\uFF5E", true},

        // A character that code page 932 does not hold as itself matches nothing, not even what
        // it prints as.
        MatchCase{"NearestFormOfALetter", "CAFE.TXT", u"caf\u00E9.txt", false},
        MatchCase{"YenSignIsNoBackslash", "A\x5C" "B", u"A\u00A5B", false},
        MatchCase{"FullWidthYenSign", "\x81\x8F", u"\uFFE5", true},
        MatchCase{"CentSignBorrowsTheFullWidthCode", "\x81\x91", u"\u00A2", false},
        MatchCase{"FullWidthCentSign", "\x81\x91", u"\uFFE0", true},
        MatchCase{"SectionSignIsHeld", "\x81\x98", u"\u00A7", true},
        MatchCase{"WaveDashPrintsAsAQuestionMark", "\x81\x60", u"\u301C", false},
        MatchCase{"FillUnitInsideTheName", "AB", u"ab\xFFFF", false},
        // A typed wildcard matches nothing, not even a stored name that holds it.
        MatchCase{"QuestionMarksForAnEmoji", "X??.TXT", u"x😀.txt", false},
        MatchCase{"QuestionMarkForItself", "WHAT?", u"what?", false},
        MatchCase{"Star", "*.TXT", u"*.txt", false}),
    expect::ByName{});

// An entry whose group the rule does not accept has no long name to match.
TEST(LongNameMatchGroup, NoNameWithoutAGroup) {
    std::vector<uint8_t> slots = group_of(u"Zebra notes.txt");
    slots[13] ^= 0x01;  // the checksum of the entry with 0x40
    EXPECT_FALSE(long_name_matches("ZEBRA NOTES.TXT", slots.data(), static_cast<uint16_t>(slots.size() / 32 - 1)));
}

}  // namespace
