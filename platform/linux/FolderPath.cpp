#include "platform/FolderPath.h"

char PathSeparator()
{
    return '/';
}

const char* DefaultWatchedDir()
{
    return "/";
}

std::string FolderPrefix(const std::string& dir)
{
    if (dir.empty())
        return "/";
    if (dir.back() == '/')
        return dir;
    return dir + '/';
}

bool SameFolderSetting(const std::string& a, const std::string& b)
{
    // "/tmp/A" and "/tmp/a" are two folders here.
    return a == b;
}
