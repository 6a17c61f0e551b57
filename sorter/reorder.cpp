// Reordering one directory image: collection of the movable entries, their sort by keys, and
// their placement with their long-name groups into the lowest free slots.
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

namespace {

// An entry of the move list beside the first 16 bytes of its sort key, read as two big-endian
// words so that comparing them as numbers is comparing those bytes. Most keys end within them;
// where two keys agree in them, the order itself decides.
struct KeyedEntry {
    uint64_t high;
    uint64_t low;
    const uint8_t* entry;
};

uint64_t big_endian_word(const uint8_t* bytes) {
    uint64_t word = 0;
    for (size_t b = 0; b < 8; ++b) word = (word << 8) | bytes[b];
    return word;
}

}  // namespace

void sort_entries(MoveList moves, uint16_t count, SortOrder order) {
    // Keys made once give the order's own result at a fraction of its cost per comparison, which
    // thousands of names that share their first characters would otherwise pay many times over.
    // Without the memory for them the order itself sorts, to the same result.
    auto* keyed = static_cast<KeyedEntry*>(std::malloc(size_t{count} * sizeof(KeyedEntry)));
    if (keyed == nullptr) {
        std::sort(moves, moves + count, [order](const uint8_t* a, const uint8_t* b) { return order(a, b) < 0; });
        return;
    }
    for (uint16_t k = 0; k < count; ++k) {
        uint8_t key[SORT_KEY_BYTES];
        sort_key(moves[k], order, key);
        keyed[k] = {big_endian_word(key), big_endian_word(key + 8), moves[k]};
    }
    std::sort(keyed, keyed + count, [order](const KeyedEntry& a, const KeyedEntry& b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        return order(a.entry, b.entry) < 0;
    });
    for (uint16_t k = 0; k < count; ++k) moves[k] = keyed[k].entry;
    std::free(keyed);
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
        // Long-name entries of no group stay where they are. An entry without a long name that
        // lands right behind a whole run of them carrying its checksum would take them for its
        // name: a name it never had, which no check could tell from its own.
        const auto placed = static_cast<uint16_t>(lowest + g - 1);
        if (group_size(target->slots, placed) != g) return -1;
        lowest += g;
    }
    return 0;
}
