// Formatted output on DOS's standard output and standard error, and the program's end.
#include <cstdarg>
#include <cstdio>

#include "volume/frame.h"

namespace {

constexpr uint16_t STDOUT_HANDLE = 1;
constexpr uint16_t STDERR_HANDLE = 2;
constexpr size_t MAX_WRITE = 0xFFFF;
// The longest line a tool formats holds a full path of 259 bytes and a few words around it.
constexpr size_t FORMATTED_BYTES = 1024;

// DOS writes at most 65,535 bytes a call.
void write_text(uint16_t handle, const char* text, size_t length) {
    for (size_t done = 0; done < length;) {
        const size_t chunk = length - done < MAX_WRITE ? length - done : MAX_WRITE;
        dos_write(handle, text + done, static_cast<uint16_t>(chunk));
        done += chunk;
    }
}

// A text longer than the buffer is cut at its end.
void write_formatted(uint16_t handle, const char* format, va_list args) {
    char text[FORMATTED_BYTES];
    const int length = std::vsnprintf(text, sizeof text, format, args);
    if (length < 0) return;
    const size_t written = static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length)
                                                                    : sizeof text - 1;
    write_text(handle, text, written);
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
