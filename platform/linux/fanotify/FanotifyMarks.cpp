/*
 * Reads this process's mount table and returns the mount points strictly beneath a folder, with
 * the table's octal path escapes undone.
 */
#include "platform/linux/fanotify/FanotifyMarks.h"

#include <fstream>
#include <sstream>

namespace {

// mountinfo writes space, tab, newline and backslash in a path as \ooo.
std::string unescape(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only a backslash followed by 0–3 and two more characters is decoded. For example, \040
        // gives 0*64+4*8+0 = 32, a space.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

std::vector<MountBeneath> mountsBeneath(const std::string& root)
{
    std::vector<MountBeneath> mounts;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devices, fsRoot, mountPoint;
        if (!(fields >> id >> parent >> devices >> fsRoot >> mountPoint))
            continue;
        std::string path = unescape(mountPoint);
        // The added slash makes the prefix test match whole components. With root "/data/",
        // "/data/x/" matches but "/database/" does not, and root itself fails the longer-than
        // test.
        if (path != "/")
            path += '/';
        if (path.size() > root.size() && path.compare(0, root.size(), root) == 0) {
            path.pop_back();
            mounts.push_back({std::move(path)});
        }
    }
    return mounts;
}
