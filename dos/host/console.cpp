// The console device behind the standard output and the standard error. As DOS has it, text
// goes out with CR LF line ends and the tools' bytes as they are (code page 932). With
// LNDOS_CONSOLE=utf-8 it is converted for a Linux terminal or pipe: code page 932 to UTF-8, LF
// line ends, and a byte sequence that is not code page 932 shown as U+FFFD.
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "dos/host/host_internal.h"

namespace {

constexpr size_t FLUSH_AT = 64 * 1024;
constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

std::string stdout_buffer;
std::string pending[3];  // per handle: a lead byte whose second byte has not come yet

void write_out(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
}

// Appends text with every newline as CR LF.
void append_dos_text(std::string& out, const char* data, size_t count) {
    const char* end = data + count;
    while (data < end) {
        const char* line_end = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(end - data)));
        if (line_end == nullptr) {
            out.append(data, end);
            return;
        }
        out.append(data, line_end);
        out += "\r\n";
        data = line_end + 1;
    }
}

// Converts code page 932 to UTF-8. An incomplete character at the end is kept for the next
// write unless final is set.
std::string utf8_text(std::string& carry, const char* data, size_t count, bool final) {
    static iconv_t converter = iconv_open("UTF-8", "CP932");
    std::string in = carry + std::string(data, count);
    carry.clear();
    std::string out;
    if (converter == reinterpret_cast<iconv_t>(-1)) return in;
    char* from = in.data();
    size_t left = in.size();
    char buffer[4096];
    while (left > 0) {
        char* to = buffer;
        size_t room = sizeof buffer;
        const size_t result = iconv(converter, &from, &left, &to, &room);
        out.append(buffer, static_cast<size_t>(to - buffer));
        if (result != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        if (errno == EINVAL && !final) {
            carry.assign(from, left);
            break;
        }
        // Not code page 932: one replacement character for the byte, and on with the next.
        out += REPLACEMENT;
        ++from;
        --left;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// Appends what the device shows for the bytes written to a handle.
void append_device_text(std::string& out, uint16_t handle, const char* data, size_t count,
                        bool final) {
    if (!machine().utf8_console) append_dos_text(out, data, count);
    else out += utf8_text(pending[handle], data, count, final);
}

}  // namespace

void console_write(uint16_t handle, const char* data, size_t count) {
    if (machine().discard_console) return;
    if (handle == 1) {
        append_device_text(stdout_buffer, 1, data, count, false);
        if (stdout_buffer.size() >= FLUSH_AT) console_flush();
        return;
    }
    console_flush();  // what came before on the standard output stays before it
    std::string text;
    append_device_text(text, handle, data, count, true);
    write_out(2, text);
}

void console_flush() {
    if (!pending[1].empty()) append_device_text(stdout_buffer, 1, nullptr, 0, true);
    write_out(1, stdout_buffer);
    stdout_buffer.clear();
}

void host_discard_console(bool discard) { machine().discard_console = discard; }
