#include "platform/SafeRemove.h"

#include "platform/windows/AnsiName.h"
#include "platform/windows/OwnedHandle.h"

#include <windows.h>

#include <string_view>
#include <vector>

// Windows gives no openat: a name is resolved whole, and a reparse point (a junction, a symbolic
// link) on the way is followed. So the entry is opened by its full name without following a
// reparse point at its end, and then the handle is asked where it really lies: its final path must
// be the watched folder's own final path followed by the reported name. A link or junction on the
// way, or at the end where the system follows it anyway (Wine follows a Unix symbolic link even
// when asked not to), shows in that path, and the entry is then left alone. Only then is it deleted,
// through the very handle that was checked.

namespace {

bool isSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// The ANSI code page's bytes as UTF-16; empty when they are no valid text of the code page (or
// empty).
std::wstring wide(const std::string& s)
{
    std::wstring w;
    return wideFromAnsi(s, w) ? w : std::wstring();
}

// The name of `path` below `watched`, components joined by single backslashes, or empty when it
// does not lie beneath it, climbs ("." or ".."), names a stream ("name:stream"), a wildcard, or ends
// in a separator (a folder is claimed). The comparison of the watched part ignores case.
std::wstring relativeName(std::wstring_view watched, std::wstring_view path)
{
    // The watched folder without its trailing separators: "C:" for the root of C:, nothing for a lone
    // backslash (the current drive's root).
    while (!watched.empty() && isSeparator(watched.back()))
        watched.remove_suffix(1);
    if (path.size() <= watched.size() + 1 || !isSeparator(path[watched.size()]) ||
        CompareStringOrdinal(watched.data(), int(watched.size()), path.data(), int(watched.size()), TRUE) != CSTR_EQUAL)
        return {};
    path.remove_prefix(watched.size());
    if (isSeparator(path.back()))
        return {};

    std::wstring relative;
    while (!path.empty()) {
        const size_t sep = path.find_first_of(L"\\/");
        const std::wstring_view part = path.substr(0, sep);
        if (part == L"." || part == L".." || part.find_first_of(L":*?\"<>|") != std::wstring_view::npos)
            return {};
        if (!part.empty()) {
            if (!relative.empty())
                relative += L'\\';
            relative += part;
        }
        if (sep == std::wstring_view::npos)
            break;
        path.remove_prefix(sep + 1);
    }
    return relative;
}

// The final path of an open handle in its plain form ("C:\dir", "\\server\share\dir"): the "\\?\"
// and "\\?\UNC\" prefixes dropped, no trailing backslash except at a drive's root. Empty on failure.
std::wstring finalPath(HANDLE h)
{
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return {};
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(n + 1);
    }
    std::wstring p(buf.begin(), buf.end());
    if (p.rfind(L"\\\\?\\UNC\\", 0) == 0)
        p = L"\\\\" + p.substr(8);
    else if (p.rfind(L"\\\\?\\", 0) == 0)
        p = p.substr(4);
    while (p.size() > 3 && p.back() == L'\\')
        p.pop_back();
    return p;
}

bool sameIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() &&
        CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

} // namespace

bool removeNewEntry(const std::string& watchedDir, const std::string& path)
{
    const std::wstring watched = wide(watchedDir);
    const std::wstring full = wide(path);
    if (watched.empty() || full.empty())
        return false;
    const std::wstring relative = relativeName(watched, full);
    if (relative.empty())
        return false;

    // The watched folder is the user's own choice and is opened as named, links and all; its final
    // path is where the entry must lie.
    const OwnedHandle folder(CreateFileW(watched.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.valid())
        return false;
    std::wstring expected = finalPath(folder.get());
    if (expected.empty())
        return false;
    if (expected.back() != L'\\')
        expected += L'\\';
    const std::wstring expectedBase = expected;
    expected += relative;

    // The entry is named below the folder's final path, so a link in the watched folder's own name
    // cannot make the two disagree. Backup semantics let a folder be opened, so that it is refused
    // by its attributes rather than by chance.
    const std::wstring name =
        L"\\\\?\\" + (expectedBase.rfind(L"\\\\", 0) == 0 ? L"UNC\\" + expected.substr(2) : expected);
    const OwnedHandle entry(CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!entry.valid())
        return false;

    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &tag, sizeof tag))
        return false;
    if (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return false;

    // Where the handle really leads: exactly the reported entry (8.3 and letter case aside), or
    // nothing is deleted.
    const std::wstring landed = finalPath(entry.get());
    if (landed.empty() || !sameIgnoringCase(landed, expected)) {
        // The reported name may hold a short (8.3) name; its long form must then match (the long
        // form replaces names, it follows no link).
        std::vector<wchar_t> longName(32768);
        const DWORD n = GetLongPathNameW(name.c_str(), longName.data(), DWORD(longName.size()));
        if (n == 0 || n >= longName.size())
            return false;
        std::wstring longForm(longName.data(), n);
        if (longForm.rfind(L"\\\\?\\UNC\\", 0) == 0)
            longForm = L"\\\\" + longForm.substr(8);
        else if (longForm.rfind(L"\\\\?\\", 0) == 0)
            longForm = longForm.substr(4);
        if (!sameIgnoringCase(landed, longForm))
            return false;
    }

    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition, sizeof disposition) != 0;
}
