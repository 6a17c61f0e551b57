// Runs the built tools and the FAT utilities as child processes, with a controlled environment,
// and captures their standard output and standard error as exact bytes.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace run {

using Env = std::vector<std::pair<std::string, std::string>>;

// A child that runs this long has hung (a loop in a chain walk, a lock never released); it is
// killed so that the test fails instead of stalling the whole run.
constexpr int HANG_SECONDS = 60;

struct Result {
    std::string out;      // standard output, byte for byte
    std::string err;      // standard error, byte for byte
    int exit_code = -1;   // -1 when the process did not exit normally
    int signal = 0;       // the signal that ended it, if any
    bool timed_out = false;
    bool stopped = false;  // killed because the caller's condition held (run_program_until)
};

// The host DOS's machine for one tool run. Empty fields are left out of the environment.
struct Machine {
    std::string drives;   // LNDOS_DRIVES, such as "A=/tmp/x/floppy.img;C=/tmp/x/disk.img#1"
    std::string cwd;      // LNDOS_CWD, such as "C:\\DOCS"
    std::string version;  // LNDOS_VERSION, such as "3.30"
};

Env machine_env(const Machine& m);

// Runs the tool of that name from the build directory (LN_BIN_DIR) with the arguments, in an
// environment that holds only PATH and the given variables, and LNDOS_CONSOLE=dos where they name
// neither the console nor the locale (LC_ALL, LC_CTYPE, LANG). Arguments are passed as bytes. With
// LNDOS_BEFORE_CHANGE_CHECK or LNDOS_CALL_LOG among them, the test build's own programs of aids/
// run, which carry those hooks.
Result run_tool(const std::string& tool, const std::vector<std::string>& args, const Env& env);
Result run_tool(const std::string& tool, const std::vector<std::string>& args, const Machine& m);

// Runs a program found on PATH (with the system directories of mkfs.fat and fsck.fat added),
// in an environment of PATH, LC_ALL=C, TZ=UTC and the given variables; killed after
// hang_seconds.
Result run_program(const std::vector<std::string>& argv, const Env& env = {},
                   int hang_seconds = HANG_SECONDS);

// Runs a program as run_program does, and kills it as soon as done() holds, which is asked
// every tenth of a second: for a program that never ends by itself, such as an emulator whose
// guest can only say that it is through.
Result run_program_until(const std::vector<std::string>& argv, const std::function<bool()>& done,
                         int hang_seconds = HANG_SECONDS);

// Runs a command line through /bin/sh -c, in the environment of run_program.
Result run_shell(const std::string& command, const Env& env = {});

// Whether a program is found on the PATH that run_program searches.
bool installed(const std::string& program);

// A fresh directory under the system's temporary directory, removed with everything in it when
// the record goes out of scope.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// The bytes of a result for a failure message: printable ASCII as is, everything else escaped
// (\r, \n, \xNN), with the exit code.
std::string describe(const Result& r);

// Bytes escaped as in describe, for comparisons whose failure should show CR and LF.
std::string escaped(const std::string& bytes);

}  // namespace run
