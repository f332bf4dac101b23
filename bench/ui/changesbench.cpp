// Benchmarks of the kept changes and the changes window, each printed against a peer measured in
// the same run.
//
//   changesbench memory N   resident memory of the program with N changes kept, the main window and
//                           the changes window both shown, against the same log lines held as UTF-8
//                           strings in a process of their own.
//   changesbench query N    a filter and the summary over N kept records, through the changes
//                           window's model and summary, against `grep -F -c` over the same records
//                           exported as JSON Lines.
//   changesbench stall N DIR
//                           N files created in a watched folder while the changes window is open:
//                           the longest time the main thread went without turning its event loop,
//                           against the same burst with the changes window closed.
#include "bench/ui/BenchProcess.h"
#include "changes/ChangeExport.h"
#include "changes/ChangeLines.h"
#include "changes/ChangeStore.h"
#include "tests/support/Child.h"
#include "ui/Application.h"
#include "ui/MainWindow.h"
#include "ui/changes/ChangesModel.h"
#include "ui/changes/ChangesWindow.h"
#include "ui/changes/SummaryView.h"
#include "watcher/FileSystemWatcher.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs argv and returns what it wrote to its standard output.
std::string runForOutput(const std::vector<std::string>& argv)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        std::exit(2);
    const pid_t pid = spawnProgram(argv, out[1], -1);
    ::close(out[1]);
    std::string said;
    char buf[4096];
    for (ssize_t r; (r = ::read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, size_t(r));
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    return said;
}

std::string fileName(const std::string& dir, int i)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "/f-%07d.txt", i);
    return dir + buf;
}

// The main window, with prompts off so that no audio back end weighs in the figures.
std::unique_ptr<MainWindow> quietWindow()
{
    QTemporaryDir settingsFolder;
    const QString startFolder = QDir::currentPath();
    QFile ini(settingsFolder.filePath(QStringLiteral("kelpocfg.ini")));
    if (!ini.open(QIODevice::WriteOnly) || ini.write("[saveconfig]\nifsound=1\n") < 0)
        std::exit(2);
    ini.close();
    QDir::setCurrent(settingsFolder.path());
    auto form = std::make_unique<MainWindow>();
    QDir::setCurrent(startFolder);
    return form;
}

// The peer of "memory": the same lines as UTF-8 strings; prints the resident memory they add, kB.
int memoryPeer(int n)
{
    const long before = statusKb("VmRSS:");
    std::vector<std::string> lines;
    const LogStamp stamp;
    for (int i = 0; i < n; ++i)
        lines.push_back(
            changeLogText(foAdded, stamp.now(), fileName("/home/user/watched/folder", i), "").toUtf8().toStdString());
    std::printf("%ld\n", statusKb("VmRSS:") - before);
    return 0;
}

int memory(int n, const std::string& self)
{
    const long peerKb = std::atol(runForOutput({self, "memory-peer", std::to_string(n)}).c_str());
    const long before = statusKb("VmRSS:");
    std::unique_ptr<MainWindow> form = quietWindow();
    form->show();
    ChangesWindow changes(form->changes(), true);
    changes.show();
    QCoreApplication::processEvents();
    const long windowsKb = statusKb("VmRSS:");
    TFileSystemWatcher* watcher = child<TFileSystemWatcher>(form.get(), "FileSystemWatcher1");
    for (int i = 0; i < n; ++i) {
        watcher->OnChange()(foAdded, fileName("/home/user/watched/folder", i), "");
        // A batch of the watcher is about a hundred changes, each batch one turn of the event loop.
        if (i % 128 == 127)
            QCoreApplication::processEvents();
    }
    form->changes()->announceNow();
    QCoreApplication::processEvents();
    const long rss = statusKb("VmRSS:");
    std::printf("| %-44s | %8s | %6s |\n", "memory", "MB", "ratio");
    std::printf("| %-44s | %8.1f | %6s |\n", "the lines as UTF-8 strings (peer)", peerKb / 1024.0, "1.00");
    std::printf("| %-44s | %8.1f | %6.2f |\n", "what the changes add to the program", (rss - windowsKb) / 1024.0,
                double(rss - windowsKb) / std::max(1L, peerKb));
    std::printf("| %-44s | %8.1f | %6s |\n",
                qPrintable(QStringLiteral("program, both windows, %1 changes").arg(changes.model()->rowCount())),
                rss / 1024.0, "");
    std::printf("  (resident before the windows %.1f MB, with both windows empty %.1f MB)\n", before / 1024.0,
                windowsKb / 1024.0);
    std::printf("goal: program under 150 MB: %s\n", rss / 1024.0 < 150 ? "met" : "NOT met");
    return 0;
}

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Records as an install leaves them: a thousand folders, fifty programs in chains of parents.
void fillStore(ChangeStore& store, int n)
{
    std::vector<ChangeProgram> programs;
    for (int p = 0; p < 50; ++p)
        programs.push_back(ChangeProgram{1000 + p, "prog" + std::to_string(p), "/usr/bin/prog" + std::to_string(p),
                                         p == 0 ? 1 : 1000 + p - 1, p == 0 ? "init" : "prog" + std::to_string(p - 1)});
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < n; ++i) {
        char folder[64];
        std::snprintf(folder, sizeof folder, "/usr/share/doc/package-%03d", i % 1000);
        const std::string name = fileName(folder, i);
        ChangeStore::Change c;
        c.utcMSecs = t0 + i;
        c.kind = RecordKind(i % 3);
        c.name1 = name;
        c.program = &programs[std::size_t(i / 997 % 50)];
        store.add(c);
    }
    store.announceNow();
}

int query(int n)
{
    ChangeStore store;
    fillStore(store, n);
    ChangesWindow window(&store, true);
    window.show();
    QCoreApplication::processEvents();

    QTemporaryDir dir;
    const QString jsonl = dir.filePath(QStringLiteral("all.jsonl"));
    {
        QFile out(jsonl);
        if (!out.open(QIODevice::WriteOnly) ||
            !writeChanges(out, ExportFormat::JsonLines, store, window.model()->rows()))
            return 2;
    }
    const std::string file = jsonl.toStdString();
    struct Case {
        const char* what;
        QString path;
        QString program;
        bool withStarted;
        const char* grepFor;
    };
    const Case cases[] = {
        {"path piece", QStringLiteral("f-00012"), QString(), false, "f-00012"},
        {"wildcard", QStringLiteral("*/package-123/*"), QString(), false, "/package-123/"},
        {"program with what it started", QString(), QStringLiteral("prog40"), true, "\"program\":\"prog4"},
    };
    std::printf("| %-30s | %8s | %10s | %10s | %6s |\n", "query over the records", "shown", "ours, s", "grep, s",
                "ratio");
    double worstFilter = 0;
    for (const Case& c : cases) {
        ChangeFilter filter;
        filter.path = c.path;
        filter.program = c.program;
        filter.withStarted = c.withStarted;
        auto t = Clock::now();
        window.model()->setFilter(filter);
        QCoreApplication::processEvents();
        const double ours = secondsSince(t);
        worstFilter = std::max(worstFilter, ours);
        t = Clock::now();
        const std::string count = runForOutput({"grep", "-F", "-c", c.grepFor, file});
        const double grep = secondsSince(t);
        std::printf("| %-30s | %8d | %10.3f | %10.3f | %6.2f |\n", c.what, window.model()->rowCount(), ours, grep,
                    ours / grep);
        (void)count;
    }
    window.model()->setFilter(ChangeFilter{});
    std::vector<ChangeStore::Index> all = window.model()->rows();
    auto t = Clock::now();
    window.summary()->summarize(all);
    const double summary = secondsSince(t);
    t = Clock::now();
    runForOutput({"grep", "-F", "-c", "\"kind\":\"added\"", file});
    const double grep = secondsSince(t);
    std::printf("| %-30s | %8zu | %10.3f | %10.3f | %6.2f |\n", "summary of all", all.size(), summary, grep,
                summary / grep);
    std::printf("goal: filter within 0.2 s: %s; summary within 1 s: %s\n", worstFilter <= 0.2 ? "met" : "NOT met",
                summary <= 1.0 ? "met" : "NOT met");
    return 0;
}

// The longest gap between turns of the main thread's event loop while n files are made in a
// watched folder, until the last one is kept.
double burstStall(const std::string& dir, int n, bool changesWindowOpen)
{
    std::unique_ptr<MainWindow> form = quietWindow();
    form->show();
    std::unique_ptr<ChangesWindow> changes;
    if (changesWindowOpen) {
        changes = std::make_unique<ChangesWindow>(form->changes(), true);
        changes->show();
    }
    child<QLineEdit>(form.get(), "Edit1")->setText(QString::fromLocal8Bit(dir.c_str()));
    child<QLineEdit>(form.get(), "Edit2")->clear();
    child<QPushButton>(form.get(), "Button1")->click();
    QCoreApplication::processEvents();
    double worst = 0;
    auto last = Clock::now();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        worst = std::max(worst, std::chrono::duration<double>(now - last).count());
        last = now;
    });
    tick.start(5);
    std::thread creator([&] {
        for (int i = 0; i < n; ++i) {
            const int fd = ::open(fileName(dir, i).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    });
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    last = Clock::now();
    while (form->changes()->size() < std::size_t(n) && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    creator.join();
    tick.stop();
    return worst;
}

int stall(int n, const std::string& base)
{
    double with = 0, without = 0;
    for (int round = 0; round < 2; ++round) {
        for (const bool open : {false, true}) {
            const std::string dir = base + (open ? "/with" : "/without") + std::to_string(round);
            fs::remove_all(dir);
            fs::create_directories(dir);
            const double worst = burstStall(dir, n, open);
            (open ? with : without) = std::max(open ? with : without, worst);
            fs::remove_all(dir);
        }
    }
    std::printf("| %-36s | %12s | %6s |\n", "longest stall of the main thread", "ms", "ratio");
    std::printf("| %-36s | %12.1f | %6s |\n", "changes window closed (peer)", without * 1000, "1.00");
    std::printf("| %-36s | %12.1f | %6.2f |\n", "changes window open", with * 1000, with / std::max(1e-9, without));
    std::printf("goal: under 100 ms: %s\n", with < 0.1 ? "met" : "NOT met");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (mode == "memory-peer" && argc >= 3) {
        QCoreApplication app(argc, argv);
        return memoryPeer(std::atoi(argv[2]));
    }
    if ((mode == "memory" || mode == "query") && argc >= 3) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        initApplication();
        if (mode == "query")
            return query(std::atoi(argv[2]));
        return memory(std::atoi(argv[2]), fs::canonical("/proc/self/exe").string());
    }
    if (mode == "stall" && argc >= 4) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        initApplication();
        return stall(std::atoi(argv[2]), argv[3]);
    }
    std::fprintf(stderr, "usage: changesbench memory N | query N | stall N DIR\n");
    return 1;
}
