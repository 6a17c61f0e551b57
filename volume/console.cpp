// Formatted output on DOS's standard output and standard error, and the program's end.
#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "volume/frame.h"

namespace {

constexpr uint16_t STDOUT_HANDLE = 1;
constexpr uint16_t STDERR_HANDLE = 2;
constexpr size_t MAX_WRITE = 0xFFFF;

// DOS writes at most 65,535 bytes a call.
void write_text(uint16_t handle, const char* text, size_t length) {
    for (size_t done = 0; done < length;) {
        const size_t chunk = std::min(MAX_WRITE, length - done);
        dos_write(handle, text + done, static_cast<uint16_t>(chunk));
        done += chunk;
    }
}

void write_formatted(uint16_t handle, const char* format, va_list args) {
    char small[512];
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    std::vector<char> large;
    const char* text = small;
    if (static_cast<size_t>(length) >= sizeof small) {
        large.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        text = large.data();
    }
    va_end(again);
    write_text(handle, text, static_cast<size_t>(length));
}

}  // namespace

void put_out(const char* text, size_t length) { write_text(STDOUT_HANDLE, text, length); }

void print_out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_formatted(STDOUT_HANDLE, format, args);
    va_end(args);
}

void print_err(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_formatted(STDERR_HANDLE, format, args);
    va_end(args);
}

void end_program(int code) { dos_exit(static_cast<uint8_t>(code)); }
