#pragma once
// The few folders whose events are looked at with names of their own, by watch: entries that a scan
// reported before their own creation events arrive, subfolders that events brought in and that are
// not watched yet, the source's own listings (which the kernel reports as accesses), and subfolders
// that could not be watched. Most folders have none; a folder's marks go once they are empty.

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/types.h>

class FolderMarks {
public:
    // A folder the events brought into the tree (made there or moved in) that is not watched yet.
    // Once watched, everything it holds is reported: none of it was in the tree before.
    struct PendingFolder {
        bool announced = true; // its own addition has been reported already
    };
    struct Marks {
        // Entries reported by a scan or a listing (with their inodes) whose own creation or
        // arrival events may still be queued.
        std::unordered_map<std::string, ino_t> scanned;
        std::unordered_map<std::string, PendingFolder> pending;
        // Subfolders listed by this source: the kernel reports our own reads as accesses.
        std::unordered_set<std::string> ownReads;
        // Subfolders that could not be watched, reported once.
        std::unordered_set<std::string> refused;
        bool empty() const { return scanned.empty() && pending.empty() && ownReads.empty() && refused.empty(); }
    };

    Marks& of(int wd) { return m_marks[wd]; }
    Marks* find(int wd)
    {
        auto it = m_marks.find(wd);
        return it == m_marks.end() ? nullptr : &it->second;
    }
    // Whether a scan reported the entry; the mark is used up.
    bool takeScanned(int wd, const std::string& name)
    {
        Marks* m = find(wd);
        return m && m->scanned.erase(name) > 0;
    }
    std::optional<PendingFolder> takePending(int wd, const std::string& name);
    // The folders with subfolders still pending.
    std::vector<int> withPending() const;
    // The kernel queue was found empty: every event older than the scans and listings has been
    // read, so their marks have done their work.
    void queueEmptied();
    void forget(int wd) { m_marks.erase(wd); }
    void clear() { m_marks.clear(); }

private:
    std::unordered_map<int, Marks> m_marks;
};
