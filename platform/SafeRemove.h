#pragma once
// Removal of a newly created entry that a folder watcher reported (platform/linux/SafeRemove.cpp does
// it with openat and unlinkat).

#include <string>

// Removes the entry at `path`, which the watcher of `watchedDir` reported, and reports whether it is
// gone. The program runs beside the programs it watches, so the path is not trusted:
//  - it must lie beneath `watchedDir` (the folder itself is never removed; "." and ".." are refused);
//  - every folder on the way below `watchedDir` is opened without following a symbolic link, so a
//    link swapped in for one of them cannot carry the removal elsewhere;
//  - the last component is unlinked as it is: a symbolic link goes, its target stays;
//  - a folder is never removed.
// Any failure leaves everything as it was and returns false; nothing is reported.
bool RemoveNewEntry(const std::string& watchedDir, const std::string& path);
