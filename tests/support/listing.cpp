// Listings of lnview and mdir read back into rows and totals.
#include "tests/support/listing.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace listing {

namespace {

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string without(const std::string& s, char c) {
    std::string out;
    for (char x : s)
        if (x != c) out += x;
    return out;
}

}  // namespace

std::vector<std::string> split_lines(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find(end, start);
        if (stop == std::string::npos) stop = text.size();
        lines.push_back(text.substr(start, stop - start));
        start = stop + end.size();
    }
    return lines;
}

std::string describe(const Row& r) {
    std::ostringstream s;
    s << '"' << r.name << "\" " << (r.dir ? std::string("<DIR>") : std::to_string(r.size)) << ' ' << r.year
      << '-' << r.month << '-' << r.day << ' ' << r.hour << ':' << r.minute;
    return s.str();
}

Listing parse_mdir(const std::string& out) {
    Listing l;
    for (const std::string& line : split_lines(out, "\n")) {
        if (line.size() > 12) {
            std::istringstream rest(line.substr(12));
            std::string size, date, time;
            rest >> size >> date >> time;
            int y, mo, d, h, mi;
            char c1, c2, c3;
            std::istringstream ds(date), ts(time);
            if ((ds >> y >> c1 >> mo >> c2 >> d) && c1 == '-' && c2 == '-' && (ts >> h >> c3 >> mi) && c3 == ':') {
                Row r;
                r.name = line.substr(0, 12);
                for (char& ch : r.name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                r.dir = size == "<DIR>";
                r.size = r.dir ? 0 : std::stoull(size);
                r.year = y, r.month = mo, r.day = d, r.hour = h, r.minute = mi;
                l.rows.push_back(r);
                continue;
            }
        }
        const size_t files = line.find(" files ");
        const size_t bytes = line.rfind(" bytes");
        if (files != std::string::npos && bytes != std::string::npos)
            l.byte_total = without(trim(line.substr(files + 7, bytes - files - 7)), ' ');
        if (line.size() > 11 && line.compare(line.size() - 11, 11, " bytes free") == 0)
            l.free_bytes = without(trim(line.substr(0, line.size() - 11)), ' ');
    }
    return l;
}

Listing parse_lnview(const std::string& out) {
    Listing l;
    std::vector<std::string> lines = split_lines(out, "\r\n");
    for (const std::string& line : lines) {
        if (line.find(" file(s) ") != std::string::npos) {
            const size_t at = line.find(" file(s) ") + 9;
            l.byte_total = without(trim(line.substr(at, line.rfind(" bytes") - at)), ',');
            continue;
        }
        if (line.find(" dir(s) ") != std::string::npos) {
            const size_t at = line.find(" dir(s) ") + 8;
            l.free_bytes = without(trim(line.substr(at, line.rfind(" bytes free") - at)), ',');
            continue;
        }
        if (line.size() < 43 || line[40] != ':') continue;  // the time column's colon
        Row r;
        r.name = line.substr(0, 12);
        const std::string size = trim(line.substr(12, 14));
        r.dir = size == "<DIR>";
        r.size = r.dir ? 0 : std::stoull(without(size, ','));
        int yy = 0;
        std::sscanf(line.substr(26, 10).c_str(), "%d-%d-%d", &r.month, &r.day, &yy);
        r.year = 1900 + yy;
        std::sscanf(line.substr(36, 7).c_str(), "%d:%d", &r.hour, &r.minute);
        l.rows.push_back(r);
    }
    return l;
}

std::string difference(const Listing& got, const Listing& want) {
    if (got.rows.size() != want.rows.size())
        return std::to_string(got.rows.size()) + " entries, expected " + std::to_string(want.rows.size());
    for (size_t i = 0; i < want.rows.size(); ++i) {
        if (describe(got.rows[i]) != describe(want.rows[i]))
            return "entry " + std::to_string(i) + ": " + describe(got.rows[i]) + ", expected " +
                   describe(want.rows[i]);
    }
    if (got.byte_total != want.byte_total)
        return "a total of " + got.byte_total + " bytes, expected " + want.byte_total;
    if (got.free_bytes != want.free_bytes)
        return got.free_bytes + " bytes free, expected " + want.free_bytes;
    return "";
}

}  // namespace listing
