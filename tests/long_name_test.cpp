// gather_long_name on small directory images built slot by slot: which long-name entries in
// front of a short entry make up its name, and the code page 932 bytes that name becomes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "lister/lister.h"
#include "tests/support/expect.h"
#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"
#include "volume/dir_entry.h"

namespace {

using namespace expect;

using fat::Slot;

constexpr size_t NAME_BYTES = 256;
constexpr size_t GUARD_BYTES = 64;
constexpr char GUARD = '\xA5';
constexpr uint8_t LAST = 0x40;     // sequence byte of the last entry of a group
constexpr uint8_t DELETED = 0xE5;  // first byte of a deleted slot

// The slots at the very start of a readable mapping with an unreadable page in front of it, so
// that a read before slot 0 faults at once in any build, not only under a memory checker.
struct GuardedSlots {
    explicit GuardedSlots(const std::vector<Slot>& slots) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t used = slots.size() * sizeof(Slot);
        mapped_bytes = page + (used + page - 1) / page * page;
        void* p = mmap(nullptr, mapped_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
        mapping = static_cast<uint8_t*>(p);
        if (mprotect(mapping, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
        uint8_t* at = mapping + page;
        for (const Slot& s : slots) {
            std::memcpy(at, s.data(), s.size());
            at += s.size();
        }
        first = mapping + page;
    }
    ~GuardedSlots() { munmap(mapping, mapped_bytes); }
    GuardedSlots(const GuardedSlots&) = delete;
    GuardedSlots& operator=(const GuardedSlots&) = delete;

    uint8_t* mapping = nullptr;
    size_t mapped_bytes = 0;
    const uint8_t* first = nullptr;
};

// The name buffer with guard bytes behind it.
struct NameBuffer {
    NameBuffer() { std::memset(bytes, GUARD, sizeof bytes); }
    char bytes[NAME_BYTES + GUARD_BYTES];
};

struct Case {
    const char* name;
    std::vector<Slot> slots;
    std::string shown;  // the code page 932 bytes gathered, without the NUL
    int short_slot = -1;  // -1: the last slot
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

Slot short_entry(std::string_view name11) { return fat::short_entry(name11, fat::A_ARCHIVE, 0, 0, 0, 1); }

// One long-name entry that carries the checksum of the short entry name11.
Slot entry_of(uint8_t sequence, std::u16string_view chars13, std::string_view name11) {
    return fat::lfn_slot(sequence, chars13, fat::name_checksum(name11));
}

// A long-name group for name (U+0000 after it and U+FFFF fill, as a writer leaves it) and its
// short entry.
std::vector<Slot> named(std::u16string_view name, std::string_view name11 = "LONGNA~1TXT") {
    return fat::long_named(name, short_entry(name11));
}

// Long-name entries numbered count down to 1 in disk order, entry k holding units
// 13(k-1) to 13k-1 of units (whose length is 13 × count, so no entry has a terminator), the
// top one with its sequence byte ORed with top_flags; then the short entry FULL.TXT, whose
// checksum they carry.
std::vector<Slot> full_chain(const std::u16string& units, size_t count, uint8_t top_flags) {
    if (units.size() != count * 13) throw std::logic_error("full_chain needs 13 units an entry");
    std::vector<Slot> slots;
    for (size_t k = count; k >= 1; --k) {
        const auto sequence = static_cast<uint8_t>(k | (k == count ? top_flags : 0));
        slots.push_back(entry_of(sequence, std::u16string_view(units).substr((k - 1) * 13, 13), "FULL    TXT"));
    }
    slots.push_back(short_entry("FULL    TXT"));
    return slots;
}

std::vector<Slot> operator+(std::vector<Slot> a, const std::vector<Slot>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::u16string repeated(char16_t unit, size_t n) { return std::u16string(n, unit); }

std::u16string digits(size_t n) {
    std::u16string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char16_t>(u'0' + i % 10);
    return s;
}

std::string narrow(const std::u16string& ascii) { return std::string(ascii.begin(), ascii.end()); }

std::string times(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

const std::string HIRAGANA_A = "\x82\xA0";  // U+3042

Slot with_attributes(Slot s, uint8_t attributes) {
    s[fat::LFN_ATTR] = attributes;
    return s;
}

// The slots with the checksum byte of slot k changed.
std::vector<Slot> with_wrong_checksum(std::vector<Slot> slots, size_t k) {
    slots[k][fat::LFN_SUM] = static_cast<uint8_t>(slots[k][fat::LFN_SUM] + 1);
    return slots;
}

std::vector<Case> cases() {
    const std::u16string a_to_m = u"abcdefghijklm";
    const std::u16string n_to_z = u"nopqrstuvwxyz";
    return {
        {"OneEntry", named(u"readme.txt"), "readme.txt"},
        {"ThirteenCharactersFillOneEntry", named(u"Thirteen.text"), "Thirteen.text"},
        {"TwoEntries", named(u"Long file name.text"), "Long file name.text"},
        {"ThreeEntries", named(u"A rather long file name.text"), "A rather long file name.text"},
        {"TwentySixCharactersFillTwoEntriesWithoutTerminator", full_chain(a_to_m + n_to_z, 2, LAST),
         "abcdefghijklmnopqrstuvwxyz"},
        // Without a U+0000 the U+FFFF fill units are characters like any other.
        {"FillWithoutTerminatorShowsAsQuestionMarks",
         {entry_of(0x41, u"ab", "AB"), short_entry("AB")}, "ab???????????"},

        {"Hiragana", named(u"あいうえお.txt"), "\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8.txt"},
        // Trail bytes 0x5C stay in place behind their lead bytes.
        {"KatakanaAndKanjiWithBackslashTrailBytes", named(u"カナ表ソ能"), "\x83\x4A\x83\x69\x95\x5C\x83\x5C\x94\x5C"},
        {"FullWidthAndHalfWidthForms", named(u"ＡＢ１～ｶﾅ"), "\x82\x60\x82\x61\x82\x50\x81\x60\xB6\xC5"},
        {"NecAndIbmExtensionCodes", named(u"Ⅰ①ⅰ纊"), "\x87\x54\x87\x40\xFA\x40\xFA\x5C"},
        {"JapaneseAcrossTwoEntries", named(u"日本語のファイル名です.txt"),
         "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x74\x83\x40\x83\x43\x83\x8B\x96\xBC\x82\xC5\x82\xB7.txt"},

        {"LatinAccentAsNearestForm", named(u"caf\u00E9"), "cafe"},
        {"CharactersOutsideTheCodePageAsQuestionMarks", named(u"\u00A4x\u0100"), "?x?"},

        // A walk that stops before the entry with 0x40 leaves no long name at all, not the
        // entries it passed: they may as well be what is left of another file's name.
        {"GapInSequenceLeavesNoName",
         {entry_of(0x44, u"0123456789abc", "GAP"), entry_of(0x03, n_to_z, "GAP"),
          entry_of(0x01, a_to_m, "GAP"), short_entry("GAP")},
         ""},
        {"FirstEntryMissing", {entry_of(0x42, n_to_z, "GAP"), short_entry("GAP")}, ""},
        {"DeletedLongNameSlotInFront",
         {entry_of(0x42, n_to_z, "GONE"), entry_of(DELETED, a_to_m, "GONE"), short_entry("GONE")},
         ""},
        {"GroupCutByADeletedEntry",
         {entry_of(0x43, u"xyz", "CUT"), entry_of(DELETED, n_to_z, "CUT"), entry_of(0x01, a_to_m, "CUT"),
          short_entry("CUT")},
         ""},
        {"AttributeByteNotExactly0F",
         {with_attributes(entry_of(0x41, u"x.txt", "X       TXT"), 0x3F), short_entry("X       TXT")}, ""},
        // Bit 7 is no part of the number: neither 0x81 nor 0xC1 is entry 1.
        {"SequenceByte81", {entry_of(0x81, u"x.txt", "X       TXT"), short_entry("X       TXT")}, ""},
        {"SequenceByteC1", {entry_of(0xC1, u"x.txt", "X       TXT"), short_entry("X       TXT")}, ""},
        // The entry with the flag has no terminator, so anything taken after it would show.
        {"StopsAtTheEntryWithTheLastFlag",
         {entry_of(0x02, n_to_z, "LAST"), entry_of(0x41, a_to_m, "LAST"), short_entry("LAST")},
         "abcdefghijklm"},

        // Every entry of the group carries the checksum of its short entry's name: a group left
        // in front of another short entry is no name of it, nor is a group with one entry wrong.
        {"ChainInFrontOfAnUnrelatedShortEntry",
         fat::long_name_entries(u"other name.txt", "OTHERN~1TXT") +
             std::vector<Slot>{short_entry("UNRELATETXT")},
         ""},
        {"WrongChecksumOnTheEntryWithTheLastFlag", with_wrong_checksum(named(u"A rather long file name.text"), 0), ""},
        {"WrongChecksumNextToTheShortEntry", with_wrong_checksum(named(u"A rather long file name.text"), 2), ""},
        {"ShortEntryBehindAnotherFile", std::vector<Slot>{short_entry("FIRST")} + named(u"second file.txt"),
         "second file.txt"},

        // Slot 0 has nothing in front of it; the walk neither reads before it nor wraps round
        // to the long-name entry at the end of the image.
        {"ShortEntryInSlot0", {short_entry("ALONE")}, "", 0},
        {"ShortEntryInSlot0WithLongNameEntryAtTheEnd",
         {short_entry("ALONE"), short_entry("OTHER"), entry_of(0x41, u"wrapped", "ALONE")}, "", 0},
        // No entry with 0x40: no long name, however many entries fit.
        {"ChainWithoutLastFlagReachingSlot0", full_chain(a_to_m + n_to_z, 2, 0), ""},
        {"ChainWithoutLastFlagAfterAShortEntry",
         std::vector<Slot>{short_entry("BEFORE")} + full_chain(a_to_m + n_to_z, 2, 0), ""},

        // Names longer than the buffer are cut after their last whole character.
        {"SixtyThreeEntriesOfDoubleByteCharacters", full_chain(repeated(u'あ', 63 * 13), 63, LAST),
         times(HIRAGANA_A, 127)},
        {"DoubleByteCharactersAfterOneSingleByte",
         full_chain(repeated(u'a', 1) + repeated(u'あ', 63 * 13 - 1), 63, LAST), times("a", 1) + times(HIRAGANA_A, 127)},
        {"SingleByteInTheLastByte",
         full_chain(repeated(u'あ', 127) + repeated(u'b', 1) + repeated(u'あ', 63 * 13 - 128), 63, LAST),
         times(HIRAGANA_A, 127) + "b"},
        {"SixtyThreeEntriesOfSingleByteCharacters", full_chain(digits(63 * 13), 63, LAST),
         narrow(digits(255))},
        {"TwoHundredFiftyFiveCharactersFromTwentyEntries", named(digits(255)), narrow(digits(255))},
        {"TwentyFullEntriesCutTo255Bytes", full_chain(digits(20 * 13), 20, LAST), narrow(digits(255))},
    };
}

class LongName : public ::testing::TestWithParam<Case> {};

// The long name is gathered from the entries in front of the short entry.
TEST_P(LongName, Gathers) {
    const Case& c = GetParam();
    const GuardedSlots image(c.slots);
    const auto s = static_cast<uint16_t>(c.short_slot < 0 ? c.slots.size() - 1 : static_cast<size_t>(c.short_slot));
    NameBuffer buffer;
    gather_long_name(image.first, s, buffer.bytes);

    const size_t length = strnlen(buffer.bytes, NAME_BYTES);
    ASSERT_LT(length, NAME_BYTES) << "no NUL within the 256 bytes";
    const std::string got(buffer.bytes, length);
    EXPECT_EQ(run::escaped(got), run::escaped(c.shown));
    for (size_t i = NAME_BYTES; i < sizeof buffer.bytes; ++i) {
        EXPECT_EQ(buffer.bytes[i], GUARD) << "byte " << i << " written past the buffer";
    }
}

INSTANTIATE_TEST_SUITE_P(Gather, LongName, ::testing::ValuesIn(cases()),
                         ByName{});

// The 0x40 flag is part of no number, so no entry can follow entry 63: 0x40 and 0xC0 would be
// entry 64 only under a mask that keeps the flag. Without them a chain of 63 entries has no entry
// with 0x40 and so no long name; with 0x40 on entry 63 it is a whole group, whatever stands in
// front of it.
TEST(LongNameGroup, EndsAfterSixtyThreeEntries) {
    for (const uint8_t top : {uint8_t{0x40}, uint8_t{0xC0}}) {
        for (const uint8_t flag : {uint8_t{0}, LAST}) {
            SCOPED_TRACE(std::to_string(top) + " " + std::to_string(flag));
            std::vector<Slot> slots = {entry_of(top, u"0123456789abc", "FULL    TXT")};
            slots = slots + full_chain(digits(63 * 13), 63, flag);
            const GuardedSlots image(slots);
            EXPECT_EQ(long_name_count(image.first, 64), flag == LAST ? 63 : 0);
        }
    }
}

}  // namespace
