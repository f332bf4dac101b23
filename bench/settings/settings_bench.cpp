// Loading and saving a 1 MB settings file with a few thousand foreign entries, against peers measured
// in the same run on the same bytes: a plain read of the file, a plain write-beside-and-rename of it,
// and QSettings' INI format. Prints one table; see README.md for how to run it.

#include "settings/IniFile.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median;
    double best;
};

// Times body once per run and passes it the run index, so a body can use a file of its own for
// each run. The sorted list gives the median at index size/2 and the best at the front. For 31
// runs that is index 15. For an even count it is the upper of the two middle values. main keeps
// runs at 3 or more, so the list is never empty.
Figures measure(int runs, const std::function<void(int)>& body)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        body(i);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

// About 1 MB: forty foreign sections of a hundred entries each, with the settings section in the middle.
std::string settingsFile(int& foreignEntries)
{
    // The layout is a comment line, then forty [toolN] sections of a hundred entries each, with
    // [saveconfig] placed just before [tool20]. Each entry is "keyN = ", 250 letters and a
    // newline, so 4000 entries come to about 1 MB. foreignEntries ends at 4000.
    std::string s = "; kept by other tools\n";
    foreignEntries = 0;
    for (int section = 0; section < 40; ++section) {
        if (section == 20)
            s += "[saveconfig]\nnotreefiles=0\nifsound=0\nifnew=1\nifmod=0\nifrn=0\nifdel=0\nifadel=0\n"
                 "mon1=/home/user/projects\nmon2=\n\n";
        s += "[tool" + std::to_string(section) + "]\n";
        for (int entry = 0; entry < 100; ++entry, ++foreignEntries)
            s += "key" + std::to_string(entry) + " = " + std::string(250, char('a' + entry % 26)) + "\n";
        s += "\n";
    }
    return s;
}

// The file is truncated and written in a single write call, which counts only if every byte went
// out. With flush, fdatasync still runs after a short write, and a failure in the write, the sync
// or close makes the result false.
bool writeFile(const std::string& path, const std::string& bytes, bool flush)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (flush)
        ok = fdatasync(fd) == 0 && ok;
    return close(fd) == 0 && ok;
}

// A file that cannot be opened gives an empty string. A read error ends the loop quietly, so
// callers compare the size against the bytes they expect.
std::string readFile(const std::string& path)
{
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return out;
}

void fail(const char* what)
{
    std::fprintf(stderr, "settings_bench: %s\n", what);
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A count that atoi cannot read gives 0, which is raised to the minimum of 3.
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 31;

    QTemporaryDir temp;
    if (!temp.isValid())
        fail("no temporary folder");
    const std::string folder = temp.path().toStdString();
    const std::string path = folder + "/kelpocfg.ini";
    int foreign = 0;
    const std::string bytes = settingsFile(foreign);
    if (!writeFile(path, bytes, false))
        fail("cannot write the sample file");

    // QSettings keeps parsed files in a cache keyed by name; a fresh copy per run makes it parse.
    std::vector<std::string> copies;
    for (int i = 0; i < runs; ++i) {
        copies.push_back(folder + "/qsettings" + std::to_string(i) + ".ini");
        if (!writeFile(copies.back(), bytes, false))
            fail("cannot write a copy");
    }

    struct Row {
        const char* name;
        Figures figures;
        // peerRow is an index into rows, so it depends on push order. Row 0 is the plain read and
        // row 3 is the plain write beside.
        int peerRow; // the row this one is compared with, or -1
    };
    std::vector<Row> rows;

    rows.push_back({"plain read of the bytes",
                    measure(runs,
                            [&](int) {
                                if (readFile(path).size() != bytes.size())
                                    fail("short read");
                            }),
                    -1});
    rows.push_back({"LoadFromFile",
                    measure(runs,
                            [&](int) {
                                TMonitorOptions options;
                                LoadFromFile(path, options);
                                // Both values come from the [saveconfig] section, which proves the
                                // load found it among the foreign sections.
                                if (options.ifnew != 1 || options.mon1 != "/home/user/projects")
                                    fail("load read wrong values");
                            }),
                    0});
    rows.push_back({"QSettings(IniFormat) load",
                    measure(runs,
                            [&](int i) {
                                QSettings s(QString::fromStdString(copies[static_cast<std::size_t>(i)]),
                                            QSettings::IniFormat);
                                if (s.value("saveconfig/ifnew").toInt() != 1)
                                    fail("QSettings read a wrong value");
                            }),
                    0});

    const std::string beside = folder + "/plain.tmp";
    rows.push_back({"plain write beside + flush + rename",
                    measure(runs,
                            [&](int) {
                                // The rename replaces path with the original bytes on every run.
                                // The SaveToFile row that follows therefore starts from the full 1
                                // MB file.
                                if (!writeFile(beside, bytes, true) || rename(beside.c_str(), path.c_str()) != 0)
                                    fail("plain write failed");
                            }),
                    -1});
    TMonitorOptions saved;
    rows.push_back({"SaveToFile",
                    measure(runs,
                            [&](int i) {
                                // ifmod alternates between 0 and 1 from one run to the next, so
                                // consecutive saves are given different values.
                                saved.ifmod = i & 1;
                                SaveToFile(path, saved);
                            }),
                    3});
    rows.push_back(
        {"QSettings(IniFormat) load + set 9 + sync",
         measure(runs,
                 [&](int i) {
                     // This is the same copy that run i of the load row opened.
                     QSettings s(QString::fromStdString(copies[static_cast<std::size_t>(i)]), QSettings::IniFormat);
                     s.beginGroup("saveconfig");
                     for (const char* key : {"notreefiles", "ifsound", "ifnew", "ifmod", "ifrn", "ifdel", "ifadel"})
                         s.setValue(key, i & 1);
                     s.setValue("mon1", "/home/user/projects");
                     s.setValue("mon2", "");
                     s.endGroup();
                     // sync writes the changes to disk. Write errors appear only through status(),
                     // which is checked next.
                     s.sync();
                     if (s.status() != QSettings::NoError)
                         fail("QSettings could not write");
                 }),
         3});
    rows.push_back({"plain write in place, no flush",
                    measure(runs,
                            [&](int) {
                                // This writes plain.tmp, which the rename row moved away, so the
                                // first run creates it and later runs truncate it. Nothing is
                                // renamed or flushed.
                                if (!writeFile(beside, bytes, false))
                                    fail("plain write failed");
                            }),
                    -1});

    std::printf("settings file: %zu bytes, %d foreign entries, %d runs each (median and best, ms)\n\n", bytes.size(),
                foreign, runs);
    std::printf("%-42s %9s %9s %s\n", "operation", "median", "best", "median vs peer");
    for (const Row& r : rows) {
        std::printf("%-42s %9.3f %9.3f", r.name, r.figures.median, r.figures.best);
        // The ratio is this row's median over its peer's median. For example, 2.0 ms against 0.5
        // ms prints "4.00x".
        if (r.peerRow >= 0)
            std::printf(" %6.2fx %s", r.figures.median / rows[static_cast<std::size_t>(r.peerRow)].figures.median,
                        rows[static_cast<std::size_t>(r.peerRow)].name);
        std::printf("\n");
    }
    return 0;
}
