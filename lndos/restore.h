// lndos --restore IMAGE: puts an image back as it was before an interrupted run, from its undo
// record, on purpose; lndos --forget RECORD: puts a record aside.
#pragma once

#include <string>

// Returns the exit code: 0 when the image was restored or had nothing to restore, 1 when it
// could not be opened for writing, its record failed a check, or a record waits that cannot be
// applied to it (one line says which). A record of a medium like this one that is not proven
// to be it (a copy, a card in another reader) is applied, when it is the only one.
int restore_image(const std::string& path);

// Moves the record at path aside, to path.forgotten, never over another file, and removes its
// note. Returns the exit code: 0, or 1 when path is no record or cannot be moved (a line says
// why).
int forget_record(const std::string& path);
