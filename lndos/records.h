// lndos --records: the undo records that wait, for a person.
#pragma once

// Lists on the standard output every record in the state folder, and every record beside an
// image that is noted there, each with the medium it was written for and its state. Returns the
// exit code: 0, or 1 when there is no state folder to look in (a line says why).
int list_records();
