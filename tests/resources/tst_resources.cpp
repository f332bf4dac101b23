/*
 * Checks the resources compiled into the program through Qt's resource system. Each wave prompt's
 * bytes are compared with a fixed PCM header, measured for length and loudness, and parsed again
 * by parseWaveImage. The icon is decoded and inspected pixel by pixel. The skin style sheet is
 * applied to real widgets while collectMessages gathers warnings through g_messages and
 * g_previousHandler; the handler must be installed before the sheet is set, and each test that
 * sets the application sheet clears it again through a scope guard, so later test functions start
 * without one.
 */
#include "platform/linux/sound/WaveImage.h"
#include "resources/Resources.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QResource>
#include <QScopeGuard>
#include <QStyle>
#include <QtEndian>
#include <QtTest>

namespace {

// Messages of every type but debug that arrive while collectMessages is installed; cleared before
// each use so only the current test's messages count.
QStringList g_messages;
// The handler that was in place before collectMessages; it must be set before any message arrives,
// because every message is forwarded to it, and the scope guard reinstalls it.
QtMessageHandler g_previousHandler = nullptr;

void collectMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Debug output is let through without being counted, so only info, warning, critical and fatal
    // messages fail skinParsesWithoutWarnings.
    if (type != QtDebugMsg)
        g_messages << message;
    // Forwarding keeps every message visible in the test log as well.
    g_previousHandler(type, context, message);
}

} // namespace

class TstResources : public QObject {
    Q_OBJECT
private slots:
    void wave_data();
    void wave();
    void missingResourceIsNull();
    void icon();
    void skinParsesWithoutWarnings();
    void skinKeepsExplicitGeometry();
    void skinImagesExist();
};

// One row per wave resource; wave() runs the same checks on each.
void TstResources::wave_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("NEW") << ":/WAVE/NEW";
    QTest::newRow("MOD") << ":/WAVE/MOD";
    QTest::newRow("RN") << ":/WAVE/RN";
    QTest::newRow("SDEL") << ":/WAVE/SDEL";
}

void TstResources::wave()
{
    QFETCH(QString, path);

    // Reaching the resource at all shows that the static library's rcc objects were linked in
    // and registered.
    QResource resource(path);
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    // The pointer is compared with QResource::data() below, so the accessor must return the
    // resource's own bytes.
    const unsigned char* image = QuiverelResources::image(path);
    QVERIFY(image);
    QCOMPARE(image, resource.data());

    const qint64 fileSize = resource.size();
    const QByteArray bytes(reinterpret_cast<const char*>(image), fileSize);

    // The whole header, byte for byte: RIFF, an 18-byte fmt chunk (PCM, 1 channel, 22050 Hz,
    // 44100 bytes/s, block align 2, 16 bits, extra size 0), then the data chunk and nothing else.
    QByteArray header;
    header += "RIFF";
    header += QByteArray(4, '\0');
    // The RIFF size counts everything after its own eight bytes, so it is the file size minus 8;
    // the four zero bytes appended just before are overwritten in place.
    qToLittleEndian<quint32>(quint32(fileSize - 8), header.data() + 4);
    header += QByteArray::fromHex("57415645"
                                  "666d7420"
                                  "12000000"
                                  "0100"
                                  "0100"
                                  "22560000"
                                  "44ac0000"
                                  "0200"
                                  "1000"
                                  "0000"
                                  "64617461");
    QCOMPARE(bytes.left(header.size()).toHex(' '), header.toHex(' '));
    // With this layout the data length sits at offset 42: 12 bytes of RIFF header, 8 of fmt chunk
    // header, 18 of fmt body and 4 for "data". Samples begin at 46, and the length must cover
    // every byte after that, so no chunk may follow.
    const quint32 dataSize = qFromLittleEndian<quint32>(bytes.constData() + 42);
    QCOMPARE(qint64(dataSize), fileSize - 46);

    // At 44100 bytes per second, 88200 data bytes would be 2.0 seconds, inside the window.
    const double seconds = dataSize / 44100.0;
    QVERIFY2(seconds > 1.5 && seconds < 2.5, qPrintable(QString::number(seconds)));

    // A prompt, not silence.
    const auto* samples = reinterpret_cast<const qint16*>(bytes.constData() + 46);
    int peak = 0;
    // Each sample is 2 bytes; widening to int before qAbs keeps -32768 from overflowing, and the
    // peak must pass 8000 of a possible 32767.
    for (quint32 i = 0; i < dataSize / 2; ++i)
        peak = qMax(peak, qAbs(int(qFromLittleEndian(samples[i]))));
    QVERIFY2(peak > 8000, qPrintable(QString::number(peak)));

    // The player reads it the same way.
    WaveImage wave;
    QVERIFY(parseWaveImage(image, wave));
    QCOMPARE(wave.format.sampleRate(), 22050);
    QCOMPARE(wave.format.channelCount(), 1);
    QCOMPARE(wave.format.sampleFormat(), QAudioFormat::Int16);
    QCOMPARE(wave.size, qsizetype(dataSize));
    // The parser must point at offset 46 of the resource itself.
    QCOMPARE(static_cast<const void*>(wave.samples), static_cast<const void*>(image + 46));
}

void TstResources::missingResourceIsNull()
{
    // Both an unknown path and an empty one must give null.
    QCOMPARE(QuiverelResources::image(":/WAVE/NOSUCH"), nullptr);
    QCOMPARE(QuiverelResources::image(QString()), nullptr);
}

void TstResources::icon()
{
    QImageReader reader(":/MAINICON");
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), QSize(32, 32));
    QCOMPARE(image.format(), QImage::Format_Indexed8);
    QVERIFY(image.colorCount() <= 256);
    // Drawn, not blank: several colours and a transparent surround.
    QVERIFY(image.colorCount() > 8);
    // The corner must be fully transparent and the middle fully opaque.
    QCOMPARE(qAlpha(image.pixel(0, 31)), 0);
    QCOMPARE(qAlpha(image.pixel(16, 18)), 255);

    const QIcon icon(":/MAINICON");
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.actualSize(QSize(32, 32)), QSize(32, 32));
}

void TstResources::skinParsesWithoutWarnings()
{
    QFile file(":/skin.qss");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString sheet = QString::fromUtf8(file.readAll());
    QVERIFY(sheet.contains("QPushButton"));

    g_messages.clear();
    // Installed before the sheet is set, so parse warnings raised while widgets are polished are
    // caught.
    g_previousHandler = qInstallMessageHandler(collectMessages);
    // Runs even when a QVERIFY returns early, so later tests get neither the handler nor the
    // sheet.
    auto restore = qScopeGuard([] {
        qInstallMessageHandler(g_previousHandler);
        qApp->setStyleSheet(QString());
    });
    qApp->setStyleSheet(sheet);
    // The sheet is parsed when widgets are polished; polish and paint one of each kind it styles.
    QWidget window;
    auto* button = new QPushButton("开始监视", &window);
    auto* edit = new QLineEdit("/tmp", &window);
    auto* box = new QCheckBox("不监视子目录", &window);
    auto* memo = new QPlainTextEdit("log", &window);
    QMenu menu;
    menu.addAction("还原");
    menu.addSeparator();
    menu.addAction("退出");
    for (QWidget* w : std::initializer_list<QWidget*>{&window, button, edit, box, memo, &menu})
        w->ensurePolished();
    // grab() paints the widgets off screen, so warnings raised while painting are collected too.
    window.grab();
    menu.grab();

    QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join('\n')));
    // The sheet took effect.
    QCOMPARE(button->palette().color(QPalette::ButtonText), QColor("#2b2b2b"));
    QCOMPARE(edit->palette().color(QPalette::Base), QColor("#ffffff"));
}

void TstResources::skinKeepsExplicitGeometry()
{
    QFile file(":/skin.qss");
    QVERIFY(file.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    auto restore = qScopeGuard([] { qApp->setStyleSheet(QString()); });

    QWidget window;
    // Explicit geometry has to survive showing the window, even though a style sheet can change
    // size hints and margins.
    window.setFixedSize(456, 265);
    const QRect buttonBounds(328, 8, 49, 20), editBounds(72, 8, 249, 21), memoBounds(8, 56, 369, 161),
        boxBounds(16, 24, 97, 17);
    auto* button = new QPushButton("浏览", &window);
    button->setGeometry(buttonBounds);
    auto* edit = new QLineEdit(&window);
    edit->setGeometry(editBounds);
    auto* memo = new QPlainTextEdit(&window);
    memo->setGeometry(memoBounds);
    auto* box = new QCheckBox("不监视新建", &window);
    box->setGeometry(boxBounds);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Confirms the sheet is active on the widget, so the geometry checks below mean something.
    QCOMPARE(button->style()->metaObject()->className(), "QStyleSheetStyle");

    QCOMPARE(button->geometry(), buttonBounds);
    QCOMPARE(edit->geometry(), editBounds);
    QCOMPARE(memo->geometry(), memoBounds);
    QCOMPARE(box->geometry(), boxBounds);
    QCOMPARE(window.size(), QSize(456, 265));
}

void TstResources::skinImagesExist()
{
    QFile file(":/skin.qss");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString sheet = QString::fromUtf8(file.readAll());
    // Qt skips an image it cannot load without a word, so look at every url() the sheet names.
    const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    int images = 0;
    // images counts each url() match; it grows after each pass of the body.
    for (auto it = url.globalMatch(sheet); it.hasNext(); ++images) {
        const QString path = it.next().captured(1).trimmed();
        // Only resource paths are accepted, so the sheet never depends on files beside the
        // program.
        QVERIFY2(path.startsWith(":/"), qPrintable(path));
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
    }
    // Fails if the pattern matches nothing, so the loop cannot pass while checking nothing.
    QVERIFY(images > 0);
}

QTEST_MAIN(TstResources)
#include "tst_resources.moc"
