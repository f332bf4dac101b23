// Runs the Windows change source, the worker's wait and the path rules inside Wine for
// tst_windowschanges, which holds the cases and checks what this prints. Names in commands arrive in
// UTF-16 (the wide command line), so files are made with the names Windows programs would use.
//
//   changesource_probe watch ROOT SUBTREE MASK [buffer=BYTES] COMMAND...
//     Watches ROOT (1/0 for the subtree, MASK in hex), runs each COMMAND with names relative to ROOT,
//     and prints each record ("added NAME", "renamed OLD NEW", "overflow NAME"), then "idle" or
//     "watching". COMMANDs: touch P | write P | mkdir P | mv A B | rm P | rmdir P | rmtree P |
//     attrib P (read-only switched) | settle (reads until a marker made now is reported) |
//     reconfigure SUBTREE MASK | away P (renames ROOT to P, beside it) | delete (ROOT removed) |
//     idle (reads until the source lets its folder go).
//   changesource_probe ansi HEX...   each argument UTF-16 code units in hex ("4e2d,6587"): prints
//                                    the ANSI bytes of the name in hex
//   changesource_probe prefix HEX... each argument ANSI bytes in hex: prints folderPrefix's bytes
//   changesource_probe same HEX HEX  prints 1 when sameFolderSetting holds
//   changesource_probe wait          prints the outcome of each kind of wake-up
// A "%XXXX" in a name is the UTF-16 code unit XXXX. Exit code 0 when every command ran, 2 on a failed command or a
// marker never reported.

#include "platform/FolderPath.h"
#include "platform/SourceDrive.h"
#include "platform/WorkerWait.h"
#include "platform/windows/AnsiName.h"
#include "platform/windows/DirectoryChangeSource.h"

#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr DWORD SettleMs = 30000;

std::string shown(const std::string& bytes)
{
    std::string s;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            s += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    return s;
}

std::string hexBytes(const std::string& bytes)
{
    std::string s;
    for (unsigned char c : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", c);
        s += hex;
    }
    return s;
}

std::string bytesFromHex(const std::wstring& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::wcstoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

std::wstring unitsFromHex(const std::wstring& list)
{
    std::wstring out;
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t comma = list.find(L',', at);
        if (comma == std::wstring::npos)
            comma = list.size();
        out += static_cast<wchar_t>(std::wcstoul(list.substr(at, comma - at).c_str(), nullptr, 16));
        at = comma + 1;
    }
    return out;
}

// A name's "%XXXX" is the UTF-16 code unit XXXX: command lines reach Wine through the Unix locale,
// which need not hold every character.
std::wstring decoded(const std::wstring& word)
{
    std::wstring out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] == L'%' && i + 4 < word.size()) {
            out += static_cast<wchar_t>(std::wcstoul(word.substr(i + 1, 4).c_str(), nullptr, 16));
            i += 4;
        } else {
            out += word[i];
        }
    }
    return out;
}

std::vector<std::wstring> words(const std::wstring& command)
{
    std::vector<std::wstring> w;
    std::size_t at = 0;
    while (at < command.size()) {
        const std::size_t space = command.find(L' ', at);
        const std::size_t end = space == std::wstring::npos ? command.size() : space;
        if (end > at)
            w.push_back(decoded(command.substr(at, end - at)));
        at = end + 1;
    }
    return w;
}

class Scenario {
public:
    Scenario(std::wstring root, bool subTree, std::uint32_t mask)
        : m_root(std::move(root))
        , m_mask(mask)
    {
        std::string ansi = ansiFromWide(m_root.data(), m_root.size());
        m_source = std::make_unique<DirectoryChangeSource>(folderPrefix(ansi), subTree, mask, 1, m_records);
    }

    bool run(const std::wstring& command)
    {
        const std::vector<std::wstring> w = words(command);
        if (w.empty())
            return false;
        const std::wstring a = w.size() > 1 ? m_root + L"\\" + w[1] : std::wstring();
        const std::wstring b = w.size() > 2 ? m_root + L"\\" + w[2] : std::wstring();
        const std::wstring& op = w[0];
        if (op == L"settle")
            return settle();
        if (op == L"touch" || op == L"write") {
            const HANDLE f = CreateFileW(a.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
            if (f == INVALID_HANDLE_VALUE)
                return false;
            DWORD written = 0;
            const bool ok = op == L"touch" ||
                (SetFilePointer(f, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
                 WriteFile(f, "x", 1, &written, nullptr) && written == 1);
            CloseHandle(f);
            return ok;
        }
        if (op == L"mkdir")
            return CreateDirectoryW(a.c_str(), nullptr);
        if (op == L"mv")
            return MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING);
        if (op == L"rm")
            return DeleteFileW(a.c_str());
        if (op == L"rmdir")
            return RemoveDirectoryW(a.c_str());
        if (op == L"rmtree")
            return removeTree(a);
        if (op == L"attrib") {
            const DWORD attributes = GetFileAttributesW(a.c_str());
            return attributes != INVALID_FILE_ATTRIBUTES &&
                SetFileAttributesW(a.c_str(), attributes ^ FILE_ATTRIBUTE_READONLY);
        }
        if (op == L"reconfigure" && w.size() == 3) {
            drain();
            m_source->reconfigure(w[1] == L"1", std::wcstoul(w[2].c_str(), nullptr, 16), m_records);
            m_mask = std::wcstoul(w[2].c_str(), nullptr, 16);
            return true;
        }
        if (op == L"away" && w.size() == 2) {
            const std::wstring to = m_root.substr(0, m_root.find_last_of(L'\\') + 1) + w[1];
            if (!MoveFileExW(m_root.c_str(), to.c_str(), 0))
                return false;
            m_root = to;
            return true;
        }
        if (op == L"delete")
            return removeTree(m_root);
        if (op == L"idle")
            return becomesIdle();
        return false;
    }

    // Reads what has come, as the worker does: until the port is empty, a rename's first half has
    // waited for its partner, and the source has had its look once the queue was empty.
    void drain()
    {
        drainSource(m_records, [this](DriveRun& run) {
            run(*m_source);
            return true;
        });
    }

    void print() const
    {
        static const char* const kinds[] = {"?", "added", "removed", "modified", "renamed", "?", "overflow"};
        for (std::size_t i = 0; i < m_records.size(); ++i) {
            const ChangeRecord& r = m_records[i];
            std::string line = std::string(kinds[r.action]) + ' ' + shown(r.name);
            if (r.action == caOldName) {
                if (i + 1 < m_records.size() && m_records[i + 1].action == caNewName)
                    line += ' ' + shown(m_records[++i].name);
                else
                    line += " <no new name>";
            } else if (r.action == caNewName) {
                line = "<new name alone> " + shown(r.name);
            }
            std::printf("%s\n", line.c_str());
        }
        std::printf("%s\n", m_source->waitHandle().valid() ? "watching" : "idle");
    }

private:
    static bool removeTree(const std::wstring& dir)
    {
        WIN32_FIND_DATAW data;
        const HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = data.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                const std::wstring path = dir + L"\\" + name;
                const bool ok =
                    (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? removeTree(path) : DeleteFileW(path.c_str());
                if (!ok) {
                    FindClose(find);
                    return false;
                }
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
        return RemoveDirectoryW(dir.c_str());
    }

    // Reads until the source lets its folder go.
    bool becomesIdle()
    {
        const ULONGLONG until = GetTickCount64() + SettleMs;
        for (;;) {
            drain();
            if (!m_source->waitHandle().valid())
                return true;
            if (GetTickCount64() > until)
                return false;
            m_source->waitReadable(100);
        }
    }

    // Makes a change the mask reports and reads until it is; the marker's own record is dropped.
    bool settle()
    {
        // What the system holds is read first: a change made while its buffer is full is lost.
        drain();
        const std::string serial = std::to_string(++m_serial);
        std::string expect;
        ChangeAction action = caAdded;
        bool made = false;
        if (m_mask & 0x001) {
            expect = ".qmark-" + serial;
            made = run(L"touch .qmark-" + std::wstring(serial.begin(), serial.end()));
        } else if (m_mask & 0x002) {
            expect = ".qmark-" + serial;
            made = run(L"mkdir .qmark-" + std::wstring(serial.begin(), serial.end()));
        } else if (m_mask & 0x018) {
            expect = ".qmark";
            action = caModified;
            made = run(L"write .qmark");
        } else if (m_mask & 0x004) {
            expect = ".qmark";
            action = caModified;
            made = run(L"attrib .qmark");
        }
        if (!made)
            return false;
        const ULONGLONG until = GetTickCount64() + SettleMs;
        std::size_t at = 0;
        for (;;) {
            drain();
            for (; at < m_records.size(); ++at) {
                if (m_records[at].action == action && m_records[at].name == expect) {
                    m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(at));
                    // Modifications of the marker beyond the first are the marker's too.
                    while (at < m_records.size() && m_records[at].name == expect)
                        m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(at));
                    return true;
                }
            }
            if (GetTickCount64() > until)
                return false;
            m_source->waitReadable(100);
        }
    }

    std::wstring m_root;
    std::uint32_t m_mask;
    int m_serial = 0;
    std::vector<ChangeRecord> m_records;
    std::unique_ptr<DirectoryChangeSource> m_source;
};

int watch(int argc, wchar_t** argv)
{
    if (argc < 5)
        return 2;
    const std::wstring root = argv[2];
    const bool subTree = std::wcscmp(argv[3], L"1") == 0;
    const auto mask = static_cast<std::uint32_t>(std::wcstoul(argv[4], nullptr, 16));
    int first = 5;
    if (argc > first && std::wcsncmp(argv[first], L"buffer=", 7) == 0)
        DirectoryChangeSource::setBufferSizeForTests(std::wcstoul(argv[first++] + 7, nullptr, 10));
    Scenario s(root, subTree, mask);
    int code = 0;
    for (int i = first; i < argc; ++i) {
        if (!s.run(argv[i])) {
            std::fprintf(stderr, "command %d failed (error %lu)\n", i - first + 1, GetLastError());
            code = 2;
            break;
        }
    }
    s.drain();
    s.print();
    return code;
}

int wakeUps()
{
    // Woken by another thread; then woken while the source's handle is set too.
    WorkerWait wait;
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wait.wake();
    });
    const WorkerWait::Outcome first = wait.wait(WaitHandle{reinterpret_cast<std::intptr_t>(event)});
    waker.join();
    SetEvent(event);
    const WorkerWait::Outcome second = wait.wait(WaitHandle{reinterpret_cast<std::intptr_t>(event)});
    // With no source, only a wake-up ends the wait; one made before the wait is kept for it.
    wait.wake();
    const WorkerWait::Outcome third = wait.wait(WaitHandle{});
    static const char* const names[] = {"interrupted", "failed", "woken", "ready"};
    std::printf("%s %s %s\n", names[static_cast<int>(first)], names[static_cast<int>(second)],
                names[static_cast<int>(third)]);
    CloseHandle(event);
    return 0;
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2)
        return 2;
    const std::wstring mode = argv[1];
    if (mode == L"watch")
        return watch(argc, argv);
    if (mode == L"wait")
        return wakeUps();
    if (mode == L"ansi") {
        for (int i = 2; i < argc; ++i) {
            const std::wstring units = unitsFromHex(argv[i]);
            std::printf("%s\n", hexBytes(ansiFromWide(units.data(), units.size())).c_str());
        }
        return 0;
    }
    if (mode == L"prefix") {
        for (int i = 2; i < argc; ++i)
            std::printf("%s\n", hexBytes(folderPrefix(bytesFromHex(argv[i]))).c_str());
        return 0;
    }
    if (mode == L"same" && argc == 4) {
        std::printf("%d\n", sameFolderSetting(bytesFromHex(argv[2]), bytesFromHex(argv[3])) ? 1 : 0);
        return 0;
    }
    return 2;
}
