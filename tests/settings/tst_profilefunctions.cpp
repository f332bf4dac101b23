// The settings file read and written here and by the Windows profile functions (GetPrivateProfileStringA,
// WritePrivateProfileStringA) as Wine implements them: a small mingw program, run under wine64 with the
// Chinese ANSI code page, answers for them. Generated files mix what a hand-edited settings file can
// hold, under every line-end form, from fixed seeds; every file goes through one Wine process.
//
// Wine departs from Windows in four places, and there this reader keeps what Windows does:
// - a UTF-8 byte-order mark: Windows reads the bytes as ANSI text, so a header on the first line is no
//   header; Wine skips the mark and reads the rest as UTF-8;
// - "[name" without "]" opens a section on Windows; Wine takes the line for a key;
// - a line without "=" is no key on Windows (the section's key list leaves it out); Wine makes it a key
//   without a value, which hides a later entry of the same name;
// - a section name ends at the first "]" on Windows, at the last one in Wine.
// A file that holds one of these must read in Wine, once each such line is spelt so that both sides
// agree on it (its neutral form), as it reads here; any other file must read exactly alike.

#include "settings/IniFile.h"
#include "settings/Settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace std::string_literals;

namespace {

constexpr std::array<const char*, 9> Keys = {"notreefiles", "ifsound", "ifnew", "ifmod", "ifrn",
                                             "ifdel",       "ifadel",  "mon1",  "mon2"};
using Values = std::array<std::string, 9>;

const std::string Bom = "\xEF\xBB\xBF";

// GBK bytes; the last three end in "[", "\" and "]" as their second byte.
const std::string NewFolder = "\xD0\xC2\xBD\xA8\xCE\xC4\xBC\xFE\xBC\xD0";
const std::string Test = "\xB2\xE2\xCA\xD4";
const std::string Chinese = "\xD6\xD0\xCE\xC4";
const std::string Catalogue = "\xC4\xBF\xC2\xBC";
const std::string TrailBytes = "\x87\x5B"
                               "\x87\x5C"
                               "\x87\x5D";

enum Departure : unsigned { ByteOrderMark = 1, UnclosedHeader = 2, LineWithoutEquals = 4, SecondBracket = 8 };
constexpr std::array<Departure, 4> AllDepartures = {ByteOrderMark, UnclosedHeader, LineWithoutEquals, SecondBracket};

const char* nameOf(Departure d)
{
    switch (d) {
    case ByteOrderMark:
        return "byte-order mark";
    case UnclosedHeader:
        return "header without ]";
    case LineWithoutEquals:
        return "line without =";
    case SecondBracket:
        return "second ] in a header";
    }
    return "?";
}

struct Line {
    std::string text;
    std::string eol;
};

// Lines as the reader sees them: ended by LF, CR LF or a lone CR.
std::vector<Line> splitLines(const std::string& s)
{
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t end = s.find_first_of("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back({s.substr(pos), ""});
            break;
        }
        const std::size_t eolLength = (s[end] == '\r' && end + 1 < s.size() && s[end + 1] == '\n') ? 2 : 1;
        lines.push_back({s.substr(pos, end - pos), s.substr(end, eolLength)});
        pos = end + eolLength;
    }
    return lines;
}

std::string trimmed(std::string_view s)
{
    const std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos)
        return {};
    return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

// Which of the departures a file holds, and the file with each of them spelt the way both sides read
// alike: the mark becomes a letter, a header gets its "]" or loses what follows its first one, and a
// line without "=" becomes a comment. None of these changes what this reader reads.
unsigned departuresIn(const std::string& content, std::string* neutral = nullptr)
{
    unsigned found = 0;
    std::string body = content;
    if (body.compare(0, Bom.size(), Bom) == 0) {
        found |= ByteOrderMark;
        body.replace(0, Bom.size(), "x");
    }
    std::string out;
    for (Line& l : splitLines(body)) {
        const std::string t = trimmed(l.text);
        if (!t.empty() && t.front() == '[') {
            const std::size_t close = l.text.find(']');
            if (close == std::string::npos) {
                found |= UnclosedHeader;
                l.text += "]";
            } else if (l.text.find(']', close + 1) != std::string::npos) {
                found |= SecondBracket;
                l.text.resize(close + 1);
            }
        } else if (!t.empty() && t.front() != ';' && t.find('=') == std::string::npos) {
            found |= LineWithoutEquals;
            l.text = ";" + l.text;
        }
        out += l.text + l.eol;
    }
    if (neutral)
        *neutral = out;
    return found;
}

std::string hexToken(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = ":";
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool fromHexToken(const QByteArray& token, std::string& out)
{
    if (!token.startsWith(':') || token.size() % 2 == 0)
        return false;
    const QByteArray bytes = QByteArray::fromHex(token.mid(1));
    if (bytes.size() * 2 != token.size() - 1)
        return false;
    out = bytes.toStdString();
    return true;
}

QString show(const std::string& s)
{
    return QString::fromLatin1(QByteArray::fromStdString(s).toPercentEncoding(" /\\:;=\"'$+-_.,"));
}

QString showValues(const Values& v)
{
    QStringList parts;
    for (std::size_t k = 0; k < Keys.size(); ++k)
        parts << QString::fromLatin1(Keys[k]) + "=" + show(v[k]);
    return parts.join(' ');
}

std::string readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "<unreadable>"s;
}

bool writeAll(const QString& path, const std::string& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
        f.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

Values oursRead(const QString& path)
{
    const TIniFile ini(path.toStdString());
    Values v;
    for (std::size_t k = 0; k < Keys.size(); ++k)
        v[k] = ini.readString("saveconfig", Keys[k], "");
    return v;
}

// The strings the program hands to the profile functions for a record.
Values asWritten(const TMonitorOptions& o)
{
    return {std::to_string(o.notreefiles),
            std::to_string(o.ifsound),
            std::to_string(o.ifnew),
            std::to_string(o.ifmod),
            std::to_string(o.ifrn),
            std::to_string(o.ifdel),
            std::to_string(o.ifadel),
            o.mon1,
            o.mon2};
}

// Records the program writes: its own 0 and 1, numbers kept from a hand edit, folder paths with and
// without blanks, quotation marks and GBK names.
std::vector<TMonitorOptions> writtenRecords()
{
    return {
        {},
        {1, 1, 1, 1, 1, 1, 1, "C:\\Program Files\\Quiverel", "D:\\" + NewFolder + "\\" + Test + " " + Catalogue},
        {0, 1, 0, 1, 0, 1, 0, "/home/u/watched folder", ""},
        {2, -1, 2147483647, -2147483647 - 1, 0, 1, 0, "\"C:\\quoted path\"", "it's \"half"},
        {0, 0, 1, 0, 0, 0, 1, " leading blank", "trailing blank "},
        {1, 0, 0, 0, 0, 0, 0, "E:\\" + TrailBytes + "\\x", "C:\\a=b;c [d]"},
    };
}

// Draws from a fixed sequence: the same seed gives the same files with any standard library.
class Draw {
public:
    explicit Draw(std::uint32_t seed)
        : m_engine(seed)
    {
    }
    unsigned below(std::size_t n) { return static_cast<unsigned>(m_engine() % n); }
    bool percent(unsigned p) { return below(100) < p; }
    const std::string& pick(const std::vector<std::string>& v) { return v[below(v.size())]; }

private:
    std::mt19937 m_engine;
};

// A settings file as a person or another tool might leave it. With `departures` off it holds none of
// the four constructs on which Wine and Windows part.
std::string generatedFile(std::uint32_t seed, bool departures)
{
    Draw d(seed);
    const std::vector<std::string> numbers = {"0",    "1",          "2",           "-1",         "+1",  "$1",  "0x1",
                                              "0X1f", "2147483647", "-2147483648", "2147483648", "abc", "1 2", ""};
    const std::vector<std::string> paths = {"C:\\Program Files\\Quiverel",
                                            "/home/u/a b",
                                            "D:\\" + NewFolder + "\\" + Test,
                                            "E:\\" + TrailBytes,
                                            "a=b;c",
                                            "x;y",
                                            "it's",
                                            "say \"hi\"",
                                            "C:\\a]b[c",
                                            Chinese};
    const std::vector<std::string> blanks = {"", "", " ", "\t", "  \t"};
    const std::vector<std::string> equals = {"=", "=", " = ", "\t=", "= "};
    const std::vector<std::string> goodHeaders = {"[saveconfig]",        "[SaveConfig]",       "[SAVECONFIG]",
                                                  " [saveconfig]",       "[ saveconfig ]",     "[\tsaveconfig]",
                                                  "[saveconfig] ; note", "[saveconfig]ifnew=1"};
    const std::vector<std::string> badHeaders = {"[saveconfig", "[saveconfig  ", "[SaveConfig\t"};
    const std::vector<std::string> bracketHeaders = {"[saveconfig]]", "[saveconfig]x]"};
    const std::vector<std::string> foreignHeaders = {"[other]", "[save config]", "[saveconfigx]", "[" + Chinese + "]",
                                                     "[]"};
    const std::vector<std::string> strays = {"; comment", ";ifnew=1", "  ;mon1=x", "# ifadel=1", "other=1", "mon3=x",
                                             "ifnewx=1",  "if new=1", "=1",        "",           "   "};

    auto spelt = [&](const std::string& key) {
        std::string s;
        for (const char c : key)
            s += (c >= 'a' && c <= 'z' && d.percent(20)) ? static_cast<char>(c - 'a' + 'A') : c;
        return s;
    };
    auto value = [&](std::size_t k) {
        // Mostly what the key holds: a number for the seven switches, a path for the two folders.
        const bool usual = d.percent(85);
        std::string v = (k < 7) == usual ? d.pick(numbers) : d.pick(paths);
        if (d.percent(4)) { // reads are cut at 2047 bytes
            const std::size_t length = 2045 + d.below(5) + (d.percent(20) ? 1000 : 0);
            return d.pick(blanks) + std::string(length, static_cast<char>('a' + d.below(3))) + d.pick(blanks);
        }
        switch (d.below(8)) {
        case 0:
            return " " + v + " ";
        case 1:
            return "\t" + v + "\t";
        case 2:
            return "\"" + v + "\"";
        case 3:
            return "'" + v + "'";
        case 4:
            return "\"" + v + "'";
        case 5:
            return "  \"" + v + "\"  ";
        default:
            return v;
        }
    };
    auto entry = [&](std::size_t k) { return d.pick(blanks) + spelt(Keys[k]) + d.pick(equals) + value(k); };

    std::vector<std::string> lines;
    if (d.percent(30))
        for (unsigned n = d.below(3) + 1; n > 0; --n)
            lines.push_back(d.percent(50) ? entry(d.below(Keys.size())) : d.pick(strays));
    for (unsigned sections = d.below(4) + 1; sections > 0; --sections) {
        const unsigned kind = d.below(100);
        if (departures && kind < 7)
            lines.push_back(d.pick(badHeaders));
        else if (departures && kind < 12)
            lines.push_back(d.pick(bracketHeaders));
        else if (kind < 70)
            lines.push_back(d.pick(goodHeaders));
        else
            lines.push_back(d.pick(foreignHeaders));
        for (unsigned n = d.below(11); n > 0; --n) {
            const unsigned what = d.below(100);
            if (departures && what < 4)
                lines.push_back(d.pick(blanks) + spelt(Keys[d.below(Keys.size())]) + d.pick(blanks));
            else if (what < 60)
                lines.push_back(entry(d.below(Keys.size())));
            else
                lines.push_back(d.pick(strays));
        }
    }

    const std::vector<std::string> ends = {"\n", "\r\n", "\r"};
    const unsigned style = d.below(4); // LF, CR LF, CR, or mixed
    std::string out = departures && d.percent(8) ? Bom : "";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        if (i + 1 < lines.size() || d.percent(80))
            out += style < 3 ? ends[style] : d.pick(ends);
    }
    return out;
}

// One command for the oracle and, once it has run, its answer.
struct Command {
    std::string line;
    QByteArray answer;
};

} // namespace

class TestProfileFunctions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void ansiCodePageIsGbk();
    void minimalFiles_data();
    void minimalFiles();
    void generatedFiles();
    void ourSavesReadThroughProfileFunctions();
    void profileFunctionWritesReadHere();

private:
    QString file(const QString& name) const { return m_temp->path() + "/" + name; }
    // Queues a read of `path` by the oracle; returns its index.
    std::size_t queueRead(const QString& path);
    Values oracleValues(std::size_t index) const;
    static QString windowsPath(const QString& path) { return "Z:" + QString(path).replace('/', '\\'); }
    // Empty when `ours` agrees with the oracle's reads of the file (`plain`) and of its neutral form
    // (`neutral`) as far as the departures in `content` allow, else what differs.
    QString compare(const QString& name, const std::string& content, const Values& ours, std::size_t plain,
                    std::size_t neutral, unsigned* differedOn = nullptr) const;

    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_wine;
    std::vector<Command> m_commands;
    unsigned m_acp = 0;

    struct MinimalCase {
        std::size_t read;
        Values ours;
    };
    std::map<QString, MinimalCase> m_minimal;
    struct ReadCase {
        QString name;
        std::string content;
        Values ours;
        std::size_t plain, neutral;
    };
    std::vector<ReadCase> m_generated, m_ourSaves;
    struct WriteCase {
        QString path;
        Values written;
        std::size_t write, read;
    };
    std::vector<WriteCase> m_theirWrites;
};

namespace {

struct MinimalFile {
    const char* name;
    std::string content;
    const char* oursIfnew; // and what Windows reads
    const char* wineIfnew;
};

const std::vector<MinimalFile>& smallFiles()
{
    static const std::vector<MinimalFile> files = {
        {"plain", "[saveconfig]\r\nifnew=1\r\n", "1", "1"},
        {"header without ]", "[saveconfig\r\nifnew=1\r\n", "1", ""},
        {"byte-order mark", Bom + "[saveconfig]\r\nifnew=1\r\n", "", "1"},
        {"byte-order mark, section on line 2", Bom + "\r\n[saveconfig]\r\nifnew=1\r\n", "1", "1"},
        {"line without = before the entry", "[saveconfig]\r\nifnew\r\nifnew=1\r\n", "1", ""},
        {"line without = after the entry", "[saveconfig]\r\nifnew=1\r\nifnew\r\n", "1", "1"},
        {"second ] in the header", "[saveconfig]]\nifnew=1\n", "1", ""},
        {"text after ] ignored", "[saveconfig] ; x\nifnew=1\n", "1", "1"},
    };
    return files;
}

} // namespace

std::size_t TestProfileFunctions::queueRead(const QString& path)
{
    m_commands.push_back({"R " + windowsPath(path).toStdString(), {}});
    return m_commands.size() - 1;
}

Values TestProfileFunctions::oracleValues(std::size_t index) const
{
    Values v;
    const QList<QByteArray> fields = m_commands.at(index).answer.split(' ');
    if (fields.size() != 10 || fields[0] != "R")
        v.fill("<no answer: " + m_commands.at(index).answer.toStdString() + ">");
    else
        for (std::size_t k = 0; k < Keys.size(); ++k)
            if (!fromHexToken(fields[qsizetype(k + 1)], v[k]))
                v[k] = "<malformed>";
    return v;
}

QString TestProfileFunctions::compare(const QString& name, const std::string& content, const Values& ours,
                                      std::size_t plain, std::size_t neutral, unsigned* differedOn) const
{
    const Values wine = oracleValues(plain);
    const Values wineNeutral = oracleValues(neutral);
    const unsigned departures = departuresIn(content);
    if (wineNeutral != ours)
        return name + ": here " + showValues(ours) + "\n  profile functions, neutral form: " + showValues(wineNeutral);
    if (wine != ours) {
        if (departures == 0)
            return name + ": here " + showValues(ours) + "\n  profile functions: " + showValues(wine);
        if (differedOn)
            *differedOn |= departures;
    }
    return {};
}

void TestProfileFunctions::initTestCase()
{
#if defined(QUIVEREL_PROFILE_ORACLE) && defined(QUIVEREL_WINE64)
    const QString oracle = QStringLiteral(QUIVEREL_PROFILE_ORACLE);
    m_wine = QStringLiteral(QUIVEREL_WINE64);
#else
    const QString oracle;
#endif
    if (oracle.isEmpty()) {
        const char* why = "x86_64-w64-mingw32-gcc or wine64 was not found when the build was configured "
                          "(Debian: gcc-mingw-w64-x86-64-posix wine64)";
        if (qEnvironmentVariableIsSet("QUIVEREL_REQUIRE_WINE"))
            QFAIL(why);
        QSKIP(why);
    }
    // Paths reach the oracle as words of ANSI text: a temporary folder whose name has blanks or other
    // bytes would not arrive intact, and then /tmp serves.
    QString base = QDir::tempPath();
    if (!QRegularExpression("^[A-Za-z0-9/._+-]+$").match(base).hasMatch())
        base = "/tmp";
    m_temp = std::make_unique<QTemporaryDir>(base + "/tst_profilefunctions-XXXXXX");
    QVERIFY(m_temp->isValid());
    for (const char* folder : {"min", "gen", "ours", "theirs"})
        QVERIFY(QDir(m_temp->path()).mkdir(folder));

    // Reads of small files that show each departure alone.
    for (const MinimalFile& m : smallFiles()) {
        const QString path = file("min/" + QString::number(m_minimal.size()) + ".ini");
        QVERIFY(writeAll(path, m.content));
        m_minimal[m.name] = {queueRead(path), oursRead(path)};
    }

    // Generated files, each read as it is and in its neutral form.
    constexpr std::uint32_t generatedCount = 300;
    for (std::uint32_t seed = 1; seed <= generatedCount; ++seed) {
        const std::string content = generatedFile(seed, true);
        std::string neutral;
        departuresIn(content, &neutral);
        const QString path = file("gen/" + QString::number(seed) + ".ini");
        const QString neutralPath = file("gen/" + QString::number(seed) + ".neutral.ini");
        QVERIFY(writeAll(path, content));
        QVERIFY(writeAll(neutralPath, neutral));
        // The neutral form must not change what this reader reads.
        QVERIFY2(oursRead(neutralPath) == oursRead(path), qPrintable("seed " + QString::number(seed)));
        m_generated.push_back(
            {"seed " + QString::number(seed), content, oursRead(path), queueRead(path), queueRead(neutralPath)});
    }

    // Our saves over no file and over generated files, read back by the profile functions.
    const std::vector<TMonitorOptions> records = writtenRecords();
    for (std::size_t r = 0; r < records.size(); ++r) {
        for (std::uint32_t seed = 0; seed <= 40; ++seed) {
            const QString path = file("ours/" + QString::number(r) + "-" + QString::number(seed) + ".ini");
            if (seed > 0)
                QVERIFY(writeAll(path, generatedFile(seed, true)));
            SaveToFile(path.toStdString(), records[r]);
            const std::string content = readAll(path);
            std::string neutral;
            departuresIn(content, &neutral);
            const QString neutralPath = path + ".neutral";
            QVERIFY(writeAll(neutralPath, neutral));
            m_ourSaves.push_back({path, content, asWritten(records[r]), queueRead(path), queueRead(neutralPath)});
        }
    }

    // Saves by the profile functions over no file, a fresh file of ours and files without departures;
    // each is read back by them at once, under a second name that makes them parse the file again
    // instead of answering from what they hold of it, and here once they are done.
    QVERIFY(QFile::link(file("theirs"), file("theirs-again")));
    for (std::size_t r = 0; r < records.size(); ++r) {
        for (std::uint32_t seed = 0; seed <= 41; ++seed) {
            const QString path = file("theirs/" + QString::number(r) + "-" + QString::number(seed) + ".ini");
            if (seed == 1) {
                SaveToFile(path.toStdString(), TMonitorOptions{});
            } else if (seed > 1) {
                QVERIFY(writeAll(path, generatedFile(1000 + seed, false)));
            }
            const Values written = asWritten(records[r]);
            std::string line = "W " + windowsPath(path).toStdString();
            for (const std::string& v : written)
                line += " " + hexToken(v);
            m_commands.push_back({line, {}});
            m_theirWrites.push_back(
                {path, written, m_commands.size() - 1, queueRead(file("theirs-again/" + QFileInfo(path).fileName()))});
        }
    }

    // One Wine process for all of it; the prefix is made on the way.
    QString script;
    for (const Command& c : m_commands)
        script += QString::fromStdString(c.line) + "\n";
    QVERIFY(writeAll(file("commands.txt"), script.toStdString()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WINEPREFIX", file("prefix"));
    env.insert("WINEDEBUG", "-all");
    env.insert("WINEDLLOVERRIDES", "winealsa.drv,winepulse.drv=d");
    env.insert("LC_ALL", "zh_CN.UTF-8"); // Wine's ANSI code page follows it: 936, GBK
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    QProcess wine;
    wine.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    wine.start(m_wine, {oracle, windowsPath(file("commands.txt")), windowsPath(file("results.txt"))});
    const bool finished = wine.waitForFinished(400'000);
    const qint64 elapsed = clock.elapsed();
    const QByteArray wineErrors = wine.readAllStandardError();
    QVERIFY2(finished && wine.exitStatus() == QProcess::NormalExit && wine.exitCode() == 0,
             qPrintable("the oracle failed under Wine: " + QString::fromLocal8Bit(wineErrors)));
    qInfo("Wine: new prefix and %zu commands in %lld ms", m_commands.size(), static_cast<long long>(elapsed));

    QFile results(file("results.txt"));
    QVERIFY(results.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = results.readAll().split('\n');
    QVERIFY(lines.size() >= 1 && lines[0].startsWith("ACP "));
    m_acp = lines[0].mid(4).toUInt();
    QCOMPARE(lines.size(), qsizetype(m_commands.size()) + 2); // the ACP line and a final line end
    for (std::size_t i = 0; i < m_commands.size(); ++i)
        m_commands[i].answer = lines[qsizetype(i + 1)];
}

void TestProfileFunctions::cleanupTestCase()
{
    if (!m_temp)
        return;
    // The prefix's wineserver lingers for a few seconds after the last Wine process: end it now, so
    // the folder can go and nothing of this test outlives it.
    QString server = QFileInfo(m_wine).absolutePath() + "/wineserver";
    if (!QFileInfo(server).isExecutable())
        server = QStandardPaths::findExecutable("wineserver");
    if (!server.isEmpty()) {
        QProcess kill;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("WINEPREFIX", file("prefix"));
        kill.setProcessEnvironment(env);
        kill.start(server, {"-k"});
        kill.waitForFinished(30'000);
    }
    m_temp.reset();
}

void TestProfileFunctions::ansiCodePageIsGbk()
{
    // GBK names go through Wine's conversion to UTF-16 and back only under code page 936.
    QCOMPARE(m_acp, 936u);
}

void TestProfileFunctions::minimalFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("oursIfnew");
    QTest::addColumn<QString>("wineIfnew");
    for (const MinimalFile& m : smallFiles())
        QTest::newRow(m.name) << QString(m.name) << QString(m.oursIfnew) << QString(m.wineIfnew);
}

// Each departure alone: this reader gives what Windows gives, and Wine really does read it otherwise
// (so the tolerance in the generated files covers a difference that exists).
void TestProfileFunctions::minimalFiles()
{
    QFETCH(QString, name);
    QFETCH(QString, oursIfnew);
    QFETCH(QString, wineIfnew);
    const MinimalCase& c = m_minimal.at(name);
    QCOMPARE(QString::fromStdString(c.ours[2]), oursIfnew);
    QCOMPARE(QString::fromStdString(oracleValues(c.read)[2]), wineIfnew);
}

void TestProfileFunctions::generatedFiles()
{
    QStringList failures;
    std::map<Departure, unsigned> differedOn;
    unsigned clean = 0;
    for (const ReadCase& c : m_generated) {
        unsigned differed = 0;
        const QString failure = compare(c.name, c.content, c.ours, c.plain, c.neutral, &differed);
        if (!failure.isEmpty())
            failures << failure;
        for (const Departure d : AllDepartures)
            differedOn[d] += (differed & d) != 0;
        clean += departuresIn(c.content) == 0;
    }
    QVERIFY2(failures.isEmpty(),
             qPrintable(QString::number(failures.size()) + " of " + QString::number(m_generated.size()) +
                        " files differ:\n" + failures.mid(0, 8).join('\n')));
    QStringList tally;
    for (const Departure d : AllDepartures)
        tally << QString("%1 with a %2").arg(differedOn[d]).arg(nameOf(d));
    qInfo("%zu files, %u without departures; Wine read otherwise %s", m_generated.size(), clean,
          qPrintable(tally.join(", ")));
    // The mix must hold plenty of files without departures, and each departure must have made a
    // difference somewhere; otherwise the generator has lost what it is meant to cover.
    QVERIFY2(clean >= m_generated.size() / 4, qPrintable(QString::number(clean) + " files without departures"));
    for (const Departure d : AllDepartures)
        QVERIFY2(differedOn[d] > 0, qPrintable(QString("no generated file showed the ") + nameOf(d)));
}

void TestProfileFunctions::ourSavesReadThroughProfileFunctions()
{
    QStringList failures;
    for (const ReadCase& c : m_ourSaves) {
        QVERIFY2(oursRead(c.name) == c.ours, qPrintable(c.name + ": " + showValues(oursRead(c.name))));
        const QString failure = compare(c.name, c.content, c.ours, c.plain, c.neutral);
        if (!failure.isEmpty())
            failures << failure;
    }
    QVERIFY2(failures.isEmpty(),
             qPrintable(QString::number(failures.size()) + " saves read otherwise:\n" + failures.mid(0, 8).join('\n')));
}

void TestProfileFunctions::profileFunctionWritesReadHere()
{
    QStringList failures;
    for (const WriteCase& c : m_theirWrites) {
        const QByteArray written = m_commands.at(c.write).answer;
        if (written != "W ok") {
            failures << c.path + ": " + QString::fromLatin1(written);
            continue;
        }
        const std::string content = readAll(c.path);
        const Values ours = oursRead(c.path);
        const Values theirs = oracleValues(c.read);
        // What they read back is what they were given, less the blanks and quotation marks around it
        // that a read drops: the write took effect.
        Values given;
        for (std::size_t k = 0; k < Keys.size(); ++k)
            given[k] = TIniFile::unquoteValue(c.written[k]);
        if (departuresIn(content) != 0 || ours != theirs || theirs != given)
            failures << c.path + ": here " + showValues(ours) + "\n  profile functions: " + showValues(theirs) +
                    "\n  given: " + showValues(c.written);
    }
    QVERIFY2(
        failures.isEmpty(),
        qPrintable(QString::number(failures.size()) + " writes read otherwise:\n" + failures.mid(0, 8).join('\n')));
}

QTEST_GUILESS_MAIN(TestProfileFunctions)
#include "tst_profilefunctions.moc"
