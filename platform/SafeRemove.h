#pragma once
// Removal of a newly created entry that a folder watcher reported (platform/linux/SafeRemove.cpp does
// it with openat and unlinkat, platform/windows/SafeRemove.cpp through a handle whose final path is
// checked).

#include <string>

// Removes the entry at `path`, which the watcher of `watchedDir` reported, and reports whether it is
// gone. The program runs beside the programs it watches, so the path is not trusted:
//  - it must lie beneath `watchedDir` (the folder itself is never removed; "." and ".." are refused);
//  - every folder on the way below `watchedDir` is opened without following a symbolic link, so a
//    link swapped in for one of them cannot carry the removal elsewhere;
//  - the last component is unlinked as it is: a symbolic link goes, its target stays;
//  - a folder is never removed.
// On Windows a name is resolved whole and links on the way are followed, so the entry is opened
// without following a reparse point at its end and removed only when the handle's final path is
// the watched folder's own final path followed by the reported name (letter case and short names
// aside): a link or junction anywhere on the way, or a reparse point at the end, leaves both the
// link and its target in place (Wine follows a Unix symbolic link even then; the final path shows
// it). A name holding a character the code page lacks is never opened.
// Any failure leaves everything as it was and returns false; nothing is reported.
bool removeNewEntry(const std::string& watchedDir, const std::string& path);
