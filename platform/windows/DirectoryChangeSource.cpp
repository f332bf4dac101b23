#include "platform/windows/DirectoryChangeSource.h"

#include "platform/Diagnostics.h"
#include "platform/windows/AnsiName.h"
#include "platform/windows/Win32Error.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <set>
#include <utility>

namespace {

// The filters the system knows; the rest of the mask is ignored.
constexpr std::uint32_t KnownFilters = 0x17F;
// Large enough that a burst of a few hundred changes arrives in one completion. Network shares
// refuse more than 64 KB (ERROR_INVALID_PARAMETER); some refuse that too, and get less.
constexpr DWORD BufferSize = 64 * 1024;
constexpr DWORD SmallestBuffer = 4 * 1024;
// The parent's watch sees only its direct folder names; little arrives there.
constexpr DWORD ParentBufferSize = 4 * 1024;
// How long letting go of a watch waits for the system to return its cancelled read.
constexpr DWORD CancelWaitMs = 10000;
// How long the new-name half of a rename that ended a batch may take to come (the worker holds its
// lock meanwhile, so a re-configure may wait that long in this rare case).
constexpr DWORD PartnerWaitMs = 50;
std::atomic<DWORD> g_bufferSize{0};

// Wine's loader exports this; Windows has no such function.
bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Wine watches a subtree only in the folders its server has had open since the watch began (folders
// made later are added as they come), so each existing subfolder is opened once; Windows watches the
// whole subtree by itself. Links are not followed, and a folder seen before is not walked again.
void introduceSubfolders(const std::wstring& root)
{
    std::set<std::pair<DWORD, std::uint64_t>> seen;
    std::vector<std::wstring> stack{root};
    while (!stack.empty()) {
        std::wstring dir = std::move(stack.back());
        stack.pop_back();
        bool known = false;
        {
            const OwnedHandle h(CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            if (!h.valid())
                continue;
            BY_HANDLE_FILE_INFORMATION info{};
            known = GetFileInformationByHandle(h.get(), &info) &&
                !seen.insert(
                         {info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow})
                     .second;
        }
        if (known)
            continue;
        if (dir.back() != L'\\')
            dir += L'\\';
        WIN32_FIND_DATAW data;
        const HANDLE find =
            FindFirstFileExW((dir + L'*').c_str(), FindExInfoBasic, &data, FindExSearchLimitToDirectories, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE)
            continue;
        do {
            const std::wstring name = data.cFileName;
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && name != L"." && name != L"..")
                stack.push_back(dir + name);
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
}

bool sameName(const std::wstring& a, const wchar_t* b, int length)
{
    // The file system's own comparison: ignoring case, character by character.
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b, length, TRUE) == CSTR_EQUAL;
}

} // namespace

void DirectoryChangeSource::setBufferSizeForTests(DWORD bytes)
{
    g_bufferSize.store(bytes);
}

DirectoryChangeSource::DirectoryChangeSource(std::string root, bool subTree, std::uint32_t mask,
                                             std::uint64_t generation, std::vector<ChangeRecord>& out)
    : m_rootPath(std::move(root))
    , m_subTree(subTree)
    , m_mask(mask & KnownFilters)
    , m_generation(generation)
{
    (void)out; // what watching finds at once is said on stderr; no record stands for it
    open();
}

DirectoryChangeSource::~DirectoryChangeSource()
{
    std::vector<ChangeRecord> ignored;
    retire(m_root, ignored);
    retire(m_parent, ignored);
}

WaitHandle DirectoryChangeSource::waitHandle() const
{
    if (!m_root)
        return {};
    return {reinterpret_cast<std::intptr_t>(m_ready.get())};
}

void DirectoryChangeSource::report(std::vector<ChangeRecord>& out, ChangeAction action, std::string name) const
{
    out.push_back(ChangeRecord{action, m_generation, std::move(name)});
}

std::unique_ptr<DirectoryChangeSource::Watch> DirectoryChangeSource::openWatch(const std::wstring& path, bool isParent,
                                                                               BOOL subTree, DWORD filter, DWORD size)
{
    // Listing rights are all a watch needs; sharing everything keeps the folder free to be renamed
    // or deleted by others.
    auto w = std::make_unique<Watch>();
    w->dir.reset(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!w->dir.valid())
        return nullptr;
    w->isParent = isParent;
    w->subTree = subTree;
    w->filter = filter;
    w->size = size;
    w->buffer.reset(new DWORD[size / sizeof(DWORD)]);
    w->overlapped.hEvent = m_ready.get();
    // The watch's address is its completion key.
    if (!CreateIoCompletionPort(w->dir.get(), m_port.get(), reinterpret_cast<ULONG_PTR>(w.get()), 0))
        return nullptr;
    return w;
}

bool DirectoryChangeSource::arm(Watch& w)
{
    for (;;) {
        w.overlapped.Internal = 0;
        w.overlapped.InternalHigh = 0;
        if (ReadDirectoryChangesW(w.dir.get(), w.buffer.get(), w.size, w.subTree, w.filter, nullptr, &w.overlapped,
                                  nullptr)) {
            w.outstanding = true;
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_INVALID_PARAMETER || w.size <= SmallestBuffer) {
            SetLastError(error);
            return false;
        }
        // A network share that takes less.
        w.size /= 2;
        w.buffer.reset(new DWORD[w.size / sizeof(DWORD)]);
    }
}

void DirectoryChangeSource::open()
{
    // No filter, nothing to ask the system for.
    if (m_mask == 0)
        return;
    std::wstring path;
    if (!wideFromAnsi(m_rootPath, path)) {
        diagnose("cannot watch " + m_rootPath + ": the name is not text of this system's code page");
        return;
    }
    if (!m_port.valid()) {
        m_port.reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
        // Manual reset: it stays set until readOnce has looked at the port.
        m_ready.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!m_port.valid() || !m_ready.valid()) {
            diagnose("cannot watch " + m_rootPath + ": " + win32ErrorText(GetLastError()));
            return;
        }
    }
    const DWORD size = g_bufferSize.load() ? g_bufferSize.load() : BufferSize;
    m_root = openWatch(path, false, m_subTree ? TRUE : FALSE, m_mask, size);
    if (!m_root || !arm(*m_root)) {
        diagnose("cannot watch " + m_rootPath + ": " + win32ErrorText(GetLastError()));
        std::vector<ChangeRecord> ignored;
        retire(m_root, ignored);
        return;
    }
    m_rootDeleted = false;
    if (m_subTree && underWine())
        introduceSubfolders(path);

    // The parent's folder names, to see the watched folder itself go. A drive's root has none.
    wchar_t full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
    if (n == 0 || n >= std::size(full))
        return;
    std::wstring parent(full, n);
    while (!parent.empty() && (parent.back() == L'\\' || parent.back() == L'/'))
        parent.pop_back();
    const std::size_t cut = parent.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut + 1 >= parent.size())
        return;
    m_rootName = parent.substr(cut + 1);
    parent.resize(cut + 1);
    m_parent = openWatch(parent, true, FALSE, FILE_NOTIFY_CHANGE_DIR_NAME, ParentBufferSize);
    if (m_parent && !arm(*m_parent)) {
        std::vector<ChangeRecord> ignored;
        retire(m_parent, ignored);
    }
}

void DirectoryChangeSource::reconfigure(bool subTree, std::uint32_t mask, std::vector<ChangeRecord>& out)
{
    mask &= KnownFilters;
    if (subTree == m_subTree && mask == m_mask && (m_root || mask == 0))
        return;
    m_subTree = subTree;
    m_mask = mask;
    // A handle keeps the options of its first read, so new options need a new handle. What the old
    // one still held is reported first. (Wine stops a folder's watches when any handle on it closes,
    // so the old handle goes before the new one is made.)
    std::unique_ptr<Watch> oldRoot = std::move(m_root);
    std::unique_ptr<Watch> oldParent = std::move(m_parent);
    retire(oldRoot, out);
    retire(oldParent, out);
    open();
    // Whatever the old watches' last completions did to the event, the port is looked at again.
    if (m_ready.valid())
        SetEvent(m_ready.get());
}

bool DirectoryChangeSource::dequeue(DWORD timeoutMs, std::vector<ChangeRecord>& out)
{
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    const BOOL ok = GetQueuedCompletionStatus(m_port.get(), &bytes, &key, &overlapped, timeoutMs);
    if (!overlapped)
        return false; // nothing came (or the port failed, which the next wait shows)
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    Watch& w = *reinterpret_cast<Watch*>(key);
    w.outstanding = false;
    complete(w, error, bytes, out);
    return true;
}

bool DirectoryChangeSource::readOnce(std::vector<ChangeRecord>& out)
{
    if (!m_port.valid())
        return false;
    // Reset before looking: a completion after the look sets it again.
    ResetEvent(m_ready.get());
    return dequeue(0, out);
}

bool DirectoryChangeSource::waitReadable(int timeoutMs) const
{
    // The system reports both halves of a rename together, so the new name of an old name that ended
    // a batch is already on its way: it is given the time of a completion under load (Wine's take
    // milliseconds), not the bare moment the caller asks for.
    const DWORD wait =
        m_pendingMove ? std::max<DWORD>(static_cast<DWORD>(timeoutMs), PartnerWaitMs) : static_cast<DWORD>(timeoutMs);
    return m_ready.valid() && WaitForSingleObject(m_ready.get(), wait) == WAIT_OBJECT_0;
}

void DirectoryChangeSource::complete(Watch& w, DWORD error, DWORD bytes, std::vector<ChangeRecord>& out)
{
    const bool isRoot = !w.isParent;
    // Cancelled by us; an empty completion of a read being let go says nothing either.
    if (error == ERROR_OPERATION_ABORTED || (w.retiring && error == ERROR_SUCCESS && bytes == 0))
        return;
    if (error == ERROR_NOTIFY_ENUM_DIR || (error == ERROR_SUCCESS && bytes == 0)) {
        // The system dropped what did not fit.
        if (isRoot)
            report(out, caOverflow, std::string());
        else
            checkRootDeleted();
    } else if (error != ERROR_SUCCESS) {
        // The folder can no longer be read: deleted (delete pending), or its share went away.
        if (isRoot && !w.retiring) {
            diagnose("stopped watching " + m_rootPath + ": " + win32ErrorText(error));
            m_rootDeleted = true;
        }
        return;
    } else if (isRoot) {
        translate(w, bytes, out);
    } else {
        parentNames(w, bytes);
    }
    if (w.retiring)
        return;
    if (!arm(w)) {
        if (&w == m_root.get()) {
            diagnose("stopped watching " + m_rootPath + ": " + win32ErrorText(GetLastError()));
            m_rootDeleted = true;
        }
    }
}

void DirectoryChangeSource::translate(const Watch& w, DWORD bytes, std::vector<ChangeRecord>& out)
{
    const auto* base = reinterpret_cast<const unsigned char*>(w.buffer.get());
    const std::size_t end = std::min<std::size_t>(bytes, w.size);
    std::size_t at = 0;
    while (at + offsetof(FILE_NOTIFY_INFORMATION, FileName) <= end) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
        const std::size_t nameAt = at + offsetof(FILE_NOTIFY_INFORMATION, FileName);
        if (nameAt + info->FileNameLength > end)
            break; // never read past what the system wrote
        std::string name = ansiFromWide(info->FileName, info->FileNameLength / sizeof(wchar_t));
        const DWORD action = info->Action;
        if (m_pendingMove && action != FILE_ACTION_RENAMED_NEW_NAME)
            settleHeld(out);
        switch (action) {
        case FILE_ACTION_ADDED:
            report(out, caAdded, std::move(name));
            break;
        case FILE_ACTION_REMOVED:
            report(out, caRemoved, std::move(name));
            break;
        case FILE_ACTION_MODIFIED:
            report(out, caModified, std::move(name));
            break;
        case FILE_ACTION_RENAMED_OLD_NAME:
            // Its partner comes next, in this batch or at the start of the next one.
            m_pendingOld = std::move(name);
            m_pendingMove = true;
            break;
        case FILE_ACTION_RENAMED_NEW_NAME:
            if (m_pendingMove) {
                report(out, caOldName, std::move(m_pendingOld));
                report(out, caNewName, std::move(name));
                m_pendingOld.clear();
                m_pendingMove = false;
            } else {
                report(out, caAdded, std::move(name));
            }
            break;
        default:
            break;
        }
        if (info->NextEntryOffset == 0)
            break;
        at += info->NextEntryOffset;
    }
}

void DirectoryChangeSource::settleHeld(std::vector<ChangeRecord>& out)
{
    // An old name without its new one: the entry left the watched tree.
    if (!m_pendingMove)
        return;
    report(out, caRemoved, std::move(m_pendingOld));
    m_pendingOld.clear();
    m_pendingMove = false;
}

void DirectoryChangeSource::parentNames(const Watch& w, DWORD bytes)
{
    const auto* base = reinterpret_cast<const unsigned char*>(w.buffer.get());
    const std::size_t end = std::min<std::size_t>(bytes, w.size);
    std::size_t at = 0;
    bool ourRename = false;
    while (at + offsetof(FILE_NOTIFY_INFORMATION, FileName) <= end) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
        const std::size_t nameAt = at + offsetof(FILE_NOTIFY_INFORMATION, FileName);
        if (nameAt + info->FileNameLength > end)
            break;
        const int length = static_cast<int>(info->FileNameLength / sizeof(wchar_t));
        if (info->Action == FILE_ACTION_RENAMED_NEW_NAME && ourRename) {
            // Renamed within the parent: still ours, now by this name.
            m_rootName.assign(info->FileName, static_cast<std::size_t>(length));
            ourRename = false;
        } else {
            ourRename = false;
            if (sameName(m_rootName, info->FileName, length)) {
                if (info->Action == FILE_ACTION_RENAMED_OLD_NAME)
                    ourRename = true;
                else if (info->Action == FILE_ACTION_REMOVED)
                    checkRootDeleted(); // deleted, or moved out of the parent
            }
        }
        if (info->NextEntryOffset == 0)
            break;
        at += info->NextEntryOffset;
    }
}

void DirectoryChangeSource::checkRootDeleted()
{
    if (!m_root)
        return;
    // Moved elsewhere, the folder is still the one that was set. Deleted, it waits on Windows for its
    // last handle (ours) to close; Wine removes it at once and leaves it without a link.
    FILE_STANDARD_INFO info{};
    if (GetFileInformationByHandleEx(m_root->dir.get(), FileStandardInfo, &info, sizeof info) &&
        (info.DeletePending || info.NumberOfLinks == 0))
        m_rootDeleted = true;
}

bool DirectoryChangeSource::queueDrained(std::vector<ChangeRecord>& out)
{
    if (m_rootDeleted && m_root) {
        // Everything the folder reported has been read: let it go.
        retire(m_root, out);
        retire(m_parent, out);
        settleHeld(out);
        return !out.empty();
    }
    return false;
}

void DirectoryChangeSource::retire(std::unique_ptr<Watch>& w, std::vector<ChangeRecord>& out)
{
    if (!w)
        return;
    w->retiring = true;
    if (w->outstanding)
        CancelIoEx(w->dir.get(), &w->overlapped);
    // The buffer must outlive the read: its completion is collected (and what it brought
    // reported) before the handle and the buffer go.
    while (w->outstanding) {
        if (!dequeue(CancelWaitMs, out))
            break;
    }
    w->dir.reset();
    if (w->outstanding) {
        // The system never returned the read: its buffer is left to it rather than freed under it.
        diagnose("a cancelled read of " + m_rootPath + " did not come back");
        (void)w.release();
        return;
    }
    w.reset();
}

std::unique_ptr<ChangeSource> createChangeSource(std::string root, bool subTree, std::uint32_t mask,
                                                 std::uint64_t generation, std::vector<ChangeRecord>& out,
                                                 bool namePrograms)
{
    // ReadDirectoryChangesW names no process.
    if (namePrograms) {
        out.push_back(ChangeRecord{caProgramsUnnamed,
                                   generation,
                                   "ReadDirectoryChangesW does not name the process behind a change",
                                   static_cast<std::uint32_t>(ProgramsUnnamed::Unsupported),
                                   {}});
    }
    return std::make_unique<DirectoryChangeSource>(std::move(root), subTree, mask, generation, out);
}
