// Watcher benchmark: runs the same bursts of file-system changes once under watch-probe and once under
// inotifywait (the peer), each writing its events to a file, and prints one table row per workload and
// peer: changes made, events seen, lost %, and the drain time (first change to the last event seen).
// A second table gives the delay from a single change to its event line (median and 95th percentile).
//
// With --windows EXE RUNNER, the Windows build's watch-probe.exe runs the same bursts as a third peer,
// under Wine through RUNNER (tests/windows/wine-run); its figures include what Wine itself loses.
//
// With --programs the probe runs a second time as a peer of its own with --programs (as root: the
// fanotify source, whose mark sees the whole file system, so other processes' writes reach it too).
//
// With --busy N it measures instead what watching costs while the file system is busy elsewhere: each
// peer watches a small quiet folder while a writer (this program again, as a child) makes N files in a
// sibling folder; printed are the writer's processor time and wall time, the peer's processor time
// (its own and that of the processes it started, such as the helper of a probe that names programs
// without root, from /proc/PID/stat, until it has been idle for a second after the writer ended),
// their ratio, and
// the lines the peer printed (0: nothing from elsewhere came through). A first row has no watcher.
//
// Usage: watchbench PROBE [SCRATCH_DIR] [--programs] [--busy N] [--windows EXE RUNNER]
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Peer {
    std::string name;
    std::function<std::vector<std::string>(const std::string& dir)> argv;
    std::string readyWord; // what the peer prints on stderr once its watches are in place
    int linesPerRename;    // inotifywait prints MOVED_FROM and MOVED_TO as two lines
};

struct Running {
    pid_t pid = -1;
    std::string outPath;
};

void die(const char* what)
{
    std::perror(what);
    std::exit(2);
}

// Starts argv with stdout to outPath and stderr to a pipe; returns once readyWord was seen on stderr.
Running start(const std::vector<std::string>& argv, const std::string& outPath, const std::string& readyWord)
{
    int err[2];
    if (pipe(err) != 0)
        die("pipe");
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        die("open output");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Running r;
    r.outPath = outPath;
    if (posix_spawnp(&r.pid, args[0], &fa, nullptr, args.data(), environ) != 0)
        die("spawn");
    posix_spawn_file_actions_destroy(&fa);
    close(out);
    close(err[1]);
    std::string seen;
    char buf[4096];
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (seen.find(readyWord) == std::string::npos) {
        pollfd p{err[0], POLLIN, 0};
        if (poll(&p, 1, 1000) > 0) {
            ssize_t n = read(err[0], buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, size_t(n));
        }
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "%s never said '%s': %s\n", argv[0].c_str(), readyWord.c_str(), seen.c_str());
            std::exit(2);
        }
    }
    // Keep draining stderr so the peer never blocks on it.
    std::thread([fd = err[0]] {
        char b[4096];
        while (read(fd, b, sizeof b) > 0) { }
        close(fd);
    }).detach();
    return r;
}

void stop(Running& r)
{
    kill(r.pid, SIGTERM);
    int st;
    waitpid(r.pid, &st, 0);
}

off_t sizeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Waits until the output file has not grown for `quiet`, and returns when it last grew.
Clock::time_point lastGrowth(const std::string& path, std::chrono::milliseconds quiet)
{
    off_t size = sizeOf(path);
    auto grew = Clock::now();
    while (Clock::now() - grew < quiet) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        off_t s = sizeOf(path);
        if (s != size) {
            size = s;
            grew = Clock::now();
        }
    }
    return grew;
}

long countLines(const std::string& path, const char* prefix = nullptr)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return 0;
    long n = 0;
    char* line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, f) > 0)
        if (!prefix || std::strncmp(line, prefix, std::strlen(prefix)) == 0)
            ++n;
    std::free(line);
    std::fclose(f);
    return n;
}

void touch(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        die(path.c_str());
    close(fd);
}

struct Workload {
    std::string name;
    long changes;                                    // changes the workload makes
    std::function<void(const std::string&)> prepare; // before watching starts (not counted)
    std::function<void(const std::string&)> run;     // the burst
    bool renames;
};

std::vector<Workload> workloads()
{
    return {
        {"100000 files in one folder", 100000, [](const std::string&) {},
         [](const std::string& d) {
             for (int i = 0; i < 100000; ++i)
                 touch(d + "/f" + std::to_string(i));
         },
         false},
        {"100 new folders x 100 files", 100 * 101, [](const std::string&) {},
         [](const std::string& d) {
             for (int i = 0; i < 100; ++i) {
                 std::string sub = d + "/d" + std::to_string(i);
                 if (mkdir(sub.c_str(), 0755) != 0)
                     die("mkdir");
                 for (int j = 0; j < 100; ++j)
                     touch(sub + "/f" + std::to_string(j));
             }
         },
         false},
        {"10000 renames", 10000,
         [](const std::string& d) {
             for (int i = 0; i < 10000; ++i)
                 touch(d + "/a" + std::to_string(i));
         },
         [](const std::string& d) {
             for (int i = 0; i < 10000; ++i) {
                 std::string a = d + "/a" + std::to_string(i), b = d + "/b" + std::to_string(i);
                 if (rename(a.c_str(), b.c_str()) != 0)
                     die("rename");
             }
         },
         true},
    };
}

double median(std::vector<double> v, double q = 0.5)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1))];
}

// Delay from a single creation to its line: the peer writes into a pipe we read blocking.
std::vector<double> latencies(const Peer& peer, const std::string& dir, int samples)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        die("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    auto argv = peer.argv(dir);
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0)
        die("spawn");
    close(out[1]);
    close(err[1]);
    std::string seen;
    char buf[4096];
    while (seen.find(peer.readyWord) == std::string::npos) {
        ssize_t n = read(err[0], buf, sizeof buf);
        if (n <= 0)
            die("peer ended before it was ready");
        seen.append(buf, size_t(n));
    }
    std::thread([fd = err[0]] {
        char b[4096];
        while (read(fd, b, sizeof b) > 0) { }
        close(fd);
    }).detach();
    std::vector<double> ms;
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto t0 = Clock::now();
        touch(dir + "/lat" + std::to_string(i));
        ssize_t n = read(out[0], buf, sizeof buf);
        auto t1 = Clock::now();
        if (n <= 0)
            break;
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
    close(out[0]);
    return ms;
}

// A process's parent and the processor time (user and system) it has used so far, from
// /proc/PID/stat; false when it cannot be read.
bool processStat(pid_t pid, pid_t& parent, double& cpu)
{
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return false;
    char buf[1024];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The name in parentheses may hold spaces: the fields are counted from its closing one, which is
    // followed by field 3 (the state); the parent is field 4, utime and stime are fields 14 and 15.
    const char* p = std::strrchr(buf, ')');
    if (!p)
        return false;
    int ppid = 0;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(p + 1, " %*c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ppid, &utime, &stime) != 3)
        return false;
    parent = ppid;
    cpu = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    return true;
}

// Processor time a running process and every process beneath it have used so far: a probe that
// names programs without root does its reading in the privileged helper it started (through
// pkexec, which becomes the helper). -1 when the process itself cannot be read.
double cpuSeconds(pid_t pid)
{
    std::map<pid_t, std::pair<pid_t, double>> all;
    for (const auto& e : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pid_t parent = 0;
        double cpu = 0;
        if (processStat(std::stoi(name), parent, cpu))
            all[std::stoi(name)] = {parent, cpu};
    }
    if (!all.count(pid))
        return -1;
    double total = 0;
    for (const auto& [p, info] : all) {
        for (pid_t at = p; at > 1;) {
            if (at == pid) {
                total += info.second;
                break;
            }
            const auto up = all.find(at);
            at = up == all.end() ? 0 : up->second.first;
        }
    }
    return total;
}

double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Each peer watches a small quiet folder while a writer makes `files` files in a sibling folder on the
// same file system; the first row has no watcher, for the writer's own cost.
void busy(const std::vector<Peer>& peers, const std::string& scratch, long files)
{
    std::printf("%ld files made next to a watched folder of 10 files\n", files);
    std::printf("%-12s %12s %12s %12s %12s %8s\n", "peer", "writer cpu s", "writer wall s", "peer cpu s", "peer/writer",
                "lines");
    const std::string watched = scratch + "/quiet", elsewhere = scratch + "/busy", out = scratch + "/quiet.out";
    for (int i = -1; i < int(peers.size()); ++i) {
        fs::create_directories(watched);
        for (int k = 0; k < 10; ++k)
            touch(watched + "/k" + std::to_string(k));
        fs::create_directories(elsewhere);
        const bool watching = i >= 0;
        Running r;
        if (watching)
            r = start(peers[size_t(i)].argv(watched), out, peers[size_t(i)].readyWord);
        const double before = watching ? cpuSeconds(r.pid) : 0;
        const auto t0 = Clock::now();
        const std::string count = std::to_string(files);
        const char* writerArgv[] = {"watchbench", "--make-files", elsewhere.c_str(), count.c_str(), nullptr};
        pid_t writer;
        if (posix_spawn(&writer, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(writerArgv), environ) != 0)
            die("spawn writer");
        int st;
        rusage ru{};
        if (wait4(writer, &st, 0, &ru) != writer || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
            die("writer");
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double writerCpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
        double peerCpu = 0;
        long lines = 0;
        if (watching) {
            // The peer may still be reading what the writer made: it is done once it has used no
            // processor time for a second.
            double last = cpuSeconds(r.pid);
            auto idleSince = Clock::now();
            const auto giveUp = Clock::now() + std::chrono::minutes(5);
            while (Clock::now() - idleSince < std::chrono::seconds(1) && Clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const double c = cpuSeconds(r.pid);
                if (c != last) {
                    last = c;
                    idleSince = Clock::now();
                }
            }
            peerCpu = last - before;
            stop(r);
            lines = countLines(out);
        }
        std::printf("%-12s %12.2f %12.2f %12.2f %12.3f %8ld\n", watching ? peers[size_t(i)].name.c_str() : "(none)",
                    writerCpu, wall, peerCpu, writerCpu > 0 ? peerCpu / writerCpu : 0.0, lines);
        std::fflush(stdout);
        fs::remove_all(elsewhere);
        fs::remove_all(watched);
        fs::remove(out);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // The writer of --busy: this program started again.
    if (args.size() == 3 && args[0] == "--make-files") {
        const long n = std::atol(args[2].c_str());
        for (long i = 0; i < n; ++i)
            touch(args[1] + "/f" + std::to_string(i));
        return 0;
    }
    std::string windowsProbe, runner;
    bool programs = false;
    long busyFiles = 0;
    bool busyAsked = false;
    for (std::size_t i = 0; i < args.size();) {
        if (args[i] == "--windows" && i + 2 < args.size()) {
            windowsProbe = args[i + 1];
            runner = args[i + 2];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i) + 3);
        } else if (args[i] == "--programs") {
            programs = true;
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (args[i] == "--busy" && i + 1 < args.size()) {
            busyFiles = std::atol(args[i + 1].c_str());
            busyAsked = true;
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        } else {
            ++i;
        }
    }
    if (args.empty() || (busyAsked && busyFiles <= 0)) {
        std::fprintf(stderr, "usage: %s PROBE [SCRATCH_DIR] [--programs] [--busy N] [--windows EXE RUNNER]\n", argv[0]);
        return 2;
    }
    const std::string probe = args[0];
    const std::string scratch = args.size() > 1 ? args[1] : fs::temp_directory_path().string() + "/watchbench";
    fs::remove_all(scratch);
    fs::create_directories(scratch);

    // Both peers watch the same kinds of change: names, folders and writes.
    std::vector<Peer> peers = {
        {"watch-probe",
         [&](const std::string& d) {
             return std::vector<std::string>{probe, d};
         },
         "ready", 1},
    };
    if (programs) {
        peers.push_back({"probe-fan",
                         [&](const std::string& d) {
                             return std::vector<std::string>{probe, "--programs", d};
                         },
                         "ready", 1});
    }
    peers.push_back({"inotifywait",
                     [](const std::string& d) {
                         return std::vector<std::string>{"inotifywait", "-m",       "-r",      "-e",     "create",
                                                         "-e",          "delete",   "-e",      "modify", "-e",
                                                         "move",        "--format", "%e %w%f", d};
                     },
                     "Watches established", 2});
    const std::size_t peerIndex = peers.size() - 1;
    if (!windowsProbe.empty()) {
        // Wine shows this machine's root as drive Z:.
        peers.push_back({"probe.exe",
                         [&](const std::string& d) {
                             std::string w = "Z:" + d;
                             std::replace(w.begin(), w.end(), '/', '\\');
                             return std::vector<std::string>{runner, windowsProbe, w};
                         },
                         "ready", 1});
    }

    if (busyFiles > 0) {
        busy(peers, scratch, busyFiles);
        fs::remove_all(scratch);
        return 0;
    }

    std::printf("%-30s %-12s %9s %9s %8s %10s\n", "workload", "peer", "changes", "events", "lost %", "drain ms");
    int run = 0;
    for (const auto& w : workloads()) {
        std::vector<double> drains;
        for (const auto& p : peers) {
            std::string dir = scratch + "/run" + std::to_string(run++);
            fs::create_directories(dir);
            w.prepare(dir);
            Running r = start(p.argv(dir), dir + ".out", p.readyWord);
            auto t0 = Clock::now();
            w.run(dir);
            auto tEnd = lastGrowth(r.outPath, std::chrono::milliseconds(3000));
            stop(r);
            long lines = countLines(r.outPath);
            long events = w.renames ? lines / p.linesPerRename : lines;
            double lost = 100.0 * double(std::max(0L, w.changes - events)) / double(w.changes);
            double drain = std::chrono::duration<double, std::milli>(tEnd - t0).count();
            drains.push_back(drain);
            std::printf("%-30s %-12s %9ld %9ld %8.2f %10.1f\n", w.name.c_str(), p.name.c_str(), w.changes, events, lost,
                        drain);
            std::fflush(stdout);
            fs::remove_all(dir);
        }
        for (std::size_t i = 0; i < peerIndex; ++i)
            std::printf("%-30s %-12s drain ratio %s/inotifywait = %.2f\n", "", "", peers[i].name.c_str(),
                        drains[peerIndex] > 0 ? drains[i] / drains[peerIndex] : 0.0);
        if (drains.size() > peerIndex + 1)
            std::printf("%-30s %-12s drain ratio probe.exe/watch-probe = %.2f\n", "", "",
                        drains[0] > 0 ? drains[peerIndex + 1] / drains[0] : 0.0);
    }

    std::printf("\n%-12s %8s %12s %12s\n", "peer", "samples", "median ms", "p95 ms");
    for (const auto& p : peers) {
        std::string dir = scratch + "/lat" + std::to_string(run++);
        fs::create_directories(dir);
        auto ms = latencies(p, dir, 200);
        std::printf("%-12s %8zu %12.3f %12.3f\n", p.name.c_str(), ms.size(), median(ms), median(ms, 0.95));
        fs::remove_all(dir);
    }
    fs::remove_all(scratch);
    return 0;
}
