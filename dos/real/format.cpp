// vsnprintf and snprintf for the formats the tools use: %s, %c, %d, %i, %u, %x and %X, with the
// flags - and 0, a width (digits or *), a precision for %s, and the l, h and z sizes, which are
// all 32 bits or less here. There is no 64-bit division in 16-bit code, so there is no %ll.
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

void put_padding(Output* out, char c, size_t count) {
    for (size_t i = 0; i < count; ++i) put(out, c);
}

struct Spec {
    bool left;
    bool zeros;
    size_t width;
    bool has_precision;
    size_t precision;
};

void put_field(Output* out, const Spec& spec, const char* text, size_t length) {
    const size_t padding = spec.width > length ? spec.width - length : 0;
    if (!spec.left) put_padding(out, spec.zeros ? '0' : ' ', padding);
    for (size_t i = 0; i < length; ++i) put(out, text[i]);
    if (spec.left) put_padding(out, ' ', padding);
}

void put_number(Output* out, Spec spec, uint32_t value, bool negative, uint32_t base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char text[12];
    size_t n = sizeof text;
    do {
        text[--n] = digits[value % base];
        value /= base;
    } while (value != 0);
    if (negative && spec.zeros && !spec.left) {
        put(out, '-');
        if (spec.width > 0) --spec.width;
    } else if (negative) {
        text[--n] = '-';
    }
    put_field(out, spec, text + n, sizeof text - n);
}

size_t read_count(const char** format) {
    size_t n = 0;
    while (**format >= '0' && **format <= '9') n = n * 10 + static_cast<size_t>(*(*format)++ - '0');
    return n;
}

}  // namespace

int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    Output out = {buffer, size, 0};
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%') {
            put(&out, *f);
            continue;
        }
        Spec spec = {};
        for (++f; *f == '-' || *f == '0'; ++f) (*f == '-' ? spec.left : spec.zeros) = true;
        if (*f == '*') {
            const int width = va_arg(args, int);
            spec.left = spec.left || width < 0;
            spec.width = static_cast<size_t>(width < 0 ? -width : width);
            ++f;
        } else {
            spec.width = read_count(&f);
        }
        if (*f == '.') {
            ++f;
            spec.has_precision = true;
            spec.precision = read_count(&f);
        }
        while (*f == 'l' || *f == 'h' || *f == 'z') ++f;
        switch (*f) {
        case 's': {
            const char* text = va_arg(args, const char*);
            size_t length = strlen(text);
            if (spec.has_precision && spec.precision < length) length = spec.precision;
            spec.zeros = false;
            put_field(&out, spec, text, length);
            break;
        }
        case 'c': {
            const char c = static_cast<char>(va_arg(args, int));
            spec.zeros = false;
            put_field(&out, spec, &c, 1);
            break;
        }
        case 'd':
        case 'i': {
            const int32_t value = va_arg(args, int32_t);
            const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
            put_number(&out, spec, magnitude, value < 0, 10, false);
            break;
        }
        case 'u': put_number(&out, spec, va_arg(args, uint32_t), false, 10, false); break;
        case 'x': put_number(&out, spec, va_arg(args, uint32_t), false, 16, false); break;
        case 'X': put_number(&out, spec, va_arg(args, uint32_t), false, 16, true); break;
        case '%': put(&out, '%'); break;
        default: return -1;  // a format the tools never use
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
