#pragma once
// Which file systems a fanotify source marks: the watched folder's own, and (with its subfolders)
// every file system mounted beneath it, except the kernel's pseudo file systems.

#include <string>
#include <vector>

struct MountBeneath {
    // Absolute, as /proc/self/mountinfo gives it (its escapes undone).
    std::string path;
};

// The mount points strictly beneath `root` (which ends in "/"), in the order the mount table lists
// them.
std::vector<MountBeneath> mountsBeneath(const std::string& root);
