// malloc, calloc and free over DOS's memory blocks: AH=48h gives a block of paragraphs, AH=49h
// takes it back. Each block is one allocation, addressed as a flat pointer; its start is a
// paragraph boundary, so a pointer is freed through the segment it was made from.
#include <cstddef>
#include <cstdint>

#include "dos/real/real.h"

extern "C" {
void* memset(void* destination, int value, size_t count);
void* malloc(size_t size);
void* calloc(size_t count, size_t size);
void free(void* block);
}

namespace {

constexpr size_t PARAGRAPH = 16;
constexpr size_t MAX_BLOCK_BYTES = size_t{0xFFFF} * PARAGRAPH;  // the most BX can ask for

}  // namespace

void* malloc(size_t size) {
    if (size > MAX_BLOCK_BYTES) return nullptr;
    Registers r{};
    r.ax = 0x4800;
    r.bx = static_cast<uint16_t>((size + PARAGRAPH - 1) / PARAGRAPH);
    if (r.bx == 0) r.bx = 1;
    r.ds = program_segment();
    r.es = program_segment();
    if (int21(&r)) return nullptr;
    return flat_pointer(static_cast<uint16_t>(r.ax), 0);
}

void* calloc(size_t count, size_t size) {
    if (size != 0 && count > MAX_BLOCK_BYTES / size) return nullptr;
    void* block = malloc(count * size);
    if (block != nullptr) memset(block, 0, count * size);
    return block;
}

void free(void* block) {
    if (block == nullptr) return;
    Registers r{};
    r.ax = 0x4900;
    r.ds = program_segment();
    r.es = far_pointer(block).segment;
    int21(&r);
}
