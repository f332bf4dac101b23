#pragma once
// The Windows change source behind one worker: ReadDirectoryChangesW on the watched folder (the
// whole subtree in one watch, when asked), completed through an I/O completion port, with one read
// outstanding per folder handle. The system reports names relative to the folder, so records are
// the system's own, with their names converted to the ANSI code page (AnsiName.h).
//
// A second watch, on the parent folder's own names, sees the watched folder itself being renamed or
// removed, which the folder's own watch never reports. Renamed, the folder is still the one that was
// set and its changes go on being reported under the name it was set with; deleted, its handle is
// let go (a folder held open cannot disappear on Windows) and the source idles.
//
// An overflow (a read completing with 0 bytes, or with ERROR_NOTIFY_ENUM_DIR) is one overflow
// record for the watched folder; the same watch goes on, since it covers the whole subtree and
// needs no folder listed again to be complete afterwards.
//
// Not thread-safe: the worker makes every call under its own lock, from either thread.

#include "platform/ChangeSource.h"
#include "platform/windows/OwnedHandle.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DirectoryChangeSource : public ChangeSource {
public:
    // Root ends in a backslash. Mask is the FILE_NOTIFY_CHANGE_* mask the filters give. A folder
    // that cannot be watched leaves the source idle; nothing is thrown for file-system failures.
    DirectoryChangeSource(std::string root, bool subTree, std::uint32_t mask, std::uint64_t generation,
                          std::vector<ChangeRecord>& out);
    ~DirectoryChangeSource() override;
    DirectoryChangeSource(const DirectoryChangeSource&) = delete;
    DirectoryChangeSource& operator=(const DirectoryChangeSource&) = delete;

    WaitHandle waitHandle() const override;
    bool watching() const { return static_cast<bool>(m_root); }

    void reconfigure(bool subTree, std::uint32_t mask, std::vector<ChangeRecord>& out) override;
    // Takes one completion from the port: a batch of records, an overflow, or a failed read.
    bool readOnce(std::vector<ChangeRecord>& out) override;
    // Held: a rename's old name that ended a batch; its new name opens the next one, if any.
    bool holdsEvents() const override { return m_pendingMove; }
    bool waitReadable(int timeoutMs) const override;
    // The new name never came: the entry left the watched tree.
    void settleHeld(std::vector<ChangeRecord>& out) override;
    // Lets go of a watched folder that was deleted, once everything it reported has been read.
    bool queueDrained(std::vector<ChangeRecord>& out) override;
    // One watch covers the whole subtree: nothing is left to walk.
    bool setupDone() const override { return true; }
    bool continueSetup(std::vector<ChangeRecord>&, const std::atomic<bool>&) override { return true; }
    std::size_t foldersWatched() const override { return watching() ? 1 : 0; }

    // The size of the read buffer of sources made afterwards, so that tests can make a burst
    // overflow it. 0 restores the normal size.
    static void setBufferSizeForTests(DWORD bytes);

private:
    struct Watch {
        OwnedHandle dir{INVALID_HANDLE_VALUE};
        OVERLAPPED overlapped{};
        std::unique_ptr<DWORD[]> buffer; // DWORD-aligned, as the records must be
        DWORD size = 0;
        BOOL subTree = FALSE;
        DWORD filter = 0;
        bool isParent = false; // the parent's watch, which reports nothing itself
        bool outstanding = false;
        bool retiring = false; // being let go: its last completion is collected, nothing re-armed
    };

    void open();
    std::unique_ptr<Watch> openWatch(const std::wstring& path, bool isParent, BOOL subTree, DWORD filter, DWORD size);
    bool arm(Watch& w);
    void complete(Watch& w, DWORD error, DWORD bytes, std::vector<ChangeRecord>& out);
    void translate(const Watch& w, DWORD bytes, std::vector<ChangeRecord>& out);
    void parentNames(const Watch& w, DWORD bytes);
    void checkRootDeleted();
    bool dequeue(DWORD timeoutMs, std::vector<ChangeRecord>& out);
    void retire(std::unique_ptr<Watch>& w, std::vector<ChangeRecord>& out);
    void report(std::vector<ChangeRecord>& out, ChangeAction action, std::string name) const;

    std::string m_rootPath;
    bool m_subTree;
    std::uint32_t m_mask;
    std::uint64_t m_generation;
    // Declared before the watches, so that a watch still held at destruction closes before the port.
    OwnedHandle m_port{nullptr};
    OwnedHandle m_ready{nullptr}; // set by every completion (the reads' event), reset before each read
    std::unique_ptr<Watch> m_root;
    std::unique_ptr<Watch> m_parent;
    std::wstring m_rootName; // the watched folder's name in its parent, while the parent is watched
    bool m_rootDeleted = false;
    bool m_pendingMove = false;
    std::string m_pendingOld;
};
