#pragma once
// Helpers shared by the watcher suites: an event recorder, file-system commands on real folders,
// and the marker that tells when everything before it has been reported.
//
// On Windows the suites name paths with '/', which the system takes too, and the recorder writes the
// watcher's '\\' as '/' (a Windows name holds neither), so that one expectation serves both systems;
// the Windows suite checks the separator itself where it matters.

#include "watcher/FileSystemWatcher.h"
#include "watcher/WatchWorker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <cstdio>
#include <ctime>

#ifdef _WIN32
#include <windows.h>

#include <tlhelp32.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wt {

struct Event {
    TFileOperation op;
    std::string name1;
    std::string name2;
};

// A reported name with the system's separator written as '/'.
inline std::string slashed(std::string name)
{
#ifdef _WIN32
    // Walked by characters: the trail byte of a double-byte character may be 0x5C.
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (IsDBCSLeadByte(static_cast<BYTE>(name[i])) && i + 1 < name.size())
            ++i;
        else if (name[i] == '\\')
            name[i] = '/';
    }
#endif
    return name;
}

inline Event recorded(TFileOperation op, const std::string& a, const std::string& b)
{
    return {op, slashed(a), slashed(b)};
}

// Bytes shown so that a newline or a stray byte is visible in a failure message.
inline QString shown(const std::string& bytes)
{
    QString s;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\')
            s += QChar(c);
        else
            s += QStringLiteral("\\x%1").arg(c, 2, 16, QChar('0'));
    }
    return s;
}

// Records every event; the handler also checks that it runs on the main thread.
class Recorder {
public:
    std::vector<Event> events;
    int offThread = 0;

    TFileDealMethod handler()
    {
        return [this](TFileOperation op, const std::string& a, const std::string& b) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                ++offThread;
            events.push_back(recorded(op, a, b));
        };
    }
};

// "kind rel [rel2]" with names made relative to prefix (the watched folder plus "/").
inline QString describe(const Event& e, const std::string& prefix)
{
    auto rel = [&](const std::string& n) {
        if (!prefix.empty() && n.compare(0, prefix.size(), prefix) == 0)
            return shown(n.substr(prefix.size()));
        return shown(n);
    };
    QString s = QString::fromLatin1(fileOperationName(e.op)) + ' ' + rel(e.name1);
    if (!e.name2.empty())
        s += ' ' + rel(e.name2);
    return s;
}

inline QStringList describe(const std::vector<Event>& events, const std::string& prefix)
{
    QStringList out;
    for (const Event& e : events)
        out << describe(e, prefix);
    return out;
}

// --- file-system commands -------------------------------------------------------------------

#ifdef _WIN32
inline HANDLE openFile(const std::string& path, DWORD access)
{
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       access == GENERIC_READ ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

inline bool touchFile(const std::string& path)
{
    const HANDLE h = openFile(path, GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

inline bool appendFile(const std::string& path, const std::string& text)
{
    const HANDLE h = openFile(path, FILE_APPEND_DATA);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok =
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    CloseHandle(h);
    return ok;
}

inline bool readFile(const std::string& path)
{
    const HANDLE h = openFile(path, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    char buf[64];
    DWORD got = 0;
    const bool ok = ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0;
    CloseHandle(h);
    return ok;
}

inline bool makeDir(const std::string& path)
{
    return CreateDirectoryA(path.c_str(), nullptr);
}

inline bool removeFile(const std::string& path)
{
    return DeleteFileA(path.c_str());
}
#else
inline bool makeDir(const std::string& path)
{
    return ::mkdir(path.c_str(), 0755) == 0;
}

inline bool removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

inline bool touchFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

inline bool appendFile(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

inline bool readFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[64];
    const bool ok = ::read(fd, buf, sizeof buf) > 0;
    ::close(fd);
    return ok;
}
#endif

inline bool removeDir(const std::string& path)
{
#ifdef _WIN32
    return RemoveDirectoryA(path.c_str());
#else
    return ::rmdir(path.c_str()) == 0;
#endif
}

inline bool moveEntry(const std::string& from, const std::string& to)
{
#ifdef _WIN32
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
#else
    return ::rename(from.c_str(), to.c_str()) == 0;
#endif
}

inline bool makeDirs(const std::string& path)
{
    return QDir().mkpath(QString::fromLocal8Bit(path));
}

inline bool removeTree(const std::string& path)
{
    return QDir(QString::fromLocal8Bit(path)).removeRecursively();
}

// Commands that stand for Linux notions (symbolic links, an exchange in one step, mode bits, the
// change times inotify reports as attribute changes); a Windows run skips a scenario that uses one.
inline bool linuxOnlyCommand(const QString& command)
{
    static const QStringList LinuxOnly{"ln", "swap", "mode", "utime", "past"};
    return LinuxOnly.contains(command.section(' ', 0, 0));
}

// Runs one command of a scenario; paths are relative to base. Commands:
// touch P | write P TEXT | read P | chmod P | mkdir P | mkdirs P | mv A B | rm P | rmdir P | rmtree P
// | ln TARGET P (a symbolic link P to TARGET, taken as written) | swap A B (exchanged in one step)
// | utime P (last-write time set to now, as touch does) | past P (set to an hour ago, as a copy
// keeping times does) | mode P OCTAL
inline bool run(const std::string& base, const QString& command)
{
    const QStringList w = command.split(' ', Qt::SkipEmptyParts);
    if (w.size() < 2)
        return false;
    const std::string a = base + "/" + w[1].toStdString();
    const std::string b = w.size() > 2 ? base + "/" + w[2].toStdString() : std::string();
    const QString& op = w[0];
    if (op == "touch")
        return touchFile(a);
    if (op == "write")
        return appendFile(a, w.size() > 2 ? w[2].toStdString() : std::string("x"));
    if (op == "read")
        return readFile(a);
#ifdef _WIN32
    // An attribute change: the hidden attribute switched (read-only would stop later writes).
    if (op == "chmod") {
        const DWORD attributes = GetFileAttributesA(a.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
            SetFileAttributesA(a.c_str(), attributes ^ FILE_ATTRIBUTE_HIDDEN);
    }
    if (op == "mkdir")
        return makeDir(a);
    if (op == "mkdirs")
        return makeDirs(a);
    if (op == "mv")
        return MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (op == "rm")
        return removeFile(a);
    if (op == "rmdir")
        return RemoveDirectoryA(a.c_str());
    if (op == "rmtree")
        return removeTree(a);
    return false;
#else
    if (op == "chmod") {
        struct stat st;
        return ::stat(a.c_str(), &st) == 0 && ::chmod(a.c_str(), (st.st_mode & 07777) ^ 0100) == 0;
    }
    if (op == "mkdir")
        return ::mkdir(a.c_str(), 0755) == 0;
    if (op == "mkdirs")
        return makeDirs(a);
    if (op == "mv")
        return ::rename(a.c_str(), b.c_str()) == 0;
    if (op == "rm")
        return ::unlink(a.c_str()) == 0;
    if (op == "rmdir")
        return ::rmdir(a.c_str()) == 0;
    if (op == "rmtree")
        return removeTree(a);
    if (op == "ln")
        return ::symlink(w[1].toStdString().c_str(), b.c_str()) == 0;
    if (op == "swap")
        return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
    if (op == "utime")
        return ::utimensat(AT_FDCWD, a.c_str(), nullptr, 0) == 0;
    if (op == "past") {
        timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= 3600;
        times[1] = times[0];
        return ::utimensat(AT_FDCWD, a.c_str(), times, 0) == 0;
    }
    if (op == "mode")
        return w.size() > 2 && ::chmod(a.c_str(), static_cast<mode_t>(w[2].toUInt(nullptr, 8))) == 0;
    return false;
#endif
}

// --- waiting ----------------------------------------------------------------------------------

constexpr int WaitMs = 30000; // generous: the sanitizer builds are slow

// Makes a change the watcher reports (chosen by its filters) in folder, waits for it, and moves
// every event before it from rec into before. Because events come in the kernel's order, anything
// the watcher was going to report about earlier changes has been reported by then.
// The folder must hold a non-empty file ".qmark" when the filters lack name changes.
inline bool settle(TFileSystemWatcher& w, Recorder& rec, const std::string& folder, std::vector<Event>& before)
{
    static int serial = 0;
    const std::uint32_t mask = w.filtersToMask();
    const std::string mark = folder + "/.qmark";
    std::string expect;
    TFileOperation expectOp = foAdded;
    bool ok = false;
    if (mask & 0x001) {
        expect = mark + "-" + std::to_string(++serial);
        ok = touchFile(expect);
    } else if (mask & 0x002) {
        expect = mark + "-" + std::to_string(++serial);
        ok = makeDir(expect);
    } else if (mask & 0x018) {
        expect = mark;
        expectOp = foModified;
        ok = appendFile(mark, "m");
    } else if (mask & 0x144) {
        expect = mark;
        expectOp = foModified;
        ok = run(folder, "chmod .qmark");
    } else if (mask & 0x020) {
        expect = mark;
        expectOp = foModified;
        ok = readFile(mark);
    }
    if (!ok)
        return false;
    std::size_t at = 0;
    const bool seen = QTest::qWaitFor(
        [&] {
            for (; at < rec.events.size(); ++at) {
                if (rec.events[at].op == expectOp && rec.events[at].name1 == slashed(expect))
                    return true;
            }
            return false;
        },
        WaitMs);
    if (!seen)
        return false;
    before.assign(rec.events.begin(), rec.events.begin() + static_cast<std::ptrdiff_t>(at));
    rec.events.erase(rec.events.begin(), rec.events.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    return true;
}

// Waits until every worker thread has ended, then lets whatever they posted be delivered.
inline bool workersGone(int expected = 0)
{
    const bool ok = QTest::qWaitFor([&] { return WatchWorker::liveWorkers() == expected; }, WaitMs);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return ok;
}

// --- the worker threads, as the kernel sees them ------------------------------------------------

#ifdef _WIN32
// The system's CPU time (kernel and user, 100 ns units) of every thread named "quiverel-watch".
inline std::vector<std::pair<DWORD, std::uint64_t>> workerTimes()
{
    std::vector<std::pair<DWORD, std::uint64_t>> out;
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto describe = kernel
        ? reinterpret_cast<GetDescription>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetThreadDescription")))
        : nullptr;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (!describe || snapshot == INVALID_HANDLE_VALUE)
        return out;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId())
            continue;
        const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        if (!thread)
            continue;
        PWSTR name = nullptr;
        FILETIME created, ended, kernelTime, userTime;
        if (SUCCEEDED(describe(thread, &name)) && name && std::wstring(name) == L"quiverel-watch" &&
            GetThreadTimes(thread, &created, &ended, &kernelTime, &userTime)) {
            auto ticks = [](const FILETIME& t) { return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
            out.emplace_back(entry.th32ThreadID, ticks(kernelTime) + ticks(userTime));
        }
        LocalFree(name);
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return out;
}

// Every worker exists and uses no processor time while the folder stays quiet. (Windows tells no
// thread's wait state or context switches to another thread here; a worker that polled would spend
// time.)
inline bool workersBlocked(QString* why)
{
    std::vector<std::pair<DWORD, std::uint64_t>> first;
    if (!QTest::qWaitFor([&] { return !(first = workerTimes()).empty(); }, WaitMs)) {
        *why = QStringLiteral("no worker thread found");
        return false;
    }
    QTest::qWait(500);
    for (const auto& [id, time] : workerTimes()) {
        for (const auto& [firstId, firstTime] : first) {
            if (id == firstId && time != firstTime) {
                *why = QStringLiteral("worker %1 used %2 ms while idle").arg(id).arg((time - firstTime) / 10000.0);
                return false;
            }
        }
    }
    return true;
}
#else
struct ThreadState {
    pid_t tid = 0;
    char state = '?';
    long syscall = -1;
    long switches = -1; // voluntary + involuntary context switches
};

inline std::vector<ThreadState> workerThreads()
{
    std::vector<ThreadState> out;
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return out;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        QFile comm(QString::fromStdString(base + "/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "quiverel-watch")
            continue;
        ThreadState t;
        t.tid = static_cast<pid_t>(std::atoi(e->d_name));
        QFile stat(QString::fromStdString(base + "/stat"));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray s = stat.readAll();
            const int close = s.lastIndexOf(')');
            if (close > 0 && close + 2 < s.size())
                t.state = s.at(close + 2);
        }
        QFile sc(QString::fromStdString(base + "/syscall"));
        if (sc.open(QIODevice::ReadOnly))
            t.syscall = sc.readAll().split(' ').value(0).toLong();
        QFile status(QString::fromStdString(base + "/status"));
        if (status.open(QIODevice::ReadOnly)) {
            long sum = 0;
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.contains("ctxt_switches:"))
                    sum += line.split(':').value(1).trimmed().toLong();
            }
            t.switches = sum;
        }
        out.push_back(t);
    }
    closedir(d);
    return out;
}

// Every worker sleeps in poll (or ppoll) and is not woken while the folder stays quiet.
inline bool workersBlocked(QString* why)
{
    std::vector<ThreadState> first;
    const bool asleep = QTest::qWaitFor(
        [&] {
            first = workerThreads();
            if (first.empty())
                return false;
            return std::all_of(first.begin(), first.end(), [](const ThreadState& t) {
                return t.state == 'S' && (t.syscall == 7 || t.syscall == 271);
            });
        },
        WaitMs);
    if (!asleep) {
        *why = QStringLiteral("no worker asleep in poll");
        return false;
    }
    QTest::qWait(200);
    for (const ThreadState& t : workerThreads()) {
        for (const ThreadState& f : first) {
            if (f.tid == t.tid && f.switches != t.switches) {
                *why = QStringLiteral("worker %1 woke up %2 times while idle").arg(t.tid).arg(t.switches - f.switches);
                return false;
            }
        }
    }
    return true;
}

#endif

} // namespace wt
