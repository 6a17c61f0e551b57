// Unit tests of the sorter's orders: the code page 932 field comparison, the two orders built on
// it, the sort of a move list with them, the sort keys that stand for them, and the command line
// that picks one.

#include "sorter/reorder.h"
#include "sorter/sort_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/expect.h"

namespace {

using namespace expect;

using Slot = std::array<uint8_t, 32>;

// A short entry: the 11 name bytes as stored (shorter text padded with blanks), the attribute
// byte, and every other byte set so that a comparison that strays outside its fields shows.
Slot entry(const std::string& name11, uint8_t attributes = 0x20) {
    Slot s;
    s.fill(0xA5);
    for (size_t i = 0; i < 11; ++i) s[i] = i < name11.size() ? static_cast<uint8_t>(name11[i]) : ' ';
    s[11] = attributes;
    return s;
}

const uint8_t DIR = 0x10;

// Three and five times the double-byte character 0x82 0xA0.
const std::string HIRAGANA_A3 = "\x82\xA0\x82\xA0\x82\xA0";
const std::string HIRAGANA_A5 = HIRAGANA_A3 + "\x82\xA0\x82\xA0";

// ---------------------------------------------------------------------------------------------
// compare_field
// ---------------------------------------------------------------------------------------------

struct FieldCase {
    const char* name;
    std::string a;  // width bytes each, then the bytes that follow the field in memory
    std::string b;
    size_t width;
    int expected;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class CompareField : public ::testing::TestWithParam<FieldCase> {};

// The order of the two texts, and its mirror with the texts swapped.
TEST_P(CompareField, BothWays) {
    const FieldCase& c = GetParam();
    const auto* a = reinterpret_cast<const uint8_t*>(c.a.data());
    const auto* b = reinterpret_cast<const uint8_t*>(c.b.data());
    EXPECT_EQ(compare_field(a, b, c.width), c.expected);
    EXPECT_EQ(compare_field(b, a, c.width), -c.expected);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(SortOrder, CompareField,
    ::testing::Values(
        FieldCase{"Equal", "README  TXT", "README  TXT", 11, 0},
        FieldCase{"FirstDifferenceDecides", "README  TXT", "READMF  AAA", 11, -1},
        FieldCase{"PaddingSpaceBeforeLetter", "README     ", "README  TXT", 11, -1},
        FieldCase{"PaddingSpaceBeforeDigit", "A       ", "A1      ", 8, -1},
        FieldCase{"DigitBeforeLetter", "1", "A", 1, -1},
        FieldCase{"LowerCaseAfterUpperCase", "a", "Z", 1, 1},
        FieldCase{"LowerCaseBeforeTilde", "a", "~", 1, -1},
        FieldCase{"First0x05BeforeSpace", "\x05" "BC", " BC", 3, -1},
        FieldCase{"First0x05BeforeDigit", "\x05" "ZZ", "0AA", 3, -1},
        FieldCase{"KatakanaBeforeLowestDoubleByte", "\xB1 ", "\x81\x40", 2, -1},
        FieldCase{"LastKatakanaBeforeDoubleByte", "\xDF ", "\x81\x40", 2, -1},
        FieldCase{"DoubleBytesBySecondByte", "\x82\xA0", "\x82\x9F", 2, 1},
        FieldCase{"DoubleBytesByLeadByte", "\x81\xFC", "\x82\x40", 2, -1},
        FieldCase{"HighLeadRangeAfterLowLeadRange", "\xE0\x40", "\x9F\xFC", 2, 1},
        // The byte after a lead byte belongs to its character even when it is a lead byte too:
        // a walk that went on one byte at a time would pair the second 0x81 with what follows.
        FieldCase{"SecondByteInLeadRangeStartsNoCharacter", "\x81\x81\xA1 ", "\x81\x81\x81\x40", 4, -1},
        FieldCase{"ZeroByteEndsBothTexts", "AB\0X"s, "AB\0Y"s, 4, 0},
        FieldCase{"ZeroByteBeforeAnyCharacter", "AB\0"s, "AB\x01", 3, -1},
        FieldCase{"LeadByteThenZeroEndsBothTexts", "\x81\0X"s, "\x81\0Y"s, 3, 0},
        // A lead byte in the last byte of the field is a single-byte character of its own value,
        // whatever follows the field: nothing outside it is read.
        FieldCase{"LastByteLeadIsItsOwnValue", "AB\x81" "X", "AB\xA1" "X", 3, -1},
        FieldCase{"LastByteLeadAfterLetter", "AB\x81" "X", "ABZ" "X", 3, 1},
        FieldCase{"LastByteLeadIgnoresTheByteAfter", "AB\x81" "X", "AB\x81" "Y", 3, 0},
        FieldCase{"LastByteLeadOfNameField", "ABCDEFGHIJ\xFC" "\x20", "ABCDEFGHIJ\xFC" "\x10", 11, 0}),
    ByName{});

// ---------------------------------------------------------------------------------------------
// The two orders
// ---------------------------------------------------------------------------------------------

struct OrderCase {
    const char* name;
    Slot a;
    Slot b;
    int by_name;
    int by_extension;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class Orders : public ::testing::TestWithParam<OrderCase> {};

// Directories first, then the fields.
TEST_P(Orders, DirectoriesFirst) {
    const OrderCase& c = GetParam();
    EXPECT_EQ(compare_by_name(c.a.data(), c.b.data()), c.by_name);
    EXPECT_EQ(compare_by_name(c.b.data(), c.a.data()), -c.by_name);
    EXPECT_EQ(compare_by_extension(c.a.data(), c.b.data()), c.by_extension);
    EXPECT_EQ(compare_by_extension(c.b.data(), c.a.data()), -c.by_extension);
}

INSTANTIATE_TEST_SUITE_P(SortOrder, Orders,
    ::testing::Values(
        OrderCase{"DirectoryBeforeFileWhateverTheNames", entry("ZZZ     ZZZ", DIR), entry("AAA     AAA"), -1, -1},
        OrderCase{"DirectoryWithOtherBitsBeforeFile", entry("ZZZ", DIR | 0x01 | 0x20), entry("AAA", 0x01), -1, -1},
        OrderCase{"DirectoriesByNameOrExtension", entry("SRC     A", DIR), entry("DOCS    B", DIR), 1, -1},
        OrderCase{"NoExtensionFirstByExtension", entry("MAIN"), entry("A       BAT"), 1, -1},
        OrderCase{"SameExtensionByWholeName", entry("B       BAT"), entry("A       BAT"), 1, 1},
        OrderCase{"DoubleByteExtensionByWholeName", entry("B       \x83\x41" "X"), entry("A       \x83\x41" "X"), 1, 1},
        OrderCase{"KatakanaExtensionBeforeDoubleByte", entry("A       \xB1"), entry("A       \x81\x40"), -1, -1},
        OrderCase{"LowerCaseNameAfterUpperCase", entry("alpha"), entry("ZULU"), 1, 1},
        OrderCase{"NameBeginning0x05First", entry("\x05" "XYZ    TXT"), entry("AAA     TXT"), -1, -1},
        OrderCase{"AttributesOtherThanDirectoryPlayNoPart", entry("SAME    TXT", 0x01), entry("SAME    TXT", 0x20), 0, 0},
        OrderCase{"LeadByteEndingTheExtension", entry("A       XY\x81"), entry("A       XY\xA1"), -1, -1}),
    ByName{});

// The orders sort with a general array sort, which needs them to be an order: over every pair
// of a set of awkward names the result is -1, 0 or 1, mirrored when the two are swapped, and 0
// only for entries with the same name.
TEST(SortOrder, OrdersAreConsistentOverAwkwardNames) {
    const std::vector<Slot> entries = {
        entry("A"), entry("A       BAT"), entry("a"), entry("\x05" "A"), entry("\xB1"),
        entry("\x81\x40"), entry("\x81\x81\xA1"), entry("\x81\x81\x81\x40"),
        entry("A       XY\x81"), entry("A       \x81\x40"), entry("DOCS", DIR), entry("docs", DIR),
        entry("ABCDEFG\x81" "\x40"), entry("ABCDEFGHIJ\x81"), entry(std::string("AB\0C", 4)),
        entry(std::string("AB\0D", 4)), entry("\xFC\xFC\xFC\xFC\xFC\xFC\xFC\xFC\xFC\xFC\xFC"),
    };
    for (SortOrder order : {compare_by_name, compare_by_extension}) {
        for (const Slot& x : entries) {
            for (const Slot& y : entries) {
                const int xy = order(x.data(), y.data());
                EXPECT_TRUE(xy == -1 || xy == 0 || xy == 1);
                EXPECT_EQ(xy, -order(y.data(), x.data()));
                for (const Slot& z : entries) {
                    if (xy <= 0 && order(y.data(), z.data()) <= 0) {
                        EXPECT_LE(order(x.data(), z.data()), 0);
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Sorting a move list
// ---------------------------------------------------------------------------------------------

struct SortCase {
    const char* name;
    SortOrder order;
    std::vector<Slot> collected;         // in the order of collection
    std::vector<std::string> expected;   // the 11 name bytes, in sorted order
};

void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }

class SortEntries : public ::testing::TestWithParam<SortCase> {};

// The move list is put in order and keeps its null end.
TEST_P(SortEntries, OrdersTheMoveList) {
    const SortCase& c = GetParam();
    std::vector<const uint8_t*> moves;
    for (const Slot& s : c.collected) moves.push_back(s.data());
    moves.push_back(nullptr);
    sort_entries(moves.data(), static_cast<uint16_t>(c.collected.size()), c.order);
    std::vector<std::string> names;
    for (size_t i = 0; i < c.collected.size(); ++i)
        names.emplace_back(reinterpret_cast<const char*>(moves[i]), 11);
    EXPECT_EQ(names, c.expected);
    EXPECT_EQ(moves.back(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(SortOrder, SortEntries,
    ::testing::Values(
        SortCase{"ByName", compare_by_name,
                 {entry("SRC", DIR), entry("DOCS", DIR), entry("README  TXT"), entry("MAKEFILE"),
                  entry("A       BAT"), entry("README")},
                 {"DOCS       ", "SRC        ", "A       BAT", "MAKEFILE   ", "README     ", "README  TXT"}},
        SortCase{"ByExtension", compare_by_extension,
                 {entry("B       BAT"), entry("A       TXT"), entry("MAIN"), entry("A       BAT")},
                 {"MAIN       ", "A       BAT", "B       BAT", "A       TXT"}},
        SortCase{"CodePage932ByName", compare_by_name,
                 {entry("\x82\xA0"), entry("z"), entry("\xB1"), entry("\x81\x40"), entry("Z"), entry("\x05" "Z")},
                 {"\x05" "Z         ", "Z          ", "z          ", "\xB1          ", "\x81\x40         ",
                  "\x82\xA0         "}},
        SortCase{"Nothing", compare_by_name, {}, {}},
        SortCase{"One", compare_by_extension, {entry("ONLY    ONE")}, {"ONLY    ONE"}},
        // Names whose keys agree in their first 16 bytes, where the order itself decides.
        SortCase{"KeysTiedInTheirFirstBytesByName", compare_by_name,
                 {entry(HIRAGANA_A5 + "C"), entry(HIRAGANA_A5 + "A"), entry(HIRAGANA_A5 + "\xA1"),
                  entry(HIRAGANA_A5 + "B")},
                 {HIRAGANA_A5 + "A", HIRAGANA_A5 + "B", HIRAGANA_A5 + "C", HIRAGANA_A5 + "\xA1"}},
        SortCase{"KeysTiedInTheirFirstBytesByExtension", compare_by_extension,
                 {entry(HIRAGANA_A3 + "AC\xFE\xFE\xFE"), entry(HIRAGANA_A3 + "A \xFE\xFE\xFE"),
                  entry(HIRAGANA_A3 + "AB\xFE\xFE\xFE")},
                 {HIRAGANA_A3 + "A \xFE\xFE\xFE", HIRAGANA_A3 + "AB\xFE\xFE\xFE", HIRAGANA_A3 + "AC\xFE\xFE\xFE"}}),
    ByName{});

// ---------------------------------------------------------------------------------------------
// Sort keys against the comparisons they stand for
// ---------------------------------------------------------------------------------------------

// Bytes of every kind the character rule tells apart: 0, the 0x05 stand-in, blank, digits and
// letters, the bytes around both lead-byte ranges, half-width katakana, and the escape bytes.
const uint8_t KEY_ALPHABET[] = {0x00, 0x01, 0x05, 0x20, 0x30, 0x40, 0x41, 0x5A, 0x61, 0x7E, 0x7F, 0x80,
                                0x81, 0x82, 0x9F, 0xA0, 0xA1, 0xDF, 0xE0, 0xE5, 0xFC, 0xFD, 0xFE, 0xFF};

int sign(int v) { return (v > 0) - (v < 0); }

// Pairs of fields that share a prefix of random length, so that the walk reaches every depth.
std::pair<std::string, std::string> random_pair(std::mt19937& random, size_t width) {
    auto byte = [&] { return static_cast<char>(KEY_ALPHABET[random() % sizeof KEY_ALPHABET]); };
    std::string a(width, ' ');
    for (char& c : a) c = byte();
    std::string b = a;
    for (size_t i = random() % (width + 1); i < width; ++i) b[i] = byte();
    return {a, b};
}

TEST(SortKey, FieldKeysCompareAsTheFields) {
    std::mt19937 random(20261221);
    for (int n = 0; n < 200000; ++n) {
        const size_t width = 1 + random() % 11;
        const auto [a, b] = random_pair(random, width);
        const auto* fa = reinterpret_cast<const uint8_t*>(a.data());
        const auto* fb = reinterpret_cast<const uint8_t*>(b.data());
        uint8_t ka[22] = {};
        uint8_t kb[22] = {};
        ASSERT_LE(field_key(fa, width, ka), 2 * width);
        ASSERT_LE(field_key(fb, width, kb), 2 * width);
        ASSERT_EQ(sign(std::memcmp(ka, kb, sizeof ka)), compare_field(fa, fb, width))
            << run::escaped(a) << " against " << run::escaped(b);
    }
}

TEST(SortKey, EntryKeysCompareAsTheOrders) {
    std::mt19937 random(1221);
    for (int n = 0; n < 200000; ++n) {
        const auto [a, b] = random_pair(random, 11);
        const Slot x = entry(a, random() % 2 ? DIR : 0x20);
        const Slot y = entry(b, random() % 4 ? x[11] : static_cast<uint8_t>(x[11] ^ DIR));
        for (SortOrder order : {compare_by_name, compare_by_extension}) {
            uint8_t kx[SORT_KEY_BYTES];
            uint8_t ky[SORT_KEY_BYTES];
            sort_key(x.data(), order, kx);
            sort_key(y.data(), order, ky);
            ASSERT_EQ(sign(std::memcmp(kx, ky, SORT_KEY_BYTES)), order(x.data(), y.data()))
                << run::escaped(a) << " against " << run::escaped(b)
                << (order == compare_by_name ? " by name" : " by extension");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The key sort against a stable sort by the order itself
// ---------------------------------------------------------------------------------------------

// Lists of entries drawn one at a time (entry k of a list from draw), many lists a case: the key
// sort and the sort by the order both give exactly what a stable sort by the order gives, entries
// the order finds equal in the order of collection.
struct ListCase {
    const char* name;
    int lists;
    size_t most;  // entries in the largest list; the others have fewer, down to none
    Slot (*draw)(std::mt19937& random, size_t k);
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

// A name of bytes of every kind the keys tell apart, from a pool small enough that the same
// name comes again, now as a directory and now not.
Slot pooled_entry(std::mt19937& random, size_t) {
    static const std::vector<std::string> pool = [] {
        std::mt19937 names(28);
        std::vector<std::string> out;
        for (int n = 0; n < 40; ++n) out.push_back(random_pair(names, 11).first);
        return out;
    }();
    return entry(pool[random() % pool.size()], random() % 4 == 0 ? DIR : 0x20);
}

// Names that agree up to a 0 byte, which ends both texts: all equal to the order, yet no two
// alike in their bytes.
Slot ended_by_zero(std::mt19937& random, size_t k) {
    std::string name("AB\0", 3);
    name += std::to_string(k % 100000);
    return entry(name + std::string(random() % 3, '\xFE'), random() % 8 == 0 ? DIR : 0x20);
}

// Double-byte names whose keys agree in all but their last bytes, and extensions with the bytes
// that take an escape in the key.
Slot long_keys(std::mt19937& random, size_t) {
    const uint8_t last[] = {0x20, 0x41, 0xA1, 0xFE, 0xFF, 0x00};
    std::string name = HIRAGANA_A5;
    name += static_cast<char>(last[random() % sizeof last]);
    name += std::string(3, static_cast<char>(last[random() % sizeof last]));
    return entry(name);
}

// Bytes that each take two in the key, in name and extension alike: the longest keys there are,
// which by name differ down to their last byte.
Slot escaped_throughout(std::mt19937& random, size_t) {
    std::string name(11, '\xFE');
    for (char& c : name) c = random() % 2 ? '\xFE' : '\xFF';
    return entry(name);
}

// The same entry throughout: the whole result is the tie rule.
Slot same_entry(std::mt19937&, size_t) { return entry("SAME    TXT"); }

// Entry numbers spelled out: every name different, in the benchmark's shape.
Slot numbered(std::mt19937& random, size_t) {
    char name[12];
    std::snprintf(name, sizeof name, "BF%06uDAT", static_cast<unsigned>(random() % 1000000));
    return entry(name, random() % 1000 == 0 ? DIR : 0x20);
}

class KeySort : public ::testing::TestWithParam<ListCase> {};

TEST_P(KeySort, IsTheStableSortByTheOrder) {
    const ListCase& c = GetParam();
    std::mt19937 random(20261228);
    for (int list = 0; list < c.lists; ++list) {
        const size_t n = list == 0 ? c.most : random() % (c.most + 1);
        std::vector<Slot> entries(n);
        for (size_t k = 0; k < n; ++k) entries[k] = c.draw(random, k);
        std::vector<const uint8_t*> collected;
        for (const Slot& s : entries) collected.push_back(s.data());
        for (SortOrder order : {compare_by_name, compare_by_extension}) {
            std::vector<const uint8_t*> expected = collected;
            std::stable_sort(expected.begin(), expected.end(),
                             [order](const uint8_t* a, const uint8_t* b) { return order(a, b) < 0; });
            for (auto sort : {sort_entries, sort_entries_by_order}) {
                std::vector<const uint8_t*> moves = collected;
                moves.push_back(nullptr);
                sort(moves.data(), static_cast<uint16_t>(n), order);
                ASSERT_EQ(moves.back(), nullptr);
                moves.pop_back();
                ASSERT_TRUE(moves == expected)
                    << "list " << list << " of " << n << " entries, "
                    << (order == compare_by_name ? "by name" : "by extension")
                    << (sort == sort_entries ? ", by keys" : ", by the order");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SortOrder, KeySort,
    ::testing::Values(
        ListCase{"PooledNames", 2000, 300, pooled_entry},
        ListCase{"EqualUpToAZeroByte", 200, 300, ended_by_zero},
        ListCase{"KeysAlikeButForTheirLastBytes", 200, 300, long_keys},
        ListCase{"KeysToTheirLastByte", 200, 300, escaped_throughout},
        ListCase{"AllTheSame", 20, 300, same_entry},
        ListCase{"TwoAtMost", 200, 2, pooled_entry},
        // The most a directory's 16-bit slot count holds, entry numbers to the last.
        ListCase{"LargestDirectory", 1, 65535, numbered},
        ListCase{"LargestDirectoryOfFewNames", 1, 65535, pooled_entry}),
    ByName{});

// ---------------------------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------------------------

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;  // after the program name
    bool help;
    bool by_extension;
    std::string directory;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CommandLines : public ::testing::TestWithParam<CommandLineCase> {};

// The order comes from the first argument, the directory from the last.
TEST_P(CommandLines, OrderAndPath) {
    const CommandLineCase& c = GetParam();
    std::vector<const char*> argv = {"lnorder"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const CommandLine line = read_command_line(static_cast<int>(c.args.size() + 1), argv.data());
    EXPECT_EQ(line.help, c.help);
    if (c.help) return;
    EXPECT_EQ(line.order, c.by_extension ? compare_by_extension : compare_by_name);
    ASSERT_NE(line.directory, nullptr);
    EXPECT_EQ(std::string(line.directory), c.directory);
}

INSTANTIATE_TEST_SUITE_P(SortOrder, CommandLines,
    ::testing::Values(
        CommandLineCase{"NoArgumentIsHelp", {}, true, false, ""},
        CommandLineCase{"HelpAlone", {"/?"}, true, false, ""},
        CommandLineCase{"HelpBeforeADirectory", {"/?", "C:\\DOCS"}, true, false, ""},
        CommandLineCase{"HelpOnlyFirst", {"C:\\DOCS", "/?"}, false, false, "/?"},
        CommandLineCase{"HelpWithMore", {"/?x", "C:\\DOCS"}, false, false, "C:\\DOCS"},
        CommandLineCase{"ByName", {"/f", "C:\\DOCS"}, false, false, "C:\\DOCS"},
        CommandLineCase{"ByExtension", {"/e", "C:\\DOCS"}, false, true, "C:\\DOCS"},
        CommandLineCase{"UpperCaseFIsByName", {"/F", "C:\\DOCS"}, false, false, "C:\\DOCS"},
        CommandLineCase{"UpperCaseEIsByName", {"/E", "C:\\DOCS"}, false, false, "C:\\DOCS"},
        CommandLineCase{"DashEIsByName", {"-e", "C:\\DOCS"}, false, false, "C:\\DOCS"},
        CommandLineCase{"DirectoryAloneByName", {"C:\\DOCS"}, false, false, "C:\\DOCS"},
        CommandLineCase{"LoneEIsOptionAndDirectory", {"/e"}, false, true, "/e"},
        CommandLineCase{"LoneFIsOptionAndDirectory", {"/f"}, false, false, "/f"},
        CommandLineCase{"OptionAfterTheDirectoryIsTheDirectory", {"C:\\DOCS", "/e"}, false, false, "/e"},
        CommandLineCase{"ThreeArgumentsMiddleIgnored", {"/e", "C:\\OTHER", "C:\\DOCS"}, false, true, "C:\\DOCS"},
        CommandLineCase{"EmptyDirectory", {"/e", ""}, false, true, ""}),
    ByName{});

}  // namespace
