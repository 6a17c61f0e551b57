// The few functions of the C library that the tools and the compiler's own code call. The copies
// and fills use the string instructions with 32-bit ESI, EDI and ECX (the 67h prefix), which
// reach memory above 64 KiB through the 4 GiB segment limits; a 16-bit form would wrap back
// into the program's own segment.
#include <cstddef>
#include <cstdint>

extern "C" {
void* memcpy(void* destination, const void* source, size_t count);
void* memmove(void* destination, const void* source, size_t count);
void* memset(void* destination, int value, size_t count);
int memcmp(const void* a, const void* b, size_t count);
size_t strlen(const char* s);
char* strcpy(char* destination, const char* source);
int strcmp(const char* a, const char* b);
}

void* memcpy(void* destination, const void* source, size_t count) {
    void* d = destination;
    asm volatile("rep movsb (%%esi), %%es:(%%edi)"
                 : "+D"(d), "+S"(source), "+c"(count)
                 :
                 : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
    const uintptr_t d = reinterpret_cast<uintptr_t>(destination);
    const uintptr_t s = reinterpret_cast<uintptr_t>(source);
    if (d <= s || d >= s + count) return memcpy(destination, source, count);
    // The regions overlap with the destination above: copy from the last byte down.
    const uint8_t* from = static_cast<const uint8_t*>(source) + count - 1;
    uint8_t* to = static_cast<uint8_t*>(destination) + count - 1;
    asm volatile("std\n\t"
                 "rep movsb (%%esi), %%es:(%%edi)\n\t"
                 "cld"
                 : "+D"(to), "+S"(from), "+c"(count)
                 :
                 : "memory", "cc");
    return destination;
}

void* memset(void* destination, int value, size_t count) {
    void* d = destination;
    asm volatile("rep stosb %%al, %%es:(%%edi)"
                 : "+D"(d), "+c"(count)
                 : "a"(value)
                 : "memory");
    return destination;
}

int memcmp(const void* a, const void* b, size_t count) {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < count; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

char* strcpy(char* destination, const char* source) {
    return static_cast<char*>(memcpy(destination, source, strlen(source) + 1));
}

int strcmp(const char* a, const char* b) {
    const uint8_t* x = reinterpret_cast<const uint8_t*>(a);
    const uint8_t* y = reinterpret_cast<const uint8_t*>(b);
    while (*x != '\0' && *x == *y) {
        ++x;
        ++y;
    }
    return *x == *y ? 0 : (*x < *y ? -1 : 1);
}
