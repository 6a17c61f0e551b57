// Child processes with exact environments and both output streams captured byte for byte.
#include "tests/support/run_tool.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef LN_BIN_DIR
#error "LN_BIN_DIR must name the build directory of the tools"
#endif

namespace run {

namespace {

std::string base_path() {
    const char* p = std::getenv("PATH");
    std::string path = p && *p ? p : "/usr/local/bin:/usr/bin:/bin";
    for (const char* extra : {"/usr/sbin", "/sbin"}) {
        if ((":" + path + ":").find(std::string(":") + extra + ":") == std::string::npos) path += std::string(":") + extra;
    }
    return path;
}

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Forks, execs file with argv and exactly env, and collects both output streams until the child
// has closed them and exited.
Result spawn(const std::string& file, const std::vector<std::string>& argv, const Env& env,
             bool search_path, int hang_seconds = HANG_SECONDS,
             const std::function<bool()>& done = nullptr) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    std::vector<std::string> env_strings;
    for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);
    std::string path_value;
    for (const auto& [name, value] : env)
        if (name == "PATH") path_value = value;

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (search_path && file.find('/') == std::string::npos) {
            // execvpe would search the parent's PATH; search the child's own.
            size_t start = 0;
            while (start <= path_value.size()) {
                size_t end = path_value.find(':', start);
                if (end == std::string::npos) end = path_value.size();
                const std::string candidate = path_value.substr(start, end - start) + "/" + file;
                execve(candidate.c_str(), argp.data(), envp.data());
                start = end + 1;
            }
        } else {
            execve(file.c_str(), argp.data(), envp.data());
        }
        const std::string msg = "cannot run " + file + ": " + std::strerror(errno) + "\n";
        if (write(2, msg.data(), msg.size()) < 0) {}
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);

    Result r;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_count = 2;
    const double deadline = now_seconds() + hang_seconds;
    while (open_count > 0) {
        const double left = deadline - now_seconds();
        if (left <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        if (done && done()) {
            r.stopped = true;
            kill(pid, SIGKILL);
            break;
        }
        const int wait_ms = static_cast<int>(left * 1000) + 1;
        const int ready = poll(fds, 2, done ? std::min(wait_ms, 100) : wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

// The undo records' state folder of this test process, its own so that the records and notes
// of one test are never another's, nor left in the home folder of the user who runs the tests.
// The host DOS run in a child of this process finds it in the environment as well.
struct StateHome {
    std::string path;
    StateHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lntests-state-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
        if (!path.empty()) setenv("XDG_STATE_HOME", path.c_str(), 1);
    }
    ~StateHome() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};
const StateHome state_home;

// Adds this process's state folder unless the caller names one (or the home folder it is in).
void add_state_home(Env& env, const Env& named) {
    const bool state_named = std::any_of(named.begin(), named.end(), [](const auto& variable) {
        return variable.first == "XDG_STATE_HOME" || variable.first == "HOME";
    });
    if (!state_named && !state_home.path.empty()) env.emplace_back("XDG_STATE_HOME", state_home.path);
}

// A tool that a shell line runs keeps to this process's state folder too.
Env utility_env(const Env& extra) {
    Env env = {{"PATH", base_path()}, {"LC_ALL", "C"}, {"TZ", "UTC"}};
    add_state_home(env, extra);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

}  // namespace

Env machine_env(const Machine& m) {
    Env env;
    if (!m.drives.empty()) env.emplace_back("LNDOS_DRIVES", m.drives);
    if (!m.cwd.empty()) env.emplace_back("LNDOS_CWD", m.cwd);
    if (!m.version.empty()) env.emplace_back("LNDOS_VERSION", m.version);
    return env;
}

Result run_tool(const std::string& tool, const std::vector<std::string>& args, const Env& env) {
    // Only the test build's own programs in aids/ carry the hook before the change check and the
    // log of calls.
    const bool hooked = std::any_of(env.begin(), env.end(), [](const auto& variable) {
        return variable.first == "LNDOS_BEFORE_CHANGE_CHECK" || variable.first == "LNDOS_CALL_LOG";
    });
    const std::string file = std::string(LN_BIN_DIR) + (hooked ? "/aids/" : "/") + tool;
    Env full = {{"PATH", base_path()}};
    add_state_home(full, env);
    full.insert(full.end(), env.begin(), env.end());
    // The tools' own bytes, whatever locale runs the tests, unless a test names the console or
    // the locale that it is about.
    const bool console_named = std::any_of(env.begin(), env.end(), [](const auto& variable) {
        return variable.first == "LNDOS_CONSOLE" || variable.first == "LC_ALL" ||
               variable.first == "LC_CTYPE" || variable.first == "LANG";
    });
    if (!console_named) full.emplace_back("LNDOS_CONSOLE", "dos");
    std::vector<std::string> argv = {file};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(file, argv, full, false);
}

Result run_tool(const std::string& tool, const std::vector<std::string>& args, const Machine& m) {
    return run_tool(tool, args, machine_env(m));
}

Result run_program(const std::vector<std::string>& argv, const Env& env, int hang_seconds) {
    if (argv.empty()) throw std::logic_error("run_program needs a program");
    return spawn(argv.front(), argv, utility_env(env), true, hang_seconds);
}

Result run_program_until(const std::vector<std::string>& argv, const std::function<bool()>& done,
                         int hang_seconds) {
    if (argv.empty()) throw std::logic_error("run_program_until needs a program");
    return spawn(argv.front(), argv, utility_env({}), true, hang_seconds, done);
}

Result run_shell(const std::string& command, const Env& env) {
    return spawn("/bin/sh", {"/bin/sh", "-c", command}, utility_env(env), false);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lntests-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string escaped(const std::string& bytes) {
    std::string s;
    for (unsigned char c : bytes) {
        if (c == '\r') {
            s += "\\r";
        } else if (c == '\n') {
            s += "\\n\n";
        } else if (c == '\\') {
            s += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        }
    }
    return s;
}

std::string describe(const Result& r) {
    std::string s = "exit code " + std::to_string(r.exit_code);
    if (r.signal) s += ", signal " + std::to_string(r.signal);
    if (r.timed_out) s += ", killed after hanging";
    s += "\n--- stdout ---\n" + escaped(r.out) + "\n--- stderr ---\n" + escaped(r.err);
    return s;
}

bool installed(const std::string& program) {
    return run_shell("command -v '" + program + "' >/dev/null").exit_code == 0;
}

}  // namespace run
