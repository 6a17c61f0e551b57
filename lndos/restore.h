// lndos --restore IMAGE: puts an image back as it was before an interrupted run, from its undo
// record, on purpose.
#pragma once

#include <string>

// Returns the exit code: 0 when the image was restored or had nothing to restore, 1 when it
// could not be opened for writing or its record failed a check (one line says which).
int restore_image(const std::string& path);
