/*
 * Returns the working folder (empty when getcwd fails other than for lack of room) and joins names
 * onto it, using "." when it is unknown.
 */
#include "platform/CurrentDirectory.h"

#include <cerrno>
#include <vector>

#include <unistd.h>

std::string currentDirectory()
{
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE)
            return {};
        // ERANGE means the path did not fit: 4096 bytes become 8192, then 16384, until it does.
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

std::string inCurrentDirectory(const std::string& name)
{
    const std::string folder = currentDirectory();
    return (folder.empty() ? std::string(".") : folder) + '/' + name;
}
