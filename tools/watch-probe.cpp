// watch-probe [--no-subtree] [--filters MASK] [--programs] FOLDER
//
// Runs one TFileSystemWatcher on FOLDER and prints every event on stdout as one line: the kind
// (added, removed, modified, renamed, overflow, notshown), a tab, FileName1, a tab, FileName2. Names
// are escaped as the log shows them, so that no name can break or forge a line; a leftout event (the
// pseudo file systems left out) gives one line per folder, an overflow that stands for several
// folders has their count as its second name, and a notshown line (a folder whose changes the user
// may not see) how many changes it stands for. Output is flushed whenever the event loop goes idle,
// so once per batch. "ready" goes to stderr once every watch is in place (a large tree is walked
// on after the watcher's start returns). MASK is the filter mask in the watcher's documented form (0x001 file names ...
// 0x040 creation time, 0x100 security); the default 0x13 is what the main window uses, and an empty one is refused.
// SIGINT or SIGTERM ends the probe after flushing (on Windows Ctrl+C, Ctrl+Break or the console closing).
//
// --split-after K, --split-each N and --split-pid P set a test's read plan (Linux): the source's
// reads end after its K-th event, or after every N, counting only process P's events when given;
// on leaving, "split reads: E events counted, S reads ended early" goes to stderr.
//
// --programs names the process behind each change (fanotify: directly when run as root, through the
// privileged helper otherwise) in a fourth field: the pid, a space and the name, or the pid alone
// when the name is not known for sure; empty when the system did not say. Where the programs cannot
// be named, a "programsunnamed" line says why (the reason's words, then its number).

#include "log/LogFormat.h"
#include "watcher/FileSystemWatcher.h"

#ifndef _WIN32
#include "platform/linux/ReadSplits.h"
#endif

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/signalfd.h>
#include <unistd.h>
#endif

namespace {

int usage()
{
    std::fputs("usage: watch-probe [--no-subtree] [--filters MASK] [--programs] [--split-after K] [--split-each N]\n"
               "                   [--split-pid P] FOLDER\n",
               stderr);
    return 2;
}

// Writes a name as the log shows it. Plain ASCII names read the same either way and are most of a
// burst, so they skip the conversion.
void putName(const std::string& name)
{
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; });
    if (plain) {
        std::fwrite(name.data(), 1, name.size(), stdout);
        return;
    }
    const QByteArray shown = logName(name).toLocal8Bit();
    std::fwrite(shown.constData(), 1, static_cast<std::size_t>(shown.size()), stdout);
}

// The documented mask back to the filter set; false for bits that stand for no filter.
bool maskToFilters(unsigned long mask, TNotifyFilters& filters)
{
    if (mask & ~0x17FUL)
        return false;
    std::uint8_t bits = static_cast<std::uint8_t>(mask & 0x7F);
    if (mask & 0x100)
        bits |= 0x80;
    filters = TNotifyFilters::fromBits(bits);
    return true;
}

#ifdef _WIN32
// Runs on a thread of the system's: the quit is queued to the main thread.
BOOL WINAPI onConsoleEvent(DWORD)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    return TRUE;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    bool subTree = true;
    bool programs = false;
    unsigned long mask = 0x13;
    std::string folder;
    bool haveFolder = false;
    unsigned long split[3] = {0, 0, 0}; // after, each, pid
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const int splitField = arg == "--split-after" ? 0 : arg == "--split-each" ? 1 : arg == "--split-pid" ? 2 : -1;
        if (splitField >= 0 && i + 1 < argc) {
            char* end = nullptr;
            split[splitField] = std::strtoul(argv[++i], &end, 10);
            if (!end || *end)
                return usage();
        } else if (arg == "--no-subtree") {
            subTree = false;
        } else if (arg == "--programs") {
            programs = true;
        } else if (arg == "--filters" && i + 1 < argc) {
            const char* text = argv[++i];
            if (!*text) {
                std::fputs("watch-probe: --filters needs a mask, for instance 0x13\n", stderr);
                return usage();
            }
            char* end = nullptr;
            mask = std::strtoul(text, &end, 0);
            if (!end || *end)
                return usage();
        } else if (!haveFolder && (arg.empty() || arg[0] != '-')) {
            folder = arg;
            haveFolder = true;
        } else {
            return usage();
        }
    }
    TNotifyFilters filters;
    if (!haveFolder || !maskToFilters(mask, filters))
        return usage();

#ifndef _WIN32
    // Blocked before any thread exists, so that only the signalfd sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int sigFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sigFd < 0) {
        // The signals are blocked: without the descriptor nothing could stop the probe.
        std::perror("watch-probe: signalfd");
        return 1;
    }
#endif

    const bool splitting = split[0] || split[1];
#ifndef _WIN32
    if (splitting)
        setReadSplitsForTests({split[0], split[1], static_cast<pid_t>(split[2])});
#else
    if (splitting) {
        std::fputs("watch-probe: read plans are for the Linux sources\n", stderr);
        return usage();
    }
#endif

    static char outBuffer[1 << 20];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);

    QCoreApplication app(argc, argv);
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    QSocketNotifier stopNotifier(sigFd, QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
#endif

    bool unflushed = false;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [&unflushed] {
        if (unflushed) {
            std::fflush(stdout);
            unflushed = false;
        }
    });

    TFileSystemWatcher watcher;
    watcher.setWatchedDir(folder);
    watcher.setWatchSubTree(subTree);
    watcher.setNotifyFilters(filters);
    watcher.setNamePrograms(programs);
    const auto putProgram = [&watcher, programs] {
        if (!programs)
            return;
        std::putc('\t', stdout);
        const ChangeProgram& p = watcher.currentProgram();
        if (p.pid == 0)
            return;
        std::fprintf(stdout, "%d", static_cast<int>(p.pid));
        if (!p.name.empty()) {
            std::putc(' ', stdout);
            putName(p.name);
        }
    };
    watcher.setOnChange(
        [&unflushed, &putProgram](TFileOperation op, const std::string& name1, const std::string& name2) {
            if (op == foLeftOut) {
                for (std::size_t from = 0; from <= name1.size();) {
                    const std::size_t end = std::min(name1.find('\0', from), name1.size());
                    std::fputs("leftout\t", stdout);
                    putName(name1.substr(from, end - from));
                    std::fputs("\t\n", stdout);
                    from = end + 1;
                }
                unflushed = true;
                return;
            }
            std::fputs(fileOperationName(op), stdout);
            std::putc('\t', stdout);
            putName(name1);
            std::putc('\t', stdout);
            putName(name2);
            putProgram();
            std::putc('\n', stdout);
            unflushed = true;
        });
    bool ready = false;
    QObject::connect(&watcher, &TFileSystemWatcher::setupProgress, [&ready](qint64, bool done) {
        if (done && !ready) {
            ready = true;
            std::fputs("ready\n", stderr);
            std::fflush(stderr);
        }
    });
    watcher.setActived(true);

    const int rc = app.exec();
    watcher.setActived(false);
    std::fflush(stdout);
#ifndef _WIN32
    if (splitting)
        std::fprintf(stderr, "split reads: %zu events counted, %zu reads ended early\n", readSplitsCounted(),
                     readSplitsMade());
#endif
    return rc;
}
