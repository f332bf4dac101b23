#include "platform/WholeFile.h"

#include "platform/windows/AnsiName.h"
#include "platform/windows/OwnedHandle.h"
#include "platform/windows/Win32Error.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The ANSI code page's bytes as UTF-16; empty when they are no valid text of the code page.
std::wstring wide(const std::string& s)
{
    std::wstring w;
    return wideFromAnsi(s, w) ? w : std::wstring();
}

// Where a symbolic link at `path` leads (its final path), or `path` itself; the file is written
// through the link rather than the link replaced, as on Linux.
std::wstring linkTarget(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return path;
    const OwnedHandle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid())
        return path; // a dangling link: creating the file fails later, as it should
    std::vector<wchar_t> buf(32768);
    const DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED);
    return n > 0 && n < buf.size() ? std::wstring(buf.data(), n) : path;
}

bool writeAll(HANDLE h, std::string_view bytes)
{
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 1u << 30 ? 1u << 30 : DWORD(bytes.size());
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

} // namespace

std::string_view textLineEnd()
{
    return "\r\n";
}

WholeRead readWholeFile(const std::string& path, std::string& content, std::string& reason)
{
    content.clear();
    reason.clear();
    const OwnedHandle h(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return WholeRead::Missing;
        // A folder cannot be opened as a file (access denied); it is no file of that name.
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return WholeRead::Missing;
        reason = win32ErrorText(error);
        return WholeRead::Failed;
    }
    // A device or pipe at the name is no settings file, and reading it could block.
    if (GetFileType(h.get()) != FILE_TYPE_DISK) {
        reason = "not a regular file";
        return WholeRead::Failed;
    }
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0)
        content.reserve(size_t(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr)) {
            reason = win32ErrorText(GetLastError());
            content.clear();
            return WholeRead::Failed;
        }
        if (n == 0)
            break;
        content.append(buffer, n);
    }
    return WholeRead::Read;
}

bool replaceWholeFile(const std::string& path, std::string_view content)
{
    const std::wstring named = wide(path);
    if (named.empty())
        return false;
    const std::wstring target = linkTarget(named);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY)))
        return false; // a folder or device is no settings file; a read-only one is the user's "keep"
    if (!exists && GetLastError() != ERROR_FILE_NOT_FOUND)
        return false;

    // The new content goes into a file of its own beside the old one, in the same folder so that the
    // replacement below is one step on one volume.
    const size_t sep = target.find_last_of(L"\\/");
    const std::wstring folder = sep == std::wstring::npos ? std::wstring() : target.substr(0, sep + 1);
    const std::wstring base = L"." + target.substr(sep == std::wstring::npos ? 0 : sep + 1).substr(0, 200) + L".";
    static unsigned counter = 0;
    std::wstring temp;
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
        temp = folder + base + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + L".tmp";
        created = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    if (created == INVALID_HANDLE_VALUE)
        return false;
    OwnedHandle file(created);

    bool ok = writeAll(file.get(), content) && FlushFileBuffers(file.get());
    CloseHandle(file.release());
    if (ok) {
        // ReplaceFileW keeps the old file's attributes, security and creation time; a new file simply
        // takes its name.
        ok = exists ? ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                   nullptr) != 0
                    : MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    }
    if (!ok)
        DeleteFileW(temp.c_str());
    return ok;
}
