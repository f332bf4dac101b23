#pragma once
// How this system spells and compares the watched folder's path: the separator, the folder a new
// watcher points at, the form a path takes before entry names are appended to it, and when two
// spellings name the same folder. platform/linux/FolderPath.cpp and platform/windows/FolderPath.cpp
// give the two systems' rules.

#include <string>

// The separator of path components ('/' or '\\').
char pathSeparator();

// The folder a new watcher points at ("/" or "C:\").
const char* defaultWatchedDir();

// `dir` with the separator appended unless it ends in one already; an empty `dir` is the separator
// alone. On Windows the trail byte of a double-byte character of the ANSI code page is no separator.
std::string folderPrefix(const std::string& dir);

// Whether two spellings of a folder are one setting: the same bytes on Linux, where names are
// case-sensitive; on Windows also when they differ only in the case of ASCII letters (a trail byte
// of a double-byte character is part of its character, never a letter).
bool sameFolderSetting(const std::string& a, const std::string& b);
