// vsnprintf and snprintf for the formats the tools use: %s and %u, each with an optional width
// (right-aligned, blank-padded). There is no 64-bit division in 16-bit code, so there is no %llu
// either; a conversion beyond these fails the call.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {
size_t strlen(const char* s);
int vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int snprintf(char* buffer, size_t size, const char* format, ...);
}

namespace {

// The output so far: bytes past the buffer are counted, not stored.
struct Output {
    char* buffer;
    size_t size;
    size_t length;
};

void put(Output* out, char c) {
    if (out->length + 1 < out->size) out->buffer[out->length] = c;
    ++out->length;
}

void put_field(Output* out, size_t width, const char* text, size_t length) {
    for (size_t i = length; i < width; ++i) put(out, ' ');
    for (size_t i = 0; i < length; ++i) put(out, text[i]);
}

void put_unsigned(Output* out, size_t width, uint32_t value) {
    char digits[10];
    size_t n = sizeof digits;
    do {
        digits[--n] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    put_field(out, width, digits + n, sizeof digits - n);
}

}  // namespace

int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    Output out = {buffer, size, 0};
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%') {
            put(&out, *f);
            continue;
        }
        size_t width = 0;
        for (++f; *f >= '0' && *f <= '9'; ++f) width = width * 10 + static_cast<size_t>(*f - '0');
        if (*f == 's') {
            const char* text = va_arg(args, const char*);
            put_field(&out, width, text, strlen(text));
        } else if (*f == 'u') {
            put_unsigned(&out, width, va_arg(args, uint32_t));
        } else if (*f == '%') {
            put(&out, '%');
        } else {
            return -1;
        }
    }
    if (size > 0) out.buffer[out.length < size ? out.length : size - 1] = '\0';
    return static_cast<int>(out.length);
}

int snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}
