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
    // Collection writes every entry it uses, the null after the last included.
    return static_cast<MoveList>(std::malloc((size_t{slot_count} + 1) * sizeof(const uint8_t*)));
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

constexpr size_t BYTE_VALUES = 256;

// The sort's memory, one block: the entries' keys by key position (byte d of entry k's key at
// d × count + k), so that a pass over one position reads count bytes side by side, and two lists
// of entry numbers that the passes deal back and forth.
struct KeyColumns {
    uint8_t* bytes;
    uint16_t* from;
    uint16_t* to;
};
static_assert(SORT_KEY_BYTES >= sizeof(const uint8_t*), "the key bytes hold a pointer per entry");

bool take_columns(uint16_t count, KeyColumns* c) {
    // The entry numbers after the key bytes, which are rounded up to a pointer's alignment: the
    // block starts aligned, for the pointers the key bytes hold at the end.
    constexpr size_t ALIGN = alignof(const uint8_t*);
    const size_t key_bytes = (SORT_KEY_BYTES * size_t{count} + ALIGN - 1) / ALIGN * ALIGN;
    auto* block = static_cast<uint8_t*>(std::malloc(key_bytes + 2 * sizeof(uint16_t) * count));
    if (block == nullptr) return false;
    c->bytes = block;
    c->from = reinterpret_cast<uint16_t*>(block + key_bytes);
    c->to = c->from + count;
    return true;
}

// Writes every entry's key into its column bytes and marks in varies each key position where
// some key has another byte than the first key.
void write_keys(const uint8_t* const* moves, uint16_t count, SortOrder order, KeyColumns* c,
                bool varies[SORT_KEY_BYTES]) {
    uint8_t first[SORT_KEY_BYTES];
    sort_key(moves[0], order, first);
    uint8_t differ[SORT_KEY_BYTES] = {};
    for (uint16_t k = 0; k < count; ++k) {
        uint8_t key[SORT_KEY_BYTES];
        sort_key(moves[k], order, key);
        for (size_t d = 0; d < SORT_KEY_BYTES; ++d) {
            c->bytes[d * count + k] = key[d];
            differ[d] |= key[d] ^ first[d];
        }
        c->from[k] = k;
    }
    for (size_t d = 0; d < SORT_KEY_BYTES; ++d) varies[d] = differ[d] != 0;
}

// One stable pass: the entry numbers of from dealt into to by their byte at one key position,
// those with the same byte in the order they had.
void deal(const uint8_t* column, const uint16_t* from, uint16_t* to, uint16_t count) {
    uint32_t next[BYTE_VALUES] = {};
    for (uint16_t k = 0; k < count; ++k) ++next[column[k]];
    uint32_t at = 0;
    for (size_t v = 0; v < BYTE_VALUES; ++v) {
        const uint32_t n = next[v];
        next[v] = at;
        at += n;
    }
    for (uint16_t k = 0; k < count; ++k) to[next[column[from[k]]]++] = from[k];
}

}  // namespace

void sort_entries(MoveList moves, uint16_t count, SortOrder order) {
    // Keys of one width, sorted a byte position at a time from the last to the first, each pass
    // stable: linear in the entries, the key bytes compared by no one, and entries with equal keys
    // (which the order finds equal) left in the order of collection. The positions where every
    // key has the same byte, most of them in a directory of names that share their first
    // characters and their blank padding, are passed over.
    if (count < 2) return;
    KeyColumns c;
    if (!take_columns(count, &c)) {
        sort_entries_by_order(moves, count, order);
        return;
    }
    bool varies[SORT_KEY_BYTES];
    write_keys(moves, count, order, &c, varies);
    for (size_t d = SORT_KEY_BYTES; d-- > 0;) {
        if (!varies[d]) continue;
        deal(c.bytes + d * count, c.from, c.to, count);
        std::swap(c.from, c.to);
    }
    // The move list is rewritten from a copy of its pointers, kept in the key bytes, which every
    // pass is done with.
    auto* entries = reinterpret_cast<const uint8_t**>(c.bytes);
    std::memcpy(entries, moves, size_t{count} * sizeof *moves);
    for (uint16_t k = 0; k < count; ++k) moves[k] = entries[c.from[k]];
    std::free(c.bytes);
}

void sort_entries_by_order(MoveList moves, uint16_t count, SortOrder order) {
    // The list is collected in slot order, so the lower address is the earlier entry: equal
    // entries stand as the key sort leaves them.
    std::sort(moves, moves + count, [order](const uint8_t* a, const uint8_t* b) {
        const int by_order = order(a, b);
        return by_order != 0 ? by_order < 0 : a < b;
    });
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
