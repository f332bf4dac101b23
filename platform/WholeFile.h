#pragma once
// Reading and replacing a small file as a whole, for the settings store (settings/IniFile.cpp):
// platform/linux/WholeFile.cpp with POSIX calls, platform/windows/WholeFile.cpp with Win32's. Names
// are the program's 8-bit strings (the locale's bytes, the ANSI code page on Windows).

#include <string>
#include <string_view>

// The line end of a text file that the system's own tools write: "\r\n" on Windows (as its profile
// functions write the settings file there), "\n" on Linux.
std::string_view textLineEnd();

enum class WholeRead {
    Read,    // `content` holds the file's bytes
    Missing, // no file of that name (nothing there, a folder on the way missing, or a folder of
             // that name, which is no file either): nothing to say
    Failed   // something is there but could not be read as a regular file; `reason` says why
};

WholeRead readWholeFile(const std::string& path, std::string& content, std::string& reason);

// Replaces the file at `path` (or, when `path` is a symbolic link, the file it leads to) with
// `content` in one step: the new bytes go into a file of their own beside it, reach the disk, and
// then take the old file's place, so that a failure at any point leaves the old file whole. An
// existing file that is not a regular one, or that the user may not or should not write (read-only),
// is refused. Returns false on any failure.
bool replaceWholeFile(const std::string& path, std::string_view content);
