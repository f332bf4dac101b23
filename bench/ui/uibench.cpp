// Benchmarks of the main window, each printed against a peer measured in the same run.
//
//   uibench burst N DIR     N files created in a watched folder: changes per second until the last
//                           one is in the memo (main window shown, prompts on), against inotifywait
//                           writing the same creations to a file. Also counts what was lost.
//   uibench memory N        resident memory of the program with N log lines in the memo, against
//                           the same lines held as plain strings.
//   uibench startup N QUIVEREL [PEER]
//                           N starts of QUIVEREL, time from spawning it to the first frame drawn
//                           into its mapped main window, against a bare Qt program showing one empty
//                           window (uibench-bare-window beside uibench), the two taking turns; on the
//                           X display in DISPLAY, with no window manager: windows map on the root.
//                           A PEER that is not a bare window is taken for another build of the
//                           program (its window is found by the program's title): two builds compared.
#include "bench/ui/BenchProcess.h"
#include "changes/ChangeStore.h"
#include "tests/support/Child.h"
#include "ui/Application.h"
#include "ui/LogView.h"
#include "ui/MainWindow.h"
#include "watcher/FileSystemWatcher.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A change handed to the window as its watcher `which` (1 or 2) reports one, without the kernel.
void reportChange(const MainWindow& window, int which, TFileOperation op, const std::string& name1,
                  const std::string& name2)
{
    const char* name = which == 1 ? "FileSystemWatcher1" : "FileSystemWatcher2";
    child<TFileSystemWatcher>(&window, name)->OnChange()(op, name1, name2);
}

void flushLog(const MainWindow& window)
{
    window.changes()->announceNow();
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

std::string fileName(const std::string& dir, int i)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "/f-%07d.txt", i);
    return dir + buf;
}

// Creates n empty files in dir, one after another, as fast as the file system allows.
void CreateFiles(const std::string& dir, int n)
{
    for (int i = 0; i < n; ++i) {
        const int fd = ::open(fileName(dir, i).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
}

struct BurstResult {
    double seconds = 0;
    long seen = 0;
};

// inotifywait writing every creation in dir to a file; done when the file holds n lines.
BurstResult BurstInotifywait(const std::string& dir, int n)
{
    const std::string outPath = dir + ".events";
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err[2];
    if (out < 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        std::perror("inotifywait output");
        std::exit(2);
    }
    const pid_t pid = spawnProgram({"inotifywait", "-m", "-e", "create", "--format", "%w%f", dir}, out, err[1]);
    ::close(out);
    ::close(err[1]);
    std::string said;
    char buf[512];
    while (said.find("Watches established") == std::string::npos) {
        const ssize_t r = ::read(err[0], buf, sizeof buf);
        if (r <= 0) {
            std::fprintf(stderr, "inotifywait did not start: %s\n", said.c_str());
            std::exit(2);
        }
        said.append(buf, size_t(r));
    }
    std::thread drain([fd = err[0]] {
        char b[512];
        while (::read(fd, b, sizeof b) > 0) { }
        ::close(fd);
    });

    BurstResult result;
    const auto t0 = Clock::now();
    std::thread creator(CreateFiles, dir, n);
    const int in = ::open(outPath.c_str(), O_RDONLY | O_CLOEXEC);
    const auto deadline = t0 + std::chrono::seconds(300);
    auto last = t0;
    while (result.seen < n && Clock::now() < deadline) {
        const ssize_t r = ::read(in, buf, sizeof buf);
        if (r > 0) {
            result.seen += std::count(buf, buf + r, '\n');
            last = Clock::now();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    result.seconds = Seconds(last - t0);
    creator.join();
    ::close(in);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    drain.join();
    return result;
}

// The program's main window watching dir; done when the last creation's line is in the memo.
BurstResult BurstQuiverel(const std::string& dir, int n)
{
    // Every kind logged, prompts on: no settings file where it runs.
    MainWindow form;
    form.show();
    child<QLineEdit>(&form, "Edit1")->setText(QString::fromLocal8Bit(dir.c_str()));
    child<QLineEdit>(&form, "Edit2")->clear();
    child<QPushButton>(&form, "Button1")->click();

    const QString lastLine = QString::fromLocal8Bit(fileName(dir, n - 1).c_str()) + QStringLiteral("   ");
    BurstResult result;
    const auto t0 = Clock::now();
    std::thread creator(CreateFiles, dir, n);
    const auto deadline = t0 + std::chrono::seconds(300);
    const LogLines& lines = child<LogView>(&form, "Memo1")->lines();
    auto done = [&] { return lines.count() > 1 && lines.text(lines.count() - 2).endsWith(lastLine); };
    while (!done() && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    result.seconds = Seconds(Clock::now() - t0);
    creator.join();
    child<QPushButton>(&form, "Button1")->click();
    const QString created = QStringLiteral(" 新  建: ");
    for (int line = 0; line < lines.count(); ++line)
        if (lines.text(line).contains(created))
            ++result.seen;
    return result;
}

int Burst(int n, const std::string& base, int rounds)
{
    fs::create_directories(base);
    // Button1 writes the settings file into the current folder.
    fs::current_path(base);
    std::printf("burst of %d creations, %d rounds (median)\n", n, rounds);
    std::vector<double> peerRates, ourRates;
    long peerLost = 0, ourLost = 0;
    for (int r = 0; r < rounds; ++r) {
        const std::string peerDir = base + "/peer" + std::to_string(r);
        const std::string ourDir = base + "/quiverel" + std::to_string(r);
        fs::remove_all(peerDir);
        fs::remove_all(ourDir);
        fs::create_directories(peerDir);
        fs::create_directories(ourDir);
        const BurstResult peer = BurstInotifywait(peerDir, n);
        const BurstResult ours = BurstQuiverel(ourDir, n);
        peerRates.push_back(peer.seen / peer.seconds);
        ourRates.push_back(ours.seen / ours.seconds);
        peerLost += n - peer.seen;
        ourLost += n - ours.seen;
        std::printf("  round %d: inotifywait %ld in %.3f s, quiverel %ld in %.3f s\n", r + 1, peer.seen, peer.seconds,
                    ours.seen, ours.seconds);
        fs::remove_all(peerDir);
        fs::remove_all(ourDir);
        fs::remove(peerDir + ".events");
    }
    std::sort(peerRates.begin(), peerRates.end());
    std::sort(ourRates.begin(), ourRates.end());
    const double peer = peerRates[peerRates.size() / 2];
    const double ours = ourRates[ourRates.size() / 2];
    std::printf("| %-28s | %14s | %8s | %6s |\n", "burst", "changes/s", "lost", "ratio");
    std::printf("| %-28s | %14.0f | %8ld | %6s |\n", "inotifywait to a file (peer)", peer, peerLost, "1.00");
    std::printf("| %-28s | %14.0f | %8ld | %6.2f |\n", "quiverel, memo shown", ours, ourLost, ours / peer);
    std::printf("goal: ratio >= 0.50, nothing lost: %s\n", ours / peer >= 0.5 && ourLost == 0 ? "met" : "NOT met");
    return 0;
}

// The peer of "memory": the same lines as plain strings, in a process of its own; prints the
// resident memory they add, in kB.
int MemoryPeer(int n)
{
    const long before = statusKb("VmRSS:");
    QStringList lines;
    const LogStamp stamp;
    long textBytes = 0;
    for (int i = 0; i < n; ++i) {
        lines << changeLogText(foAdded, stamp.now(), fileName("/home/user/watched/folder", i), "");
        textBytes += lines.back().toUtf8().size() + 1;
    }
    std::printf("%ld %ld\n", statusKb("VmRSS:") - before, textBytes);
    return 0;
}

int Memory(int n, const std::string& self)
{
    // The peer first, in its own process, so that neither figure holds the other's memory.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return 2;
    const pid_t pid = spawnProgram({self, "memory-peer", std::to_string(n)}, out[1], -1);
    ::close(out[1]);
    std::string said;
    char buf[256];
    for (ssize_t r; (r = ::read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, size_t(r));
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    long peerKb = 0, textBytes = 0;
    if (std::sscanf(said.c_str(), "%ld %ld", &peerKb, &textBytes) != 2)
        return 2;

    const long before = statusKb("VmRSS:");
    // No audio back end in the figure: the window starts from a settings file with prompts off.
    QTemporaryDir settingsFolder;
    const QString startFolder = QDir::currentPath();
    {
        QFile ini(settingsFolder.filePath(QStringLiteral("kelpocfg.ini")));
        if (!ini.open(QIODevice::WriteOnly) || ini.write("[saveconfig]\nifsound=1\n") < 0)
            return 2;
    }
    QDir::setCurrent(settingsFolder.path());
    MainWindow form;
    QDir::setCurrent(startFolder);
    form.show();
    QCoreApplication::processEvents();
    const long windowKb = statusKb("VmRSS:");
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i) {
        reportChange(form, 1, foAdded, fileName("/home/user/watched/folder", i), "");
        // A batch of the watcher is about a hundred changes, each batch one turn of the event loop.
        if (i % 128 == 127)
            QCoreApplication::processEvents();
    }
    flushLog(form);
    QCoreApplication::processEvents();
    const double secs = t.elapsed() / 1000.0;
    const long rss = statusKb("VmRSS:");
    std::printf("| %-36s | %10s | %6s |\n", "memory with the log", "MB", "ratio");
    std::printf("| %-36s | %10.1f | %6s |\n", "log text as UTF-8 bytes", textBytes / 1048576.0, "");
    std::printf("| %-36s | %10.1f | %6s |\n", "the same lines as QStrings (peer)", peerKb / 1024.0, "1.00");
    std::printf("| %-36s | %10.1f | %6.2f |\n", "memo's share of the program", (rss - windowKb) / 1024.0,
                double(rss - windowKb) / std::max(1L, peerKb));
    std::printf(
        "| %-36s | %10.1f | %6s |\n",
        qPrintable(
            QStringLiteral("program, %1 lines in the memo").arg(child<LogView>(&form, "Memo1")->lineCount() - 1)),
        rss / 1024.0, "");
    std::printf("  (resident before the window %.1f MB, with the empty window %.1f MB; %d lines logged in %.1f s)\n",
                before / 1024.0, windowKb / 1024.0, n, secs);
    std::printf("goal: under 400 MB: %s\n", rss / 1024.0 < 400 ? "met" : "NOT met");
    return 0;
}

// Times of one start, from spawning the program: its window mapped, and its first frame drawn into
// that window.
struct StartTimes {
    double mappedMs = 0;
    double paintedMs = 0;
};

// Watches the top-level windows of one display for one program's start: every window made on the
// root gets a damage object when it is created, before it can be drawn into, so the first frame a
// program puts into its main window is seen however soon after the mapping it comes.
class StartWatch {
public:
    explicit StartWatch(xcb_connection_t* c)
        : m_c(c)
        , m_root(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root)
        , m_netName(atom("_NET_WM_NAME"))
    {
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
        if (!damage || !damage->present) {
            std::fprintf(stderr, "startup: the X server has no DAMAGE extension\n");
            std::exit(2);
        }
        m_damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
        std::free(xcb_damage_query_version_reply(
            c, xcb_damage_query_version(c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
    }

    // Waits for a top-level window whose name contains `needle` to be mapped and then drawn into;
    // false on timeout.
    bool Wait(const char* needle, Clock::time_point t0, Clock::time_point deadline, StartTimes& times)
    {
        xcb_window_t shown = XCB_WINDOW_NONE;
        bool done = false;
        const int fd = xcb_get_file_descriptor(m_c);
        while (!done && Clock::now() < deadline) {
            xcb_generic_event_t* ev;
            while (!done && (ev = xcb_poll_for_event(m_c)) != nullptr) {
                const uint8_t type = ev->response_type & 0x7f;
                if (type == XCB_CREATE_NOTIFY) {
                    const xcb_window_t w = reinterpret_cast<xcb_create_notify_event_t*>(ev)->window;
                    xcb_damage_create(m_c, xcb_generate_id(m_c), w, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                    xcb_flush(m_c);
                } else if (type == XCB_MAP_NOTIFY && shown == XCB_WINDOW_NONE) {
                    const xcb_window_t w = reinterpret_cast<xcb_map_notify_event_t*>(ev)->window;
                    if (Named(w, needle)) {
                        shown = w;
                        times.mappedMs = Milliseconds(Clock::now() - t0);
                    }
                } else if (type == m_damageEvent && shown != XCB_WINDOW_NONE) {
                    if (reinterpret_cast<xcb_damage_notify_event_t*>(ev)->drawable == shown) {
                        times.paintedMs = Milliseconds(Clock::now() - t0);
                        done = true;
                    }
                }
                std::free(ev);
            }
            if (!done) {
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, 50);
            }
        }
        // A damage object goes with its window, when the program ends.
        return done;
    }

private:
    static double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

    xcb_atom_t atom(const char* name)
    {
        auto* r = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }

    bool Named(xcb_window_t w, const char* needle)
    {
        auto* p = xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, m_netName, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                         nullptr);
        const bool match = p &&
            std::string(static_cast<const char*>(xcb_get_property_value(p)), size_t(xcb_get_property_value_length(p)))
                    .find(needle) != std::string::npos;
        std::free(p);
        return match;
    }

    xcb_connection_t* m_c;
    xcb_window_t m_root;
    xcb_atom_t m_netName;
    uint8_t m_damageEvent = 0;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int Startup(int n, const std::string& quiverel, const std::string& bare)
{
    const bool barePeer = fs::path(bare).filename().string().starts_with("uibench-bare-window");
    const char* peerTitle = barePeer ? "bare window" : "V1.0";
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "startup: no X display\n");
        return 2;
    }
    StartWatch watch(c);

    const fs::path cwd = fs::temp_directory_path() / "quiverel-startbench";
    fs::create_directories(cwd);
    fs::current_path(cwd);
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto start = [&](const std::vector<std::string>& command, const char* needle) {
        const std::string& program = command.front();
        StartTimes times;
        const auto t0 = Clock::now();
        const pid_t pid = spawnProgram(command, devnull, devnull);
        const bool shown = watch.Wait(needle, t0, t0 + std::chrono::seconds(30), times);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        if (!shown) {
            std::fprintf(stderr, "startup: %s never showed and painted its window\n", program.c_str());
            std::exit(2);
        }
        return times;
    };
    // The programs take turns, so that whatever else loads the machine weighs on all alike. Beside the
    // bare window, the same window with one Chinese label shows what text alone costs.
    std::vector<double> peerMapped, peerPainted, labelMapped, labelPainted, ourMapped, ourPainted;
    for (int i = 0; i < n; ++i) {
        const StartTimes peer = start({bare}, peerTitle);
        peerMapped.push_back(peer.mappedMs);
        peerPainted.push_back(peer.paintedMs);
        if (barePeer) {
            const StartTimes label = start({bare, "--chinese-label"}, peerTitle);
            labelMapped.push_back(label.mappedMs);
            labelPainted.push_back(label.paintedMs);
        }
        const StartTimes ours = start({quiverel}, "V1.0");
        ourMapped.push_back(ours.mappedMs);
        ourPainted.push_back(ours.paintedMs);
    }
    const double peer = Median(peerPainted);
    const double ours = Median(ourPainted);
    std::printf("| %-24s | %16s | %17s | %6s |\n", "start-up", "mapped, median ms", "painted, median ms", "ratio");
    std::printf("| %-24s | %16.1f | %17.1f | %6s |\n", barePeer ? "bare Qt window (peer)" : "other build (peer)",
                Median(peerMapped), peer, "1.00");
    if (barePeer)
        std::printf("| %-24s | %16.1f | %17.1f | %6.2f |\n", "  with one Chinese label", Median(labelMapped),
                    Median(labelPainted), Median(labelPainted) / peer);
    std::printf("| %-24s | %16.1f | %17.1f | %6.2f |\n", "quiverel", Median(ourMapped), ours, ours / peer);
    std::printf("  (%d starts each, taking turns; ratio of the painted medians)\n", n);
    std::printf("goal: ratio <= 1.50: %s\n", ours / peer <= 1.5 ? "met" : "NOT met");
    xcb_disconnect(c);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "startup" && argc >= 4) {
        const fs::path bare =
            argc >= 5 ? fs::absolute(argv[4]) : fs::canonical("/proc/self/exe").parent_path() / "uibench-bare-window";
        return Startup(std::atoi(argv[2]), fs::absolute(argv[3]).string(), bare.string());
    }
    if (mode == "memory-peer" && argc >= 3) {
        QCoreApplication app(argc, argv);
        return MemoryPeer(std::atoi(argv[2]));
    }
    if ((mode == "burst" && argc >= 4) || (mode == "memory" && argc >= 3)) {
        // Offscreen: the window is shown and painted, with no display needed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        initApplication();
        if (mode == "burst")
            return Burst(std::atoi(argv[2]), argv[3], argc >= 5 ? std::atoi(argv[4]) : 3);
        return Memory(std::atoi(argv[2]), fs::canonical("/proc/self/exe").string());
    }
    std::fprintf(stderr, "usage: uibench burst N DIR [ROUNDS] | memory N | startup N QUIVEREL [BARE_WINDOW]\n");
    return 2;
}
