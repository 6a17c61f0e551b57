// Directory listings read back from their text, so that a test can compare what lnview lists
// with what mdir lists for the same directory: the entries in the fields both show, the total of
// the files' bytes and the free bytes.
#pragma once

#include <string>
#include <vector>

namespace listing {

// One listed entry, in the fields that both listings show.
struct Row {
    std::string name;  // the 12-character name column: 8 name bytes, blank, 3 extension bytes
    bool dir = false;
    unsigned long long size = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

struct Listing {
    std::vector<Row> rows;
    std::string byte_total;  // digits only
    std::string free_bytes;  // digits only
};

// The lines of a program's output, each without the end that closes it ("\n" or "\r\n"); a last
// line without one is a line all the same.
std::vector<std::string> split_lines(const std::string& text, const std::string& end);

// A row as one line of a failure message.
std::string describe(const Row& r);

// mdir -a: "NAME     EXT      size YYYY-MM-DD  H:MM  long name", "<DIR>" in place of the size,
// then "N files  B bytes" and "F bytes free" with blanks between digit groups. mdir shows a
// short name in the case that the entry's case flags ask for; the bytes on the disk are upper
// case, which is what lnview shows, so the name is upper-cased.
Listing parse_mdir(const std::string& out);

// lnview: name (12), size or "   <DIR>      " (14), "MM-DD-YY" (10, the year less 1900), "H:MM"
// (7), then perhaps a long name; totals with comma groups.
Listing parse_lnview(const std::string& out);

// Where got differs from want: the entry count, the first entry that differs, or a total;
// empty when they agree, so that EXPECT_EQ(difference(...), "") reads as the check it is.
std::string difference(const Listing& got, const Listing& want);

}  // namespace listing
