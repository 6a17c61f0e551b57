// System calls that a signal may cut short, for all of the host DOS: each is made again where
// it was, and a read or write that moves only part of its bytes goes on with the rest.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

// The result of call(), made again for as long as a signal interrupts it.
template <typename Call>
auto retried(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR) result = call();
    return result;
}

// Moves bytes with step(done), a read or write of the bytes from done on that may move only
// some of them, until all of them have moved. Returns how many did: fewer where a call failed
// (errno says why) or moved none (errno 0: a read at the end of the file).
template <typename Step>
size_t transfer_all(size_t bytes, Step step) {
    size_t done = 0;
    while (done < bytes) {
        const ssize_t moved = retried([&] { return step(done); });
        if (moved <= 0) {
            if (moved == 0) errno = 0;
            break;
        }
        done += static_cast<size_t>(moved);
    }
    return done;
}
