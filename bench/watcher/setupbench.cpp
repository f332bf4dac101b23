// Setup benchmark: how long until a whole tree (by default "/") is watched, against inotifywait -r on
// the same folder (the peer, started as a program, until it says "Watches established"), and how long
// the main thread stood still meanwhile: a 10 ms timer on the watcher's thread, its longest gap from
// just before setActived to the end of the setup (the window would freeze for that long).
//
// Usage: setupbench [FOLDER] [ROUNDS]
#include "watcher/FileSystemWatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// inotifywait -r FOLDER until it has its watches in place; -1 when it failed (its message on stderr).
double peerSetup(const std::string& folder)
{
    int err[2];
    if (pipe(err) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    const char* argv[] = {"inotifywait", "-m",     "-r", "-e",   "create",       "-e",   "delete",
                          "-e",          "modify", "-e", "move", folder.c_str(), nullptr};
    pid_t pid;
    const auto t0 = Clock::now();
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    posix_spawn_file_actions_destroy(&fa);
    close(err[1]);
    std::string seen;
    char buf[4096];
    double took = -1;
    for (;;) {
        const ssize_t n = read(err[0], buf, sizeof buf);
        if (n <= 0)
            break;
        seen.append(buf, std::size_t(n));
        if (seen.find("Watches established") != std::string::npos) {
            took = ms(Clock::now() - t0);
            break;
        }
    }
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
    close(err[0]);
    if (took < 0)
        std::printf("inotifywait failed: %s\n", seen.c_str());
    return took;
}

struct Ours {
    double setup; // setActived until the setup is done
    double call;  // setActived itself
    double stall; // longest gap of the 10 ms timer
    qint64 folders;
};

Ours ourSetup(const std::string& folder)
{
    TFileSystemWatcher w;
    w.setWatchedDir(folder);
    w.setNotifyFilters({nfFileNameChange, nfDirNameChange, nfWriteChange});
    w.setOnChange([](TFileOperation, const std::string&, const std::string&) {});
    Ours r{};
    QTimer timer;
    timer.setInterval(10);
    auto last = Clock::now();
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        r.stall = std::max(r.stall, ms(now - last));
        last = now;
    });
    bool done = false;
    QObject::connect(&w, &TFileSystemWatcher::setupProgress, [&](qint64 n, bool d) {
        r.folders = n;
        done = d;
    });
    timer.start();
    last = Clock::now();
    const auto t0 = Clock::now();
    w.setActived(true);
    r.call = ms(Clock::now() - t0);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    r.setup = ms(Clock::now() - t0);
    // The gap still open when the setup ended counts too.
    r.stall = std::max(r.stall, ms(Clock::now() - last));
    w.setActived(false);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : "/";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // The diagnostics of folders that cannot be watched are not the figure.
    std::fflush(stderr);
    QCoreApplication app(argc, argv);
    std::vector<double> peer, setup, call, stall;
    qint64 folders = 0;
    for (int i = 0; i < rounds; ++i) {
        const Ours o = ourSetup(folder);
        setup.push_back(o.setup);
        call.push_back(o.call);
        stall.push_back(o.stall);
        folders = o.folders;
        // Let go of the watches before the peer takes its own.
        QThread::msleep(500);
        peer.push_back(peerSetup(folder));
        QThread::msleep(500);
    }
    std::printf("folder %s, %d rounds (medians)\n", folder.c_str(), rounds);
    std::printf("%-46s %10.1f ms  (%lld folders watched)\n", "watcher: setActived until the setup is done",
                median(setup), static_cast<long long>(folders));
    std::printf("%-46s %10.1f ms\n", "inotifywait -r: until \"Watches established\"", median(peer));
    std::printf("%-46s %10.2f\n", "ratio watcher/inotifywait", median(peer) > 0 ? median(setup) / median(peer) : 0.0);
    std::printf("%-46s %10.1f ms\n", "setActived call (the main thread's share)", median(call));
    std::printf("%-46s %10.1f ms  (timer interval 10 ms)\n", "longest gap of the main thread's timer", median(stall));
    return 0;
}
