// What the tests expect of a run, shared by every test file: the tools' messages as they reach
// the console, the comparison of a run's three outputs, the comparison of two images, and the
// name of a table row as its test's name.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/fat_image.h"
#include "tests/support/run_tool.h"

namespace expect {

// The fatal messages, each line ended by CR LF as the console gives it.
inline const std::string INVALID = "Invalid directry.\r\n";
inline const std::string NOT_READY = "Device not ready.\r\n";
inline const std::string NO_MEMORY = "Memory allocation error.\r\n";
inline const std::string WRITE_ERROR = "Write error.\r\n";
inline const std::string REMOVE_DIR = "Cannot remove dir.\r\n";
inline const std::string REMOVE_FILE = "Cannot remove file.\r\n";
inline const std::string MOVE_HIDDEN = "Cannot move a hidden or system file.\r\n";
// A path that a DOS of another code page than 932 would read as other characters.
inline const std::string MISREAD_PATH =
    "This DOS reads the path's bytes as other characters than code page 932 does: nothing was done.\r\n";

// "Device not ready." with the host DOS's line in front of it, which says why: a drive letter it
// does not map (the drives it maps, such as "A: and C:"), or a drive it has no parameter block
// for, with the check that failed.
inline std::string unmapped(char letter, const std::string& drives) {
    return std::string("drive ") + letter + ": is not mapped; the drives are " + drives + "\n" +
           NOT_READY;
}
// The reason given for a volume of only zeros where its boot sector would be.
inline const std::string BLANK_VOLUME = "a blank volume: only zeros where its boot sector would be";
inline std::string no_dpb(char letter, const std::string& why) {
    return std::string("drive ") + letter + ": has no drive parameter block: " + why + "\n" +
           NOT_READY;
}

// A table's text with every IMAGE replaced by the path of the image the test made.
inline std::string with_image(std::string text, const std::string& image) {
    for (size_t at = text.find("IMAGE"); at != std::string::npos;
         at = text.find("IMAGE", at + image.size()))
        text.replace(at, 5, image);
    return text;
}

// Names each case of a table by its row's own short name (a `name` field), so that ctest and
// the failure lines show "Lnerase/DeleterFailure.WritesNothing/Missing" and nothing after it.
struct ByName {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P>& i) const { return i.param.name; }
};

// A run's standard output and standard error byte for byte, CR and LF shown, and its exit code;
// each failure prints the whole run.
inline void expect_run(const run::Result& r, const std::string& out, const std::string& err, int code) {
    EXPECT_EQ(run::escaped(r.out), run::escaped(out)) << run::describe(r);
    EXPECT_EQ(run::escaped(r.err), run::escaped(err)) << run::describe(r);
    EXPECT_EQ(r.exit_code, code) << run::describe(r);
}

// Where two images differ: how many bytes, and the first one with its sector and offset; empty
// when they are equal, so that EXPECT_EQ(image_difference(...), "") reads as the check it is.
inline std::string image_difference(const fat::Bytes& actual, const fat::Bytes& expected,
                                    uint16_t sector_bytes) {
    if (actual.size() != expected.size())
        return "image is " + std::to_string(actual.size()) + " bytes, expected " +
               std::to_string(expected.size());
    size_t first = actual.size();
    size_t count = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] == expected[i]) continue;
        if (count++ == 0) first = i;
    }
    if (count == 0) return "";
    return std::to_string(count) + " bytes differ, the first at byte " + std::to_string(first) +
           " (sector " + std::to_string(first / sector_bytes) + ", offset " +
           std::to_string(first % sector_bytes) + "): " + std::to_string(actual[first]) +
           ", expected " + std::to_string(expected[first]);
}

}  // namespace expect
