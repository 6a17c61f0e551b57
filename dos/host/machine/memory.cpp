// The run's memory, as a DOS would own it: the C library's heap taken once at the machine's
// start, its blocks backed by huge pages where the kernel gives them, never given back before
// the run ends.
//
// A directory of 65,472 slots is 2 MiB, and a sorting run holds three blocks of that size (its
// two loads of the directory, the disk layer's held copy of its writes) and its sort keys, a
// third of one. Each of them mapped on its own, as the C library maps a large block, costs a
// fault for every 4 KiB page it touches, some 2,000 a run, and its unmapping at free more again;
// in one heap that stays, on 2 MiB pages, they cost a fault for every 2 MiB. The tools' memory
// stays the C library's malloc and free, as on a real DOS, where those are DOS's own memory
// services: nothing of this reaches dos/dos.h or the tools.
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "dos/host/machine/machine.h"

namespace {

constexpr uintptr_t HUGE_PAGE = 2 * 1024 * 1024;
// The heap taken at the start: room for the largest run's blocks, which costs nothing until
// they are touched. The C library takes no block larger than its mmap threshold from the heap.
constexpr size_t RUN_HEAP_BYTES = 24 * 1024 * 1024;
constexpr int LARGEST_HEAP_BLOCK = 32 * 1024 * 1024;
// Room for the chunk header of the block that comes after the padding.
constexpr uintptr_t HEADER_ROOM = 64;

// Volatile, so that the compiler keeps the block it holds: nothing ever reads it.
void* volatile padding = nullptr;

uintptr_t align_up(uintptr_t v) { return (v + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1); }
uintptr_t align_down(uintptr_t v) { return v & ~(HUGE_PAGE - 1); }

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

}  // namespace

void take_run_memory() {
    static bool taken = false;
    if (taken || sanitized()) return;
    taken = true;
#ifdef __GLIBC__
    // Every block from the heap, and the heap never shrunk: a free makes room for the next
    // block instead of unmapping pages that the next one would fault in again.
    if (mallopt(M_MMAP_THRESHOLD, LARGEST_HEAP_BLOCK) == 0) return;
    mallopt(M_TRIM_THRESHOLD, INT32_MAX);
    // The heap grown once to its size, and its 2 MiB-aligned part advised for huge pages.
    void* heap = std::malloc(RUN_HEAP_BYTES);
    if (heap == nullptr) return;
    const auto start = reinterpret_cast<uintptr_t>(heap);
    const uintptr_t first = align_up(start + HEADER_ROOM), last = align_down(start + RUN_HEAP_BYTES);
    std::free(heap);
    if (last <= first || madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) != 0) return;
    // The heap up to the first huge page held by a block that stays, so that the run's blocks
    // start on huge pages, not on the small ones in front of them. Its pages are never touched.
    padding = std::malloc(first - start - HEADER_ROOM);
#endif
}
