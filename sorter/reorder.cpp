#include "sorter/reorder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

bool is_free(const uint8_t* slot) { return slot[DIR_NAME] == SLOT_DELETED; }

uint16_t slot_index(const DirImage& image, const uint8_t* slot) {
    return static_cast<uint16_t>(static_cast<size_t>(slot - image.slots) / SLOT_BYTES);
}

}  // namespace

MoveList allocate_move_list(uint16_t slot_count) {
    return static_cast<MoveList>(std::calloc(size_t{slot_count} + 1, sizeof(const uint8_t*)));
}

void free_move_list(MoveList moves) { std::free(moves); }

bool is_movable(const uint8_t* slot) {
    if (slot[DIR_NAME] == SLOT_DELETED || slot[DIR_NAME] == SLOT_DOT) return false;
    return (slot[DIR_ATTRIBUTES] & (ATTR_VOLUME_LABEL | ATTR_SYSTEM | ATTR_HIDDEN)) == 0;
}

uint16_t group_size(const uint8_t* slots, uint16_t s) {
    return static_cast<uint16_t>(1 + long_name_count(slots, s));
}

uint16_t collect_entries(const DirImage& source, DirImage* target, MoveList moves) {
    uint16_t count = 0;
    for (uint16_t i = 0; i < source.slot_count; ++i) {
        const uint8_t* slot = slot_at(source.slots, i);
        if (slot[DIR_NAME] == SLOT_END) break;
        if (!is_movable(slot)) continue;
        moves[count++] = slot;
        const uint16_t g = group_size(source.slots, i);
        for (uint16_t m = 0; m < g; ++m)
            slot_at(target->slots, static_cast<uint16_t>(i - m))[DIR_NAME] = SLOT_DELETED;
    }
    moves[count] = nullptr;
    return count;
}

void sort_entries(MoveList moves, uint16_t count, SortOrder order) {
    std::sort(moves, moves + count,
              [order](const uint8_t* a, const uint8_t* b) { return order(a, b) < 0; });
}

int place_entries(const DirImage& source, DirImage* target, const uint8_t* const* moves) {
    // Placing only ever fills free slots, so the lowest free slot never moves back: one cursor
    // that goes forward finds it for every group without starting again from slot 0.
    uint32_t lowest = 0;
    for (const uint8_t* const* move = moves; *move != nullptr; ++move) {
        const uint16_t i = slot_index(source, *move);
        const uint16_t g = group_size(source.slots, i);
        while (lowest < target->slot_count &&
               !is_free(slot_at(target->slots, static_cast<uint16_t>(lowest))))
            ++lowest;
        if (lowest + g > target->slot_count) return -1;
        for (uint32_t m = 0; m < g; ++m) {
            if (!is_free(slot_at(target->slots, static_cast<uint16_t>(lowest + m)))) return -1;
        }
        std::memcpy(slot_at(target->slots, static_cast<uint16_t>(lowest)),
                    slot_at(source.slots, static_cast<uint16_t>(i - g + 1)), size_t{g} * SLOT_BYTES);
        lowest += g;
    }
    return 0;
}
