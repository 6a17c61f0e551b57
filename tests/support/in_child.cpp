// Host DOS work in a forked child: the child starts the host DOS on the given drives, runs the
// work, and sends its text back through a pipe.
#include "tests/support/in_child.h"

#include <cstdio>
#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

#include "dos/host/machine/host.h"

namespace run {

namespace {
constexpr int CANNOT_DROP_ROOT_STATUS = 77;
}  // namespace

std::string in_child(const std::string& drives, const std::string& version,
                     const std::function<std::string()>& work, bool as_unprivileged_user) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Root writes through any permission, so a test of a read-only image runs as nobody.
        if (as_unprivileged_user && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(CANNOT_DROP_ROOT_STATUS);
        setenv("LNDOS_DRIVES", drives.c_str(), 1);
        unsetenv("LNDOS_CWD");
        setenv("LNDOS_CONSOLE", "dos", 1);
        if (version.empty()) {
            unsetenv("LNDOS_VERSION");
        } else {
            setenv("LNDOS_VERSION", version.c_str(), 1);
        }
        host_dos_start();
        const std::string text = work();
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == CANNOT_DROP_ROOT_STATUS) return CANNOT_DROP_ROOT;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + text;
    return text;
}

}  // namespace run
