// Calls for check_formats.py --planted: it must report each line marked caught, and no other.
// Never compiled.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

void print_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line(int level, const char* format, va_list args);

void planted(unsigned n, int d, long l, const char* s, const char* chosen, va_list args) {
    print_out("%s %u %%\n", s, n);
    print_out("%10u file(s)%15s bytes\n", n, s);
    std::snprintf(nullptr, 0, "%" PRIu32, n);
    print_out("%d files\n", d);  // caught
    print_out("%ld bytes\n", l);  // caught
    print_out("%05u\n", n);  // caught
    print_out("%-8s|\n", s);  // caught
    print_out("%x\n", n);  // caught
    std::snprintf(nullptr, 0, "%" PRIu64, n);  // caught
    print_out(chosen, n);  // caught
    log_line(1, "%c", args);  // caught
    print_out("%s"  // caught
              "%lu\n",
              s, l);
}

void forwards(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
}
