// The privileged helper (quiverel-fanotify-helper) as a real process: whom it works for, what it
// refuses, that it never outlives the window, what it holds once it is set up, and that it tells
// its user only what that user could have seen by looking. Its set-up needs root (CI runs as root);
// the refusals do not.

#include "HelperFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

using namespace HelperProtocol;

namespace {

const std::string HelperPath = QUIVEREL_FANOTIFY_HELPER;
const QString ProbePath = QStringLiteral(QUIVEREL_CONFINEMENT_PROBE);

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

std::string requestFor(bool subTree = true, std::uint32_t mask = 0x13)
{
    return requestFrame(Request{subTree, mask});
}

// The helper as the window starts it: this process is its window.
std::vector<std::string> helperCommand()
{
    return {HelperPath, std::to_string(::getpid())};
}

std::string callerIs(uid_t uid)
{
    return "PKEXEC_UID=" + std::to_string(uid);
}

const passwd& nobody()
{
    static const passwd* entry = ::getpwnam("nobody");
    return *entry;
}

int openFolder(const QString& path, int flags = O_RDONLY | O_DIRECTORY)
{
    return ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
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

// The process's name as the kernel keeps it.
std::string commOf(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toStdString() : std::string();
}

// Whether the process is blocked reading its stdin (read or recvmsg, descriptor 0).
bool readingInput(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray call = f.readAll();
    return call.startsWith("0 0x0 ") || call.startsWith(QByteArray::number(SYS_recvmsg) + " 0x0 ");
}

// The refusal the helper answers with before it ends with status 2.
QString refusalOf(HelperFixture& helper)
{
    const std::optional<Frame> frame = helper.next();
    if (!frame || frame->type != FrameType::Refusal)
        return QStringLiteral("<no refusal>");
    std::string error;
    const std::optional<Refusal> refusal = parseRefusal(frame->body, error);
    if (!refusal)
        return QStringLiteral("<broken refusal: %1>").arg(QString::fromStdString(error));
    helper.closeChannel();
    const int status = helper.waitEnd();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 2)
        return QStringLiteral("<ended with status %1>").arg(status);
    return QString::fromUtf8(refusal->message);
}

// The records that come until `done` says so or none comes for a while.
std::vector<ChangeRecord> recordsUntil(HelperFixture& helper, const std::function<bool(const ChangeRecord&)>& done)
{
    std::vector<ChangeRecord> records;
    while (std::optional<Frame> frame = helper.next(5000)) {
        if (frame->type != FrameType::Record)
            break;
        std::string error;
        std::optional<ChangeRecord> record = parseRecord(frame->body, error);
        if (!record)
            break;
        records.push_back(*record);
        if (done(*record))
            break;
    }
    return records;
}

// The pid a shell wrote into `file`, once it is there; 0 if it never comes.
pid_t pidWrittenTo(const QString& file)
{
    for (int waited = 0; QFileInfo(file).size() == 0 && waited < 5000; waited += 10)
        QTest::qWait(10);
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
}

// The wait status of a process reparented to this one (a subreaper) once it ends within timeoutMs.
std::optional<int> reapOrphan(pid_t pid, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        QTest::qWait(10);
    }
    return std::nullopt;
}

bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Starts the helper for `caller`, as the window does, on `folder` (opened here), until it is ready.
bool startWatching(HelperFixture& helper, const QString& folder, uid_t caller, bool subTree = true)
{
    const int fd = openFolder(folder);
    const bool ready = fd >= 0 && helper.start(helperCommand(), {callerIs(caller)}) &&
        helper.send(requestFor(subTree, 0x13), {fd}) && helper.waitReady();
    if (fd >= 0)
        ::close(fd);
    return ready;
}

void makeFile(const QString& path)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
}

} // namespace

class TestFanotifyHelper : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void refusesBadRequests_data();
    void refusesBadRequests();
    void refusesAnUnclearCaller_data();
    void refusesAnUnclearCaller();
    void endsWhenTheWindowLetsGo_data();
    void endsWhenTheWindowLetsGo();
    void endsWhenTheParentIsKilled_data();
    void endsWhenTheParentIsKilled();
    void endsWhenTheWindowIsGoneBeforeItStarts();
    void keepsOnlyWhatItNeeds();
    void refusesAFolderTheCallerMayNotList_data();
    void refusesAFolderTheCallerMayNotList();
    void showsOnlyWhatTheCallerMaySee();
    void watchesTheFolderItWasGiven();
    void sumsAFileSystemMountedWhereTheCallerMayNotLook();
    void confinedCalls_data();
    void confinedCalls();

private:
    QTemporaryDir m_dir;
    std::string m_folder;
};

void TestFanotifyHelper::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(::getpwnam("nobody"));
    // Others may look into it: the helper works for nobody in some of these.
    QVERIFY(QFile::setPermissions(m_dir.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                      QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    m_folder = QFile::encodeName(m_dir.path()).toStdString();
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("real")));
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("real")), m_dir.filePath(QStringLiteral("link"))));
    makeFile(m_dir.filePath(QStringLiteral("file")));
    // Orphans come back to this process, so that their end can be seen.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
}

void TestFanotifyHelper::refusesBadRequests_data()
{
    QTest::addColumn<QByteArray>("bytes"); // what the window writes; then it closes its end
    QTest::addColumn<QString>("folder");   // what comes with them: "folder", "none", "two", "file", "path", "link"
    QTest::addColumn<QString>("message");  // a pattern the refusal's message must match
    const auto row = [](const char* name, const std::string& bytes, const char* folder, const char* message) {
        QTest::newRow(name) << QByteArray::fromStdString(bytes) << QString::fromLatin1(folder)
                            << QString::fromLatin1(message);
    };
    row("no folder", requestFor(), "none", "the request brings no folder");
    row("two folders", requestFor(), "two", "the request brings 2 descriptors, not one folder");
    row("a file", requestFor(), "file", "what the request brings is not a folder");
    row("a folder not opened for reading", requestFor(), "path",
        "the folder the request brings is not open for reading");
    row("a link opened as itself", requestFor(), "link", "what the request brings is not a folder");
    row("a folder named by its path", rawFrame('Q', "\x01" + u32(0x13) + u32(1) + u32(4) + "/tmp"), "folder",
        "12 bytes left over at the end of a frame");
    row("mask beyond the filters", requestFor(true, 0x200), "folder", "the filter mask 0x200 has bits beyond 0x17F");
    row("empty mask", requestFor(true, 0), "folder", "the filter mask is empty");
    row("switch neither 0 nor 1", rawFrame('Q', "\x02" + u32(0x13)), "folder", "the subfolder switch is 2, not 0 or 1");
    row("options before a request", optionsFrame(Options{true, 0x13}), "folder", "it is not a request");
    row("frame longer than the limit", u32(0xFFFFFFF0) + "Q", "folder",
        "a frame of 4294967280 bytes \\(at most 1048576\\)");
    row("stream ends inside the request", requestFor().substr(0, 6), "folder", "it ends in the middle of a frame");
}

// Each is answered with one refusal that says what is wrong, and the helper ends without being
// ready.
void TestFanotifyHelper::refusesBadRequests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, folder);
    QFETCH(QString, message);
    std::vector<int> fds;
    if (folder == QLatin1String("folder") || folder == QLatin1String("two"))
        fds.push_back(openFolder(m_dir.path()));
    if (folder == QLatin1String("two"))
        fds.push_back(openFolder(m_dir.filePath(QStringLiteral("real"))));
    if (folder == QLatin1String("file"))
        fds.push_back(openFolder(m_dir.filePath(QStringLiteral("file")), O_RDONLY));
    if (folder == QLatin1String("path"))
        fds.push_back(openFolder(m_dir.path(), O_PATH | O_DIRECTORY));
    if (folder == QLatin1String("link"))
        fds.push_back(openFolder(m_dir.filePath(QStringLiteral("link")), O_PATH | O_NOFOLLOW));
    for (const int fd : fds)
        QVERIFY(fd >= 0);
    HelperFixture helper;
    QVERIFY(helper.start(helperCommand(), {callerIs(::getuid())}));
    QVERIFY(helper.send(bytes.toStdString(), fds));
    for (const int fd : fds)
        ::close(fd);
    // A request cut short is only known as such at the end of the stream.
    helper.finishWriting();
    const QString said = refusalOf(helper);
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("the request was refused: ") + message));
    QVERIFY2(pattern.match(said).hasMatch(), qPrintable(said));
}

void TestFanotifyHelper::refusesAnUnclearCaller_data()
{
    QTest::addColumn<QStringList>("arguments");  // after the helper's name
    QTest::addColumn<QByteArray>("environment"); // added, "" for none
    QTest::addColumn<QString>("message");
    const QString window = QString::number(::getpid());
    const auto row = [](const char* name, const QStringList& args, const char* env, const char* message) {
        QTest::newRow(name) << args << QByteArray(env) << QString::fromLatin1(message);
    };
    const char* const noWindow = "the helper is started with the window's process number as its one argument";
    const char* const notAUser = "PKEXEC_UID is not a user id: \"%1\"";
    row("PKEXEC_UID missing", {window}, "", "PKEXEC_UID is not set: the helper acts only for the user pkexec names");
    for (const char* value : {" 65534", "65534 ", "+65534", "-1", "0x10", "007", "", "4294967295", "99999999999"}) {
        QTest::newRow(qPrintable(QStringLiteral("PKEXEC_UID \"%1\"").arg(QLatin1String(value))))
            << QStringList{window} << (QByteArray("PKEXEC_UID=") + value)
            << QRegularExpression::escape(QString::fromLatin1(notAUser).arg(QLatin1String(value)));
    }
    row("PKEXEC_UID of no account", {window}, "PKEXEC_UID=4000000000", "the calling user 4000000000 has no account");
    row("no window named", {}, "PKEXEC_UID=0", noWindow);
    row("the window no number", {QStringLiteral("12a")}, "PKEXEC_UID=0", noWindow);
    row("two arguments", {window, window}, "PKEXEC_UID=0", noWindow);
}

// Who it works for is settled before it reads a byte: an unclear caller is refused at once, without
// a request.
void TestFanotifyHelper::refusesAnUnclearCaller()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, environment);
    QFETCH(QString, message);
    std::vector<std::string> command{HelperPath};
    for (const QString& a : arguments)
        command.push_back(a.toStdString());
    std::vector<std::string> env;
    if (!environment.isEmpty())
        env.push_back(environment.toStdString());
    HelperFixture helper;
    QVERIFY(helper.start(command, env));
    const QString said = refusalOf(helper);
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(message)).match(said).hasMatch(), qPrintable(said));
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
    QVERIFY(helper.start(helperCommand(), {callerIs(::getuid())}));
    if (afterSetUp) {
        const int folder = openFolder(m_dir.path());
        QVERIFY(helper.send(requestFor(), {folder}));
        ::close(folder);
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
    const QString pidFile = m_dir.filePath(QStringLiteral("helper.pid"));
    QFile::remove(pidFile);
    HelperFixture parent;
    // The shell would give a job in the background /dev/null as its input; through fd 3 it gets the
    // socket. The shell (then sleep, in the same process) is the helper's window.
    const uid_t caller = afterSetUp ? nobody().pw_uid : ::getuid();
    QVERIFY(parent.start({"/bin/sh", "-c", "exec 3<&0; \"$0\" $$ <&3 3<&- & echo $! >\"$1\"; exec sleep 600",
                          HelperPath, QFile::encodeName(pidFile).toStdString()},
                         {callerIs(caller)}));
    const pid_t helperPid = pidWrittenTo(pidFile);
    QVERIFY(helperPid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(readingInput(helperPid), 5000);
    if (afterSetUp) {
        const int folder = openFolder(m_dir.path());
        QVERIFY(parent.send(requestFor(), {folder}));
        ::close(folder);
        QVERIFY(parent.waitReady());
        QCOMPARE(status(helperPid).value(QStringLiteral("Uid")).section(QLatin1Char('\t'), 0, 0),
                 QString::number(nobody().pw_uid));
    }
    QCOMPARE(::kill(parent.pid(), SIGKILL), 0);
    QVERIFY(parent.waitEnd() != -1);
    const std::optional<int> helperStatus = reapOrphan(helperPid, 5000);
    QVERIFY2(helperStatus, "the helper outlived its parent");
    QVERIFY(WIFSIGNALED(*helperStatus));
    QCOMPARE(WTERMSIG(*helperStatus), SIGKILL);
}

// The window (a shell) ends before the helper it started runs its first instruction: the helper,
// reparented, sees that its parent is not the window it was given and ends at once, although its
// input stays open.
void TestFanotifyHelper::endsWhenTheWindowIsGoneBeforeItStarts()
{
    const QString pidFile = m_dir.filePath(QStringLiteral("late.pid"));
    QFile::remove(pidFile);
    HelperFixture window;
    QVERIFY(window.start({"/bin/sh", "-c",
                          "exec 3<&0; w=$$; (sleep 0.5; exec \"$0\" \"$w\" <&3 3<&-) & echo $! >\"$1\"; exit 0",
                          HelperPath, QFile::encodeName(pidFile).toStdString()},
                         {callerIs(::getuid())}));
    QVERIFY(window.waitEnd() != -1);
    const pid_t helperPid = pidWrittenTo(pidFile);
    QVERIFY(helperPid > 0);
    const std::optional<int> helperStatus = reapOrphan(helperPid, 10000);
    QVERIFY2(helperStatus, "the helper of a window gone waits for its request");
    QVERIFY(WIFEXITED(*helperStatus));
    QCOMPARE(WEXITSTATUS(*helperStatus), 5);
}

// Set up as root for another user (as pkexec starts it, PKEXEC_UID naming the caller), it is that
// user, with that user's groups and CAP_DAC_READ_SEARCH alone and no way to more, and still reports
// changes with the program behind them and its parent.
void TestFanotifyHelper::keepsOnlyWhatItNeeds()
{
    if (::geteuid() != 0)
        QSKIP("setting up needs root");
    HelperFixture helper;
    QVERIFY(startWatching(helper, m_dir.path(), nobody().pw_uid, false));
    const QMap<QString, QString> st = status(helper.pid());
    const QString uid = QString::number(nobody().pw_uid);
    const QString gid = QString::number(nobody().pw_gid);
    QCOMPARE(st.value(QStringLiteral("Uid")), QStringList({uid, uid, uid, uid}).join(QLatin1Char('\t')));
    QCOMPARE(st.value(QStringLiteral("Gid")), QStringList({gid, gid, gid, gid}).join(QLatin1Char('\t')));
    gid_t groups[64];
    int count = 64;
    QVERIFY(::getgrouplist(nobody().pw_name, nobody().pw_gid, groups, &count) >= 0);
    QStringList expected;
    for (int i = 0; i < count; ++i)
        expected << QString::number(groups[i]);
    QStringList got = st.value(QStringLiteral("Groups")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    QCOMPARE(got, expected);
    const QString only = QStringLiteral("%1").arg(1ULL << CAP_DAC_READ_SEARCH, 16, 16, QLatin1Char('0'));
    QCOMPARE(st.value(QStringLiteral("CapEff")), only);
    QCOMPARE(st.value(QStringLiteral("CapPrm")), only);
    QCOMPARE(st.value(QStringLiteral("CapBnd")), only);
    QCOMPARE(st.value(QStringLiteral("CapInh")), QStringLiteral("0000000000000000"));
    QCOMPARE(st.value(QStringLiteral("CapAmb")), QStringLiteral("0000000000000000"));
    QCOMPARE(st.value(QStringLiteral("NoNewPrivs")), QStringLiteral("1"));
    QCOMPARE(st.value(QStringLiteral("Seccomp")), QStringLiteral("2"));
    // Both filters: the set-up's and the events'.
    QCOMPARE(st.value(QStringLiteral("Seccomp_filters")), QStringLiteral("2"));

    makeFile(m_dir.filePath(QStringLiteral("made.txt")));
    const std::vector<ChangeRecord> records =
        recordsUntil(helper, [](const ChangeRecord& r) { return r.action == caAdded && r.name == "made.txt"; });
    QVERIFY2(!records.empty() && records.back().name == "made.txt", "no record of the new file");
    const ChangeProgram& program = records.back().program;
    QCOMPARE(program.pid, std::int32_t(::getpid()));
    QCOMPARE(program.name, commOf(::getpid()));
    QCOMPARE(program.parentPid, std::int32_t(::getppid()));
    QCOMPARE(program.parentName, commOf(::getppid()));
    QVERIFY(QFile::remove(m_dir.filePath(QStringLiteral("made.txt"))));
}

void TestFanotifyHelper::refusesAFolderTheCallerMayNotList_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("another user's 700 folder") << QStringLiteral("closed");
    QTest::newRow("/root") << QStringLiteral("/root");
}

// The window opens the folder as its user, so a folder that user may not open never reaches the
// helper; a descriptor the user did not get that way (here: root's) is refused all the same.
void TestFanotifyHelper::refusesAFolderTheCallerMayNotList()
{
    if (::geteuid() != 0)
        QSKIP("a folder of another user needs root");
    QFETCH(QString, folder);
    const QString path = folder.startsWith(QLatin1Char('/')) ? folder : m_dir.filePath(folder);
    QVERIFY(QDir().mkpath(path));
    if (!folder.startsWith(QLatin1Char('/')))
        QVERIFY(setMode(path, 0700));
    const int fd = openFolder(path);
    QVERIFY(fd >= 0);
    HelperFixture helper;
    QVERIFY(helper.start(helperCommand(), {callerIs(nobody().pw_uid)}));
    QVERIFY(helper.send(requestFor(), {fd}));
    ::close(fd);
    QCOMPARE(refusalOf(helper),
             QStringLiteral("the request was refused: the calling user may not list the folder the request brings"));
}

// Watching a folder nobody may list, which holds root's 700 folder: what happens inside that one is
// summed up under its name, never named; a folder made 700 later hides what follows in it.
void TestFanotifyHelper::showsOnlyWhatTheCallerMaySee()
{
    if (::geteuid() != 0)
        QSKIP("setting up needs root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(setMode(dir.path(), 0755));
    QDir d(dir.path());
    QVERIFY(d.mkpath(QStringLiteral("open")));
    QVERIFY(d.mkpath(QStringLiteral("closed/inner")));
    QVERIFY(d.mkpath(QStringLiteral("later")));
    QVERIFY(setMode(d.filePath(QStringLiteral("closed")), 0700));
    HelperFixture helper;
    QVERIFY(startWatching(helper, dir.path(), nobody().pw_uid));

    makeFile(d.filePath(QStringLiteral("closed/secret.txt")));
    makeFile(d.filePath(QStringLiteral("closed/inner/deep.txt")));
    makeFile(d.filePath(QStringLiteral("open/a.txt")));
    makeFile(d.filePath(QStringLiteral("later/before.txt")));
    // The sums come once the queue is read to its end, which may be more than once.
    std::uint32_t closed = 0;
    bool before = false;
    std::vector<ChangeRecord> records = recordsUntil(helper, [&](const ChangeRecord& r) {
        if (r.action == caNotShown && r.name == "closed")
            closed += r.count;
        before = before || r.name == "later/before.txt";
        return before && closed >= 2;
    });
    QCOMPARE(closed, 2u);
    QVERIFY(setMode(d.filePath(QStringLiteral("later")), 0700));
    makeFile(d.filePath(QStringLiteral("later/after.txt")));
    makeFile(d.filePath(QStringLiteral("visible.txt")));
    bool later = false;
    bool visible = false;
    const std::vector<ChangeRecord> more = recordsUntil(helper, [&](const ChangeRecord& r) {
        later = later || (r.action == caNotShown && r.name == "later");
        visible = visible || r.name == "visible.txt";
        return later && visible;
    });
    records.insert(records.end(), more.begin(), more.end());

    QStringList named;
    for (const ChangeRecord& r : records) {
        if (r.action == caAdded)
            named << QString::fromStdString(r.name);
    }
    named.sort();
    QCOMPARE(
        named,
        QStringList({QStringLiteral("later/before.txt"), QStringLiteral("open/a.txt"), QStringLiteral("visible.txt")}));
    const auto sum = std::find_if(records.begin(), records.end(),
                                  [](const ChangeRecord& r) { return r.action == caNotShown && r.name == "later"; });
    QVERIFY(sum != records.end());
    QCOMPARE(sum->count, 1u);
}

// The folder watched is the one whose descriptor came with the request: swapped afterwards for a
// link to another folder, its name leads elsewhere, and the helper still watches the folder itself.
void TestFanotifyHelper::watchesTheFolderItWasGiven()
{
    if (::geteuid() != 0)
        QSKIP("setting up needs root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QDir d(dir.path());
    QVERIFY(d.mkpath(QStringLiteral("watched")));
    QVERIFY(d.mkpath(QStringLiteral("elsewhere")));
    HelperFixture helper;
    QVERIFY(startWatching(helper, d.filePath(QStringLiteral("watched")), ::getuid()));
    QVERIFY(d.rename(QStringLiteral("watched"), QStringLiteral("moved")));
    QVERIFY(QFile::link(d.filePath(QStringLiteral("elsewhere")), d.filePath(QStringLiteral("watched"))));
    makeFile(d.filePath(QStringLiteral("watched/through-the-link.txt")));
    makeFile(d.filePath(QStringLiteral("moved/inside.txt")));
    const std::vector<ChangeRecord> records =
        recordsUntil(helper, [](const ChangeRecord& r) { return r.name == "inside.txt"; });
    QVERIFY(!records.empty());
    for (const ChangeRecord& r : records)
        QVERIFY2(r.name != "through-the-link.txt", "the link's target is watched");
    QCOMPARE(records.back().action, caAdded);
    QCOMPARE(records.back().name, std::string("inside.txt"));
}

// A file system mounted inside root's 700 folder is marked too: what happens on it is summed up
// under that folder, never named and never silently missing.
void TestFanotifyHelper::sumsAFileSystemMountedWhereTheCallerMayNotLook()
{
    if (::geteuid() != 0)
        QSKIP("mounting needs root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(setMode(dir.path(), 0755));
    QDir d(dir.path());
    QVERIFY(d.mkpath(QStringLiteral("closed/mnt")));
    QVERIFY(setMode(d.filePath(QStringLiteral("closed")), 0700));
    const QString mountPoint = d.filePath(QStringLiteral("closed/mnt"));
    if (QProcess::execute(
            QStringLiteral("mount"),
            {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("quiverel-test"), mountPoint}) != 0)
        QSKIP("no tmpfs can be mounted here");
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mountPoint}); });
    HelperFixture helper;
    QVERIFY(startWatching(helper, dir.path(), nobody().pw_uid));
    makeFile(mountPoint + QStringLiteral("/on-the-mount.txt"));
    makeFile(d.filePath(QStringLiteral("seen.txt")));
    bool seen = false;
    std::uint32_t closed = 0;
    const std::vector<ChangeRecord> records = recordsUntil(helper, [&](const ChangeRecord& r) {
        seen = seen || r.name == "seen.txt";
        if (r.action == caNotShown && r.name == "closed")
            closed += r.count;
        return seen && closed > 0;
    });
    QVERIFY2(seen, "the change beside the mount is not told");
    QCOMPARE(closed, 1u);
    for (const ChangeRecord& r : records)
        QVERIFY2(r.name.find("on-the-mount") == std::string::npos, r.name.c_str());
}

void TestFanotifyHelper::confinedCalls_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("argument"); // "victim": a process of another user's; else a path
    QTest::addColumn<QString>("expected"); // the probe's answer, a pattern
    QTest::addColumn<bool>("needsLandlock");
    const auto row = [](const char* name, const char* what, const QString& argument, const char* expected,
                        bool needsLandlock) {
        QTest::newRow(name) << QString::fromLatin1(what) << argument << QString::fromLatin1(expected) << needsLandlock;
    };
    const QString victim = QStringLiteral("victim");
    for (const char* call : {"kill", "tkill", "tgkill", "pidfd_send_signal", "rt_sigqueueinfo"})
        row(call, call, victim, "refused EPERM", false);
    // A pidfd held on the parent of the process behind a change, as plain as it comes.
    row("a pidfd on another user's process", "pidfd_open", victim, "allowed", false);
    row("a non-blocking pidfd", "pidfd_open_nonblock", victim, "refused EPERM", false);
    row("exec", "exec", {}, "refused EPERM", false);
    row("socket", "socket", {}, "refused EPERM", false);
    row("write inside the watched folder", "write", m_dir.filePath(QStringLiteral("new")), "refused EPERM", false);
    row("read /etc/shadow", "read", QStringLiteral("/etc/shadow"), "refused EACCES", true);
    row("read a file inside the watched folder", "read", m_dir.filePath(QStringLiteral("file")), "refused EACCES",
        true);
    row("list a folder elsewhere", "list", QStringLiteral("/etc"), "refused EACCES", true);
    row("read a program's name", "read", QStringLiteral("/proc/1/comm"), "allowed", false);
    row("list the watched folder", "list", m_dir.path(), "allowed", false);
}

// The helper's confinement, as a probe that confines itself the same way tries calls it must not
// make (or must be able to make); a refused signal leaves its target alive.
void TestFanotifyHelper::confinedCalls()
{
    if (::geteuid() != 0)
        QSKIP("confining needs root");
    QFETCH(QString, what);
    QFETCH(QString, argument);
    QFETCH(QString, expected);
    QFETCH(bool, needsLandlock);
    if (needsLandlock && ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U) < 1)
        QSKIP("this kernel has no Landlock");
    QProcess victim;
    if (argument == QLatin1String("victim")) {
        victim.start(QStringLiteral("setpriv"),
                     {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                      QStringLiteral("--clear-groups"), QStringLiteral("sleep"), QStringLiteral("60")});
        QVERIFY(victim.waitForStarted());
        argument = QString::number(victim.processId());
    }
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PKEXEC_UID"), QString::number(nobody().pw_uid));
    probe.setProcessEnvironment(env);
    probe.start(ProbePath, {m_dir.path(), what, argument});
    QVERIFY(probe.waitForFinished(10000));
    const QString said = QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(expected)).match(said).hasMatch(),
             qPrintable(said + QLatin1Char(' ') + QString::fromLocal8Bit(probe.readAllStandardError())));
    if (victim.processId() > 0) {
        QVERIFY2(victim.state() == QProcess::Running && !victim.waitForFinished(200), "the signal was delivered");
        victim.kill();
        victim.waitForFinished();
    }
}

QTEST_GUILESS_MAIN(TestFanotifyHelper)
#include "tst_fanotifyhelper.moc"
