// The privileged helper (quiverel-fanotify-helper) as a real process: what it refuses, that it
// never outlives the window, and what it holds once it is set up. Its set-up needs root (CI runs as
// root); the refusals do not.

#include "HelperFixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>

using namespace HelperProtocol;

namespace {

const std::string HelperPath = QUIVEREL_FANOTIFY_HELPER;

std::string u32(std::uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

// A frame of any type around any body, lengths as given.
std::string rawFrame(char type, const std::string& body)
{
    return u32(std::uint32_t(1 + body.size())) + type + body;
}

std::string requestFor(std::vector<std::string> folders, bool subTree = true, std::uint32_t mask = 0x13)
{
    return requestFrame(Request{std::move(folders), subTree, mask});
}

// The fields of /proc/<pid>/status.
QMap<QString, QString> status(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    QMap<QString, QString> fields;
    if (!f.open(QIODevice::ReadOnly))
        return fields;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0)
            fields.insert(QString::fromLatin1(line.left(colon)), QString::fromLatin1(line.mid(colon + 1)).trimmed());
    }
    return fields;
}

// Whether the process is blocked reading its stdin (read, descriptor 0).
bool readingInput(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/syscall").arg(pid));
    return f.open(QIODevice::ReadOnly) && f.readAll().startsWith("0 0x0 ");
}

} // namespace

class TestFanotifyHelper : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void refusesBadRequests_data();
    void refusesBadRequests();
    void endsWhenTheWindowLetsGo_data();
    void endsWhenTheWindowLetsGo();
    void endsWhenTheParentIsKilled_data();
    void endsWhenTheParentIsKilled();
    void keepsOnlyWhatItNeeds();

private:
    QTemporaryDir m_dir;
    std::string m_folder;
};

void TestFanotifyHelper::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_folder = QFile::encodeName(m_dir.path()).toStdString();
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("real")));
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("real")), m_dir.filePath(QStringLiteral("link"))));
    QFile file(m_dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Orphans come back to this process, so that their end can be seen.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
}

void TestFanotifyHelper::refusesBadRequests_data()
{
    QTest::addColumn<QByteArray>("bytes"); // what the window writes; then it closes its end
    QTest::addColumn<QString>("message");  // a pattern the refusal's message must match
    const std::string dir = QFile::encodeName(m_dir.path()).toStdString();
    const auto row = [](const char* name, const std::string& bytes, const char* message) {
        QTest::newRow(name) << QByteArray::fromStdString(bytes) << QString::fromLatin1(message);
    };
    row("relative folder", requestFor({"tmp/x"}), "the folder \"tmp/x\" is not an absolute path");
    row("empty folder", requestFor({""}), "the folder \"\" is not an absolute path");
    row("missing folder", requestFor({dir + "/missing"}), "the folder \".*/missing\" does not exist");
    row("a file", requestFor({dir + "/file"}), "the folder \".*/file\" is not a folder");
    row("a link to a folder", requestFor({dir + "/link"}), "the folder \".*/link\" is a symbolic link");
    row("two folders", requestFor({dir, dir + "/real"}), "one folder per request, and this one names 2");
    row("no folder", requestFor({}), "one folder per request, and this one names 0");
    row("name too long", requestFor({"/" + std::string(MaxFolder, 'a')}),
        "the folder's name is 4096 bytes long, more than 4095");
    row("NUL in the name", requestFor({dir + std::string("\0/etc", 5)}), "the folder's name holds a NUL byte");
    row("mask beyond the filters", requestFor({dir}, true, 0x200), "the filter mask 0x200 has bits beyond 0x17F");
    row("empty mask", requestFor({dir}, true, 0), "the filter mask is empty");
    row("switch neither 0 nor 1", rawFrame('Q', "\x02" + u32(0x13) + u32(1) + u32(4) + "/tmp"),
        "the subfolder switch is 2, not 0 or 1");
    row("options before a request", optionsFrame(Options{true, 0x13}), "it is not a request");
    row("frame longer than the limit", u32(0xFFFFFFF0) + "Q", "a frame of 4294967280 bytes \\(at most 1048576\\)");
    row("folder longer than its frame", rawFrame('Q', "\x01" + u32(0x13) + u32(1) + u32(100) + "/tmp"),
        "a length runs past the end of its frame");
    row("bytes after the folder", rawFrame('Q', "\x01" + u32(0x13) + u32(1) + u32(4) + "/tmpXY"),
        "2 bytes left over at the end of a frame");
    row("stream ends inside the request", requestFor({dir}).substr(0, 9), "it ends in the middle of a frame");
    row("a line break forging a second folder", requestFor({dir + "\n/etc"}), "the folder \".*\n/etc\" does not exist");
}

// Each is answered with one refusal that says what is wrong, and the helper ends without being
// ready.
void TestFanotifyHelper::refusesBadRequests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    HelperFixture helper;
    QVERIFY(helper.start({HelperPath}));
    QVERIFY(helper.send(bytes.toStdString()));
    // A request cut short is only known as such at the end of the stream.
    helper.finishWriting();
    const std::optional<Frame> frame = helper.next();
    QVERIFY2(frame, "no refusal");
    QCOMPARE(frame->type, FrameType::Refusal);
    std::string error;
    std::optional<Refusal> refusal = parseRefusal(frame->body, error);
    QVERIFY2(refusal, error.c_str());
    QCOMPARE(refusal->reason, ProgramsUnnamed::Failed);
    const QString said = QString::fromUtf8(refusal->message);
    QVERIFY2(said.startsWith(QStringLiteral("the request was refused: ")), qPrintable(said));
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("the request was refused: ") + message));
    QVERIFY2(pattern.match(said).hasMatch(), qPrintable(said));
    helper.closeChannel();
    const int status = helper.waitEnd();
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 2);
}

void TestFanotifyHelper::endsWhenTheWindowLetsGo_data()
{
    QTest::addColumn<bool>("afterSetUp");
    QTest::newRow("before its request") << false;
    QTest::newRow("after set-up") << true;
}

void TestFanotifyHelper::endsWhenTheWindowLetsGo()
{
    QFETCH(bool, afterSetUp);
    if (afterSetUp && ::geteuid() != 0)
        QSKIP("setting up needs root");
    HelperFixture helper;
    QVERIFY(helper.start({HelperPath}));
    if (afterSetUp) {
        QVERIFY(helper.send(requestFor({m_folder})));
        QVERIFY(helper.waitReady());
    }
    helper.closeChannel();
    const int status = helper.waitEnd();
    QVERIFY2(status != -1, "the helper is still running");
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

void TestFanotifyHelper::endsWhenTheParentIsKilled_data()
{
    QTest::addColumn<bool>("afterSetUp");
    QTest::newRow("before its request") << false;
    QTest::newRow("after set-up, as another user") << true;
}

// Its parent (a shell standing for the window) is killed while the test keeps the socket open: only
// the parent's death can end the helper.
void TestFanotifyHelper::endsWhenTheParentIsKilled()
{
    QFETCH(bool, afterSetUp);
    if (afterSetUp && ::geteuid() != 0)
        QSKIP("setting up needs root");
    const passwd* nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    const QString pidFile = m_dir.filePath(QStringLiteral("helper.pid"));
    QFile::remove(pidFile);
    HelperFixture parent;
    // The shell would give a job in the background /dev/null as its input; through fd 3 it gets the
    // socket.
    QVERIFY(parent.start({"/bin/sh", "-c", "exec 3<&0; \"$0\" <&3 3<&- & echo $! >\"$1\"; exec sleep 600", HelperPath,
                          QFile::encodeName(pidFile).toStdString()},
                         {"PKEXEC_UID=" + std::to_string(nobody->pw_uid)}));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 5000);
    QFile f(pidFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const pid_t helperPid = f.readAll().trimmed().toInt();
    QVERIFY(helperPid > 0);
    // Killed only once the helper waits for its request: a parent gone before the helper's first
    // instruction leaves it to the end of its input, which this test holds open.
    QTRY_VERIFY_WITH_TIMEOUT(readingInput(helperPid), 5000);
    if (afterSetUp) {
        QVERIFY(parent.send(requestFor({m_folder})));
        QVERIFY(parent.waitReady());
        QCOMPARE(status(helperPid).value(QStringLiteral("Uid")).section(QLatin1Char('\t'), 0, 0),
                 QString::number(nobody->pw_uid));
    }
    QCOMPARE(::kill(parent.pid(), SIGKILL), 0);
    QVERIFY(parent.waitEnd() != -1);
    // Reparented to this process (a subreaper), so its end can be read.
    int helperStatus = 0;
    pid_t reaped = 0;
    for (int waited = 0; reaped != helperPid && waited < 5000; waited += 10) {
        reaped = ::waitpid(helperPid, &helperStatus, WNOHANG);
        if (reaped != helperPid)
            QTest::qWait(10);
    }
    QVERIFY2(reaped == helperPid, "the helper outlived its parent");
    QVERIFY(WIFSIGNALED(helperStatus));
    QCOMPARE(WTERMSIG(helperStatus), SIGKILL);
}

// Set up as root for another user (as pkexec starts it, PKEXEC_UID naming the caller), it is that
// user, with CAP_DAC_READ_SEARCH alone and no way to more, and still reports changes.
void TestFanotifyHelper::keepsOnlyWhatItNeeds()
{
    if (::geteuid() != 0)
        QSKIP("setting up needs root");
    const passwd* nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    HelperFixture helper;
    QVERIFY(helper.start({HelperPath}, {"PKEXEC_UID=" + std::to_string(nobody->pw_uid)}));
    QVERIFY(helper.send(requestFor({m_folder}, false, 0x13)));
    QVERIFY(helper.waitReady());
    const QMap<QString, QString> st = status(helper.pid());
    const QString uid = QString::number(nobody->pw_uid);
    const QString gid = QString::number(nobody->pw_gid);
    QCOMPARE(st.value(QStringLiteral("Uid")), QStringList({uid, uid, uid, uid}).join(QLatin1Char('\t')));
    QCOMPARE(st.value(QStringLiteral("Gid")), QStringList({gid, gid, gid, gid}).join(QLatin1Char('\t')));
    QCOMPARE(st.value(QStringLiteral("Groups")), QString());
    const QString only = QStringLiteral("%1").arg(1ULL << CAP_DAC_READ_SEARCH, 16, 16, QLatin1Char('0'));
    QCOMPARE(st.value(QStringLiteral("CapEff")), only);
    QCOMPARE(st.value(QStringLiteral("CapPrm")), only);
    QCOMPARE(st.value(QStringLiteral("CapBnd")), only);
    QCOMPARE(st.value(QStringLiteral("CapInh")), QStringLiteral("0000000000000000"));
    QCOMPARE(st.value(QStringLiteral("CapAmb")), QStringLiteral("0000000000000000"));
    QCOMPARE(st.value(QStringLiteral("NoNewPrivs")), QStringLiteral("1"));
    QCOMPARE(st.value(QStringLiteral("Seccomp")), QStringLiteral("2"));

    QFile made(m_dir.filePath(QStringLiteral("made.txt")));
    QVERIFY(made.open(QIODevice::WriteOnly));
    made.close();
    bool seen = false;
    while (!seen) {
        std::optional<Frame> frame = helper.next();
        QVERIFY2(frame, "no record of the new file");
        QCOMPARE(frame->type, FrameType::Record);
        std::string error;
        std::optional<ChangeRecord> record = parseRecord(frame->body, error);
        QVERIFY2(record, error.c_str());
        seen = record->action == caAdded && record->name == "made.txt";
    }
    QVERIFY(QFile::remove(made.fileName()));
}

QTEST_GUILESS_MAIN(TestFanotifyHelper)
#include "tst_fanotifyhelper.moc"
