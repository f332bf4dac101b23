#include "platform/CurrentDirectory.h"

#include <windows.h>

#include <vector>

std::string currentDirectory()
{
    // GetCurrentDirectoryA: the ANSI code page's bytes, as every 8-bit string of the program; no
    // trailing backslash except at the root of a drive ("C:\").
    std::vector<char> buf(MAX_PATH + 1);
    for (;;) {
        const DWORD n = GetCurrentDirectoryA(DWORD(buf.size()), buf.data());
        if (n == 0)
            return {};
        if (n < buf.size())
            return std::string(buf.data(), n);
        buf.resize(n + 1);
    }
}

std::string inCurrentDirectory(const std::string& name)
{
    const std::string folder = currentDirectory();
    return (folder.empty() ? std::string(".") : folder) + '\\' + name;
}
