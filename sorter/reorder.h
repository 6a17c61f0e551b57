// Reordering one directory image: the entries that may move are collected from the source
// image and freed in the target image, sorted, and placed back with their long-name groups into
// the lowest free slots of the target image.
#pragma once

#include <cstdint>

#include "sorter/sort_order.h"
#include "volume/reader.h"

// The move list holds pointers into the source image, one per movable short entry in the order
// of collection, then a null pointer: slot count + 1 entries in one block. An entry's slot index
// is its distance from the image's first slot, so nothing is kept beside the pointer.
using MoveList = const uint8_t**;

// Allocates a move list with room for every slot of a directory and the null pointer after the
// last; null when there is no memory. Freed with free_move_list.
MoveList allocate_move_list(uint16_t slot_count);
void free_move_list(MoveList moves);

// True for a short entry that moves: not deleted, not "." or "..", no volume label or long-name
// entry, neither system nor hidden. Directories and read-only files move.
bool is_movable(const uint8_t* slot);

// The slots of the long-name group of the short entry in slot s: the entry itself and the
// long-name entries in front of it that the shared long-name walk accepts, 1 to 64.
uint16_t group_size(const uint8_t* slots, uint16_t s);

// Visits the source slots up to the end of the directory, appends every movable entry to moves
// (null after the last) and marks its whole group free (0xE5) in the target image, which holds
// the same bytes as the source. Returns the number of entries collected.
uint16_t collect_entries(const DirImage& source, DirImage* target, MoveList moves);

// Puts the count collected entries into the order, compare_by_name or compare_by_extension, by
// their sort keys, in time linear in count; entries that compare equal keep the order of
// collection. Without the memory for the keys (29 bytes and 4 an entry) it sorts by the order
// itself, sort_entries_by_order, to the same result.
void sort_entries(MoveList moves, uint16_t count, SortOrder order);

// The same result by the order's comparison, equal entries by their address: the earlier slot
// first, which is the order of collection.
void sort_entries_by_order(MoveList moves, uint16_t count, SortOrder order);

// Copies each group of the sorted list, in list order, into the target image as one block that
// starts at the lowest free slot. Returns 0, or -1 when the block would run into a slot that is
// not free or past the image (a hidden or system entry, or a long-name entry that belongs to no
// moving entry, in the way), or when an entry without a long name would land behind long-name
// entries of no group that then made one of it; the target image is then partly placed and must
// not be stored.
int place_entries(const DirImage& source, DirImage* target, const uint8_t* const* moves);
