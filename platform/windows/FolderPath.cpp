#include "platform/FolderPath.h"

#include <windows.h>

namespace {

bool leadByte(char c)
{
    return IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(c)) != 0;
}

char asciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

char pathSeparator()
{
    return '\\';
}

const char* defaultWatchedDir()
{
    return "C:\\";
}

std::string folderPrefix(const std::string& dir)
{
    // Walked from the start: only there is it known which bytes begin a character.
    bool endsInSeparator = false;
    for (std::size_t i = 0; i < dir.size();) {
        if (leadByte(dir[i]) && i + 1 < dir.size()) {
            endsInSeparator = false;
            i += 2;
        } else {
            endsInSeparator = dir[i] == '\\';
            i += 1;
        }
    }
    return endsInSeparator ? dir : dir + '\\';
}

bool sameFolderSetting(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size();) {
        if (leadByte(a[i]) && i + 1 < a.size()) {
            // A double-byte character matches only itself: its trail byte may look like a letter.
            if (a[i] != b[i] || a[i + 1] != b[i + 1])
                return false;
            i += 2;
        } else {
            if (asciiUpper(a[i]) != asciiUpper(b[i]))
                return false;
            i += 1;
        }
    }
    return true;
}
