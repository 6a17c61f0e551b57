// Times commands in paired rounds: every round runs each command of a plan once, one after the
// other, so that a ratio is taken between runs a moment apart, under the same load, and the
// median of the per-round ratios follows the tools, not the machine. Timing a tool's runs in one
// block and its floor's in another lets the machine's load move between them: a tool that
// spends its time on the CPU and a floor that waits on the disk then drift apart.
//
//   bench_rounds run PLAN ROUNDS WARMUP OUT     runs the plan, one line per run in OUT
//   bench_rounds ratio OUT A B...               A over the sum of the Bs, round by round:
//                                               the median, the first and third quartiles
//   bench_rounds median OUT NAME [FIELD]        the median of NAME's wall time in seconds,
//                                               or of a FIELD of its runs (rss, faults)
//
// A plan holds one command a line, its fields separated by tabs: the name; a shell command run
// before each run and not timed ("-" for none), which makes the fresh copy a writer works on; a
// file flushed with fdatasync once the command has ended, inside the timed span ("-" for none),
// for a peer that does not flush what it wrote; then VAR=VALUE settings of the command's
// environment, and the command's words, run without a shell, its output to /dev/null. The
// commands' order turns by one each round, so that none always runs first after the others.
//
// OUT has one line per run: round, name, wall, user and system seconds, minor faults and peak
// resident kilobytes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
    std::string name;
    std::string prepare;                // empty: none
    std::string flush;                  // empty: none
    std::vector<std::string> settings;  // VAR=VALUE
    std::vector<std::string> words;
};

struct Run {
    int round;
    std::string name;
    double wall, user, system;
    long faults, rss_kb;
};

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

bool read_plan(const char* path, std::vector<Command>* plan) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> f = split_tabs(line);
        if (f.size() < 4) return false;
        Command c{f[0], f[1] == "-" ? "" : f[1], f[2] == "-" ? "" : f[2], {}, {}};
        size_t k = 3;
        for (; k < f.size() && f[k].find('=') != std::string::npos && c.words.empty(); ++k)
            c.settings.push_back(f[k]);
        for (; k < f.size(); ++k) c.words.push_back(f[k]);
        if (c.words.empty()) return false;
        plan->push_back(c);
    }
    return !plan->empty();
}

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The environment of a command: this program's, with its settings over it.
std::vector<std::string> environment_of(const Command& c) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string s = *e;
        vars[s.substr(0, s.find('='))] = s;
    }
    for (const std::string& s : c.settings) vars[s.substr(0, s.find('='))] = s;
    std::vector<std::string> out;
    for (const auto& [name, setting] : vars) out.push_back(setting);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Starts words with their output to /dev/null; the child's id, or -1.
pid_t start(std::vector<std::string> words, std::vector<std::string> env, bool quiet) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv = pointers(words), envp = pointers(env);
    pid_t child = -1;
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? child : -1;
}

bool prepare(const Command& c) {
    if (c.prepare.empty()) return true;
    std::vector<std::string> env = environment_of(Command{});
    const pid_t child = start({"/bin/sh", "-c", c.prepare}, env, false);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

bool flush(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    const bool flushed = fd >= 0 && fdatasync(fd) == 0;
    if (fd >= 0) close(fd);
    return flushed;
}

// One timed run of a command, from its start to its end and the flush after it.
bool time_run(const Command& c, int round, Run* run) {
    std::vector<std::string> env = environment_of(c);
    const double t0 = now();
    const pid_t child = start(c.words, env, true);
    if (child < 0) return false;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return false;
    if (!c.flush.empty() && !flush(c.flush)) return false;
    const double t1 = now();
    *run = {round, c.name, t1 - t0, seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_minflt,
            usage.ru_maxrss};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_rounds: %s ended with status %d\n", c.name.c_str(),
                     WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return false;
    }
    return true;
}

int run_plan(const char* plan_path, int rounds, int warmup, const char* out_path) {
    std::vector<Command> plan;
    if (!read_plan(plan_path, &plan)) {
        std::fprintf(stderr, "bench_rounds: cannot read the plan %s\n", plan_path);
        return 2;
    }
    std::FILE* out = std::fopen(out_path, "w");
    if (out == nullptr) return 2;
    for (int r = 0; r < warmup + rounds; ++r) {
        for (size_t k = 0; k < plan.size(); ++k) {
            const Command& c = plan[(k + static_cast<size_t>(r)) % plan.size()];
            Run run{};
            if (!prepare(c)) {
                std::fprintf(stderr, "bench_rounds: the preparation of %s failed\n", c.name.c_str());
                return 1;
            }
            if (!time_run(c, r - warmup, &run)) {
                std::fprintf(stderr, "bench_rounds: %s failed\n", c.name.c_str());
                return 1;
            }
            if (r >= warmup)
                std::fprintf(out, "%d\t%s\t%.9f\t%.6f\t%.6f\t%ld\t%ld\n", run.round, run.name.c_str(),
                             run.wall, run.user, run.system, run.faults, run.rss_kb);
        }
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

std::vector<Run> read_runs(const char* path) {
    std::vector<Run> runs;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split_tabs(line);
        if (f.size() != 7) continue;
        runs.push_back({std::atoi(f[0].c_str()), f[1], std::atof(f[2].c_str()), std::atof(f[3].c_str()),
                        std::atof(f[4].c_str()), std::atol(f[5].c_str()), std::atol(f[6].c_str())});
    }
    return runs;
}

// The quantile q of values (sorted in place), interpolated between the two nearest.
double quantile(std::vector<double>& values, double q) {
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const size_t below = static_cast<size_t>(at);
    if (below + 1 >= values.size()) return values.back();
    return values[below] + (at - static_cast<double>(below)) * (values[below + 1] - values[below]);
}

int print_ratio(const char* path, const std::string& a, const std::vector<std::string>& bs) {
    std::map<int, double> ours, theirs;
    std::map<int, size_t> parts;
    for (const Run& r : read_runs(path)) {
        if (r.name == a) ours[r.round] = r.wall;
        if (std::find(bs.begin(), bs.end(), r.name) != bs.end()) {
            theirs[r.round] += r.wall;
            ++parts[r.round];
        }
    }
    std::vector<double> ratios;
    for (const auto& [round, wall] : ours)
        if (parts[round] == bs.size() && theirs[round] > 0) ratios.push_back(wall / theirs[round]);
    if (ratios.empty()) {
        std::printf("nan nan nan\n");
        return 0;
    }
    const double q1 = quantile(ratios, 0.25), q3 = quantile(ratios, 0.75);
    std::printf("%.4g %.4g %.4g\n", quantile(ratios, 0.5), q1, q3);
    return 0;
}

int print_median(const char* path, const std::string& name, const std::string& field) {
    std::vector<double> values;
    for (const Run& r : read_runs(path)) {
        if (r.name != name) continue;
        if (field == "rss") values.push_back(static_cast<double>(r.rss_kb));
        else if (field == "faults") values.push_back(static_cast<double>(r.faults));
        else values.push_back(r.wall);
    }
    if (values.empty()) std::printf("nan\n");
    else std::printf("%.9g\n", quantile(values, 0.5));
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: bench_rounds run PLAN ROUNDS WARMUP OUT\n"
                         "       bench_rounds ratio OUT A B...\n"
                         "       bench_rounds median OUT NAME [rss|faults]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode == "run" && argc == 6) return run_plan(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    if (mode == "ratio" && argc >= 5)
        return print_ratio(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
    if (mode == "median" && (argc == 4 || argc == 5)) return print_median(argv[2], argv[3], argc == 5 ? argv[4] : "");
    return usage();
}
