/*
 * Linux path rules: '/' separates, "/" is watched by default, prefixes end in '/' ("/tmp" gives
 * "/tmp/"), and settings compare case-sensitively.
 */
#include "platform/FolderPath.h"

char pathSeparator()
{
    return '/';
}

const char* defaultWatchedDir()
{
    return "/";
}

std::string folderPrefix(const std::string& dir)
{
    if (dir.empty())
        return "/";
    if (dir.back() == '/')
        return dir;
    return dir + '/';
}

bool sameFolderSetting(const std::string& a, const std::string& b)
{
    // "/tmp/A" and "/tmp/a" are two folders here.
    return a == b;
}
