// The frames between the window and the privileged helper: awkward names stay one string of one
// record however the bytes arrive, and a stream whose lengths lie is refused, never read on.

#include "platform/linux/helper/HelperProtocol.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace HelperProtocol;

namespace {

// Every whole frame the reader can take from bytes fed in pieces of `step`.
std::vector<Frame> readAll(const std::string& bytes, std::size_t step, FrameReader& reader)
{
    // Each piece of `step` bytes is fed before any frame is taken, and every whole frame is
    // drained before the next piece, so one piece may complete none, one or several frames; a
    // partial frame stays inside the reader until later pieces finish it.
    std::vector<Frame> frames;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        // The last piece is clipped to what is left: 10 bytes with a step of 7 go in as 7 and then
        // 3.
        reader.feed(bytes.data() + at, std::min(step, bytes.size() - at));
        while (std::optional<Frame> f = reader.next())
            frames.push_back(std::move(*f));
    }
    return frames;
}

// Four bytes, lowest first, so u32(20) is 0x14 followed by three zero bytes; the tests use it to
// build lengths and fields by hand.
std::string u32(std::uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

} // namespace

// Checks the frame format from both sides: records built by recordFrame come back whole through
// FrameReader and parseRecord, lying lengths break the reader, malformed bodies fail their parser
// with a reason, and a request frame crosses a Unix socket together with its folder descriptor.
class TestHelperProtocol : public QObject {
    Q_OBJECT
private slots:
    void recordsKeepTheirBytes_data();
    void recordsKeepTheirBytes();
    void brokenStreams_data();
    void brokenStreams();
    void badBodies_data();
    void badBodies();
    void oversizedRecordIsAnOverflow_data();
    void oversizedRecordIsAnOverflow();
    void folderTravelsWithTheRequest();
};

void TestHelperProtocol::recordsKeepTheirBytes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<QByteArray>("parent");
    QTest::newRow("plain") << QByteArray("a.txt") << QByteArray("touch") << QByteArray("bash");
    // The explicit sizes (10 and 7) keep the trailing zero bytes, which a C string literal alone
    // would end at.
    QTest::newRow("line break") << QByteArray("evil\nC\x05\0\0\0", 10) << QByteArray("sh")
                                << QByteArray("\nC\x05\0\0\0", 7);
    QTest::newRow("invalid UTF-8") << QByteArray("caf\xe9\xff\xfe.txt") << QByteArray("x\xc3")
                                   << QByteArray("\xfe\xff");
    // The name starts with a length and a 'C' as a frame would, so a reader that looked for frames
    // inside a body would split it here.
    QTest::newRow("looks like a frame") << QByteArray::fromStdString(u32(20) + "Ctail") << QByteArray("\r\n")
                                        << QByteArray::fromStdString(u32(9) + "C");
    QTest::newRow("empty name") << QByteArray() << QByteArray() << QByteArray();
}

// Fed a byte at a time, in odd pieces and whole, three records come out as they went in.
void TestHelperProtocol::recordsKeepTheirBytes()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, program);
    QFETCH(QByteArray, parent);
    // The record carries a full program: pid 4242, name, path, parent pid 77 and parent name, each
    // compared after the trip.
    ChangeRecord record{caOldName, 0, name.toStdString(), 0, {}};
    record.program = {4242, program.toStdString(), "/usr/bin/" + program.toStdString(), 77, parent.toStdString()};
    // A pid of -1 with every other program field empty; the checks below expect parent pid 0 and
    // an empty parent name back.
    ChangeRecord partner{caNewName, 0, name.toStdString() + "2", 0, {-1, {}, {}, 0, {}}};
    // The size 8 keeps the zero byte inside the name, and a count of 2 must survive alongside it.
    ChangeRecord leftOut{caLeftOut, 0, std::string("proc\0sys", 8), 2, {}};
    const std::string bytes = recordFrame(record) + recordFrame(partner) + recordFrame(leftOut);
    // One byte at a time, 7 at a time (pieces that end mid-field), and all at once.
    for (const std::size_t step : {std::size_t(1), std::size_t(7), bytes.size()}) {
        FrameReader reader;
        const std::vector<Frame> frames = readAll(bytes, step, reader);
        QVERIFY(!reader.broken());
        QCOMPARE(frames.size(), std::size_t(3));
        std::vector<ChangeRecord> got;
        for (const Frame& f : frames) {
            QCOMPARE(f.type, FrameType::Record);
            std::string error;
            std::optional<ChangeRecord> r = parseRecord(f.body, error);
            QVERIFY2(r, error.c_str());
            got.push_back(*r);
        }
        QCOMPARE(got[0].action, caOldName);
        QCOMPARE(got[0].name, record.name);
        QCOMPARE(got[0].program.pid, 4242);
        QCOMPARE(got[0].program.name, record.program.name);
        QCOMPARE(got[0].program.path, record.program.path);
        QCOMPARE(got[0].program.parentPid, 77);
        QCOMPARE(got[0].program.parentName, record.program.parentName);
        QCOMPARE(got[1].action, caNewName);
        QCOMPARE(got[1].name, partner.name);
        QCOMPARE(got[1].program.pid, -1);
        QCOMPARE(got[1].program.parentPid, 0);
        QVERIFY(got[1].program.parentName.empty());
        QCOMPARE(got[2].action, caLeftOut);
        QCOMPARE(got[2].name, leftOut.name);
        QCOMPARE(got[2].count, 2u);
    }
}

void TestHelperProtocol::brokenStreams_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    // A valid frame comes first, so each row checks that what precedes the lie is still delivered.
    const std::string ready = readyFrame(1);
    // A length of 0 cannot even hold the type byte that follows it.
    QTest::newRow("zero length") << QByteArray::fromStdString(ready + u32(0) + "R") << "a frame of 0 bytes";
    // The expected message puts MaxFrame + 1 at 1048577, so the limit is 1048576 bytes.
    QTest::newRow("length past the limit")
        << QByteArray::fromStdString(ready + u32(MaxFrame + 1) + "C") << "a frame of 1048577 bytes";
    // Only the four length bytes: the reader must refuse on the length alone, without waiting for
    // a body that would never fit.
    QTest::newRow("largest length") << QByteArray::fromStdString(u32(0xFFFFFFFF)) << "a frame of 4294967295 bytes";
}

// The frames before the lie are taken, nothing after it.
void TestHelperProtocol::brokenStreams()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    FrameReader reader;
    // A second valid frame follows the lie, fed 3 bytes at a time; it must not come out once the
    // reader is broken.
    std::vector<Frame> frames = readAll(bytes.toStdString() + readyFrame(2), 3, reader);
    QVERIFY(reader.broken());
    QVERIFY2(QString::fromStdString(reader.error()).contains(error), reader.error().c_str());
    // At most the leading ready frame; the "largest length" row has none before the lie, so it
    // yields zero frames.
    QVERIFY(frames.size() <= 1);
    for (const Frame& f : frames)
        QCOMPARE(f.type, FrameType::Ready);
}

void TestHelperProtocol::badBodies_data()
{
    QTest::addColumn<char>("type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    QTest::newRow("name longer than its record")
        << 'C' << QByteArray::fromStdString(std::string("\1") + u32(0) + u32(1) + u32(50) + "short") << "past the end";
    QTest::newRow("parent's name longer than its record")
        << 'C'
        << QByteArray::fromStdString(std::string("\1") + u32(0) + u32(1) + u32(0) + u32(0) + u32(0) + u32(1) + u32(50) +
                                     "short")
        << "past the end";
    QTest::newRow("record without its parent")
        << 'C' << QByteArray::fromStdString(std::string("\1") + u32(0) + u32(1) + u32(0) + u32(0) + u32(0))
        << "past the end";
    // 0x63 in the action byte is 99, the number the message must name.
    QTest::newRow("unknown action") << 'C'
                                    << QByteArray::fromStdString(std::string("\x63") + u32(0) + u32(1) + u32(0) +
                                                                 u32(0) + u32(0) + u32(0) + u32(0))
                                    << "unknown action 99";
    // A complete record followed by "zz": the 2 stray bytes must be reported rather than ignored.
    QTest::newRow("bytes after a record") << 'C'
                                          << QByteArray::fromStdString(std::string("\1") + u32(0) + u32(1) + u32(0) +
                                                                       u32(0) + u32(0) + u32(1) + u32(2) + "sh" + "zz")
                                          << "2 bytes left over";
    QTest::newRow("unknown reason") << 'X' << QByteArray::fromStdString(u32(9) + u32(0)) << "unknown reason 9";
    // The expected error of the request row below implies a request body of 5 bytes, a switch and
    // a mask as here; its extra u32(1), u32(4) and "/tmp" add 4 + 4 + 4 = 12 bytes past it.
    QTest::newRow("switch neither 0 nor 1")
        << 'O' << QByteArray::fromStdString(std::string("\2") + u32(0x13)) << "switch is 2";
    // The folder comes as a descriptor: a request that names one by its path is refused.
    QTest::newRow("a folder named by its path")
        << 'Q' << QByteArray::fromStdString(std::string("\1") + u32(0x13) + u32(1) + u32(4) + "/tmp")
        << "12 bytes left over";
}

void TestHelperProtocol::badBodies()
{
    QFETCH(char, type);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    const std::string b = body.toStdString();
    std::string why;
    bool parsed = false;
    // The type letter picks the parser the body is meant for; every row must fail it, with a
    // reason containing the expected text.
    switch (type) {
    case 'C':
        parsed = parseRecord(b, why).has_value();
        break;
    case 'X':
        parsed = parseRefusal(b, why).has_value();
        break;
    case 'O':
        parsed = parseOptions(b, why).has_value();
        break;
    case 'Q':
        parsed = parseRequest(b, why).has_value();
        break;
    }
    QVERIFY(!parsed);
    QVERIFY2(QString::fromStdString(why).contains(error), why.c_str());
}

void TestHelperProtocol::oversizedRecordIsAnOverflow_data()
{
    QTest::addColumn<bool>("parent"); // the parent's name is the one too long, else the file's
    QTest::newRow("file name") << false;
    QTest::newRow("parent's name") << true;
}

// A change whose names cannot fit one frame is told as lost, not cut to a wrong name.
void TestHelperProtocol::oversizedRecordIsAnOverflow()
{
    QFETCH(bool, parent);
    // The name alone is MaxFrame bytes, so with the type byte and the other fields the record
    // cannot fit in one frame.
    ChangeRecord huge{caAdded, 0, std::string(MaxFrame, 'a'), 0, {}};
    if (parent) {
        huge.name = "a.txt";
        // Here the file name is short and the parent's name is the one that cannot fit.
        huge.program = {1, "sh", "/bin/sh", 1, std::string(MaxFrame, 'p')};
    }
    FrameReader reader;
    // The reader must still receive exactly one frame, not a broken stream or a frame over the
    // limit.
    const std::vector<Frame> frames = readAll(recordFrame(huge), 4096, reader);
    QCOMPARE(frames.size(), std::size_t(1));
    std::string error;
    std::optional<ChangeRecord> r = parseRecord(frames[0].body, error);
    QVERIFY2(r, error.c_str());
    // The lost change arrives as an overflow with no name, never as a truncated one.
    QCOMPARE(r->action, caOverflow);
    QVERIFY(r->name.empty());
}

// The folder the window opened arrives as a descriptor of that very folder, with the request's
// bytes intact, however the helper's reads split them.
void TestHelperProtocol::folderTravelsWithTheRequest()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(folder >= 0);
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const std::string bytes = requestFrame(Request{false, 0x13}) + optionsFrame(Options{false, 0x01});
    // All bytes of both frames go out with the folder descriptor attached.
    QVERIFY(sendWithDescriptor(pair[0], bytes, folder));
    ::close(pair[0]);
    FrameReader reader;
    std::vector<int> fds;
    bool cut = false;
    std::vector<Frame> frames;
    // Receiving goes on until it returns zero or less; each round may feed the reader any split of
    // the bytes, so frames are drained after every round.
    while (receiveWithDescriptors(pair[1], reader, fds, cut) > 0) {
        while (std::optional<Frame> f = reader.next())
            frames.push_back(std::move(*f));
    }
    ::close(pair[1]);
    QVERIFY(!cut);
    QCOMPARE(fds.size(), std::size_t(1));
    struct stat sent { };
    struct stat got { };
    QCOMPARE(::fstat(folder, &sent), 0);
    QCOMPARE(::fstat(fds[0], &got), 0);
    // The same inode on the same device shows that the descriptor names the very folder opened,
    // not merely one at the same path.
    QCOMPARE(got.st_ino, sent.st_ino);
    QCOMPARE(got.st_dev, sent.st_dev);
    // The received descriptor is close-on-exec, so it would not leak into any program the receiver
    // runs.
    QVERIFY(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
    ::close(fds[0]);
    ::close(folder);
    QCOMPARE(frames.size(), std::size_t(2));
    std::string error;
    const std::optional<Request> request = parseRequest(frames[0].body, error);
    QVERIFY2(request, error.c_str());
    QCOMPARE(request->subTree, false);
    QCOMPARE(request->mask, 0x13u);
    QCOMPARE(frames[1].type, FrameType::Options);
}

// No application object is created; these tests need only QTest itself.
QTEST_APPLESS_MAIN(TestHelperProtocol)
#include "tst_helperprotocol.moc"
