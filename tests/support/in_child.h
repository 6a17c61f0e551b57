// Runs host DOS work inside the test program, in a forked child, so that a test can call the
// tools' library directly on an image while the host DOS's state, its locks and an exit through
// DOS stay in the child.
#pragma once

#include <functional>
#include <string>

namespace run {

// Runs work in a forked child of the test program, with the host DOS started on drives and
// version (empty: the default) and DOS's own console, and returns the text work produced; a child that dies or exits
// through the host DOS gives "child failed: ...". Work that writes calls host_dos_finish() before
// it returns, for the sectors to reach the image. With as_unprivileged_user a child running as
// root first gives root up, and CANNOT_DROP_ROOT is returned if it cannot.
inline const std::string CANNOT_DROP_ROOT = "cannot give up root";
std::string in_child(const std::string& drives, const std::string& version,
                     const std::function<std::string()>& work, bool as_unprivileged_user = false);

}  // namespace run
