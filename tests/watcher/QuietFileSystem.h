#pragma once
// fanotify's marks see a whole file system, and with it every other process's changes there: a
// suite that counts a source's events (where a read plan splits them) runs its folders on a file
// system of its own, a tmpfs mounted in a mount namespace of this process alone, which its child
// processes share and which ends with it. Linux, as root, before any thread is started.

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace wt {

class QuietFileSystem {
public:
    // Empty where it cannot be had (not root, or threads running): the shared one is used then.
    static const std::string& path()
    {
        static QuietFileSystem fs;
        return fs.m_path;
    }

private:
    QuietFileSystem()
    {
        if (::geteuid() != 0)
            return;
        std::string at = "/tmp/quiverel-quiet-XXXXXX";
        if (!::mkdtemp(at.data()))
            return;
        // Private first: the mount must not reach the namespace it came from.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", at.c_str(), "tmpfs", 0, "mode=0755") != 0) {
            ::rmdir(at.c_str());
            return;
        }
        m_path = at;
    }
    ~QuietFileSystem()
    {
        // The folder itself is on the shared file system, under the mount only here.
        if (!m_path.empty() && ::umount2(m_path.c_str(), MNT_DETACH) == 0)
            ::rmdir(m_path.c_str());
    }

    std::string m_path;
};

} // namespace wt
