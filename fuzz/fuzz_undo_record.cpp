// The undo record's parser on any bytes: it refuses them with a reason or reads a record that
// encodes back to exactly those bytes, and never reads outside them.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "dos/host/disk/undo_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UndoRecord record;
    if (decode_undo_record(data, size, &record) != nullptr) return 0;
    const std::vector<uint8_t> again = encode_undo_record(record);
    if (again != std::vector<uint8_t>(data, data + size)) {
        std::fprintf(stderr, "a record read from bytes encodes to other bytes\n");
        std::abort();
    }
    for (const UndoEntry& e : record.entries)
        if (e.old_bytes.empty() || e.old_bytes.size() > (1u << 20)) std::abort();
    return 0;
}
