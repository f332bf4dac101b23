/*
 * Tests parseWaveImage, which is handed only a pointer to a WAVE image and fills a WaveImage with
 * the audio format, a byte count and a pointer to the samples. parse_data builds images with
 * WaveFixture's helpers and pairs each one with the rate, channel count, sample format and size it
 * should yield, or with refusal. parse checks these values, then checks that the samples lie
 * inside the image. The other two cases cover a null pointer and check that the samples are not
 * copied.
 */
#include "platform/linux/sound/WaveImage.h"
#include "tests/platform/WaveFixture.h"

#include <QtTest>

using namespace WaveFixture;

class TstWaveImage : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void nullImage();
    void pointsIntoTheImage();
};

void TstWaveImage::parse_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("sampleFormat");
    QTest::addColumn<qsizetype>("size");

    // These shared chunks describe 22050 Hz mono 16-bit audio; 2205 samples of two bytes each give
    // the 4410 bytes the valid rows expect.
    const QByteArray fmt = chunk("fmt ", fmtBody(1, 1, 22050, 16));
    const QByteArray data = chunk("data", samples16(2205));
    const int s16 = QAudioFormat::Int16;

    QTest::newRow("plain 18-byte fmt") << plain() << true << 22050 << 1 << s16 << qsizetype(4410);
    QTest::newRow("16-byte fmt") << riff(chunk("fmt ", fmtBody(1, 1, 22050, 16, false)) + data) << true << 22050 << 1
                                 << s16 << qsizetype(4410);
    // At two channels of one byte, each frame is 2 bytes, so all 1000 bytes form 500 whole frames.
    QTest::newRow("stereo 8-bit 44100") << riff(chunk("fmt ", fmtBody(1, 2, 44100, 8)) +
                                                chunk("data", QByteArray(1000, '\x80')))
                                        << true << 44100 << 2 << int(QAudioFormat::UInt8) << qsizetype(1000);
    QTest::newRow("32-bit") << riff(chunk("fmt ", fmtBody(1, 1, 8000, 32)) + chunk("data", QByteArray(400, '\1')))
                            << true << 8000 << 1 << int(QAudioFormat::Int32) << qsizetype(400);
    QTest::newRow("other chunk between fmt and data")
        << riff(fmt + chunk("LIST", "INFOsome") + data) << true << 22050 << 1 << s16 << qsizetype(4410);
    QTest::newRow("odd chunk is padded") << riff(chunk("junk", "abc") + fmt + data) << true << 22050 << 1 << s16
                                         << qsizetype(4410);
    // The 21 data bytes hold ten 2-byte frames and one byte left over, so the size is 20.
    QTest::newRow("partial frame dropped")
        << riff(fmt + chunk("data", samples16(10) + "x")) << true << 22050 << 1 << s16 << qsizetype(20);
    QTest::newRow("trailing bytes after the RIFF size ignored")
        << plain() + QByteArray(64, '\xff') << true << 22050 << 1 << s16 << qsizetype(4410);

    // Every invalid image must be refused without reading beyond its RIFF size.
    const auto bad = [](const char* name, const QByteArray& image) {
        QTest::newRow(name) << image << false << 0 << 0 << 0 << qsizetype(0);
    };
    bad("not RIFF", riff(fmt + data, -1, "RIFX"));
    bad("not WAVE", riff(fmt + data, -1, "RIFF", "AVI "));
    // This RIFF size covers the form type, the whole fmt chunk and the data chunk's header, but
    // only 100 of its 4410 sample bytes.
    bad("RIFF size cuts the data chunk", riff(fmt + data, 4 + fmt.size() + 8 + 100));
    // The fmt chunk alone takes 8 header bytes plus an 18-byte body, so 12 bytes after the form
    // type end inside it.
    bad("RIFF size cuts the fmt chunk", riff(fmt + data, 4 + 12));
    bad("RIFF size below the form type", riff(fmt + data, 2));
    bad("data size beyond the RIFF size", riff(fmt + chunk("data", samples16(100), 0x7fffffff)));
    bad("fmt size beyond the RIFF size", riff(chunk("fmt ", fmtBody(1, 1, 22050, 16), 0x10000) + data));
    bad("fmt chunk too short", riff(chunk("fmt ", fmtBody(1, 1, 22050, 16).left(14)) + data));
    bad("no data chunk", riff(fmt + chunk("LIST", "INFO")));
    bad("no fmt chunk", riff(data));
    bad("data before fmt", riff(data + fmt));
    bad("no chunks at all", riff(QByteArray()));
    bad("format tag 3 (float)", riff(chunk("fmt ", fmtBody(3, 1, 22050, 32)) + data));
    bad("zero channels", riff(chunk("fmt ", fmtBody(1, 0, 22050, 16, true, 2)) + data));
    bad("24 bits", riff(chunk("fmt ", fmtBody(1, 1, 22050, 24)) + data));
    bad("block align wrong", riff(chunk("fmt ", fmtBody(1, 1, 22050, 16, true, 4)) + data));
    bad("zero sample rate", riff(chunk("fmt ", fmtBody(1, 1, 0, 16)) + data));
    bad("empty data", riff(fmt + chunk("data", QByteArray())));
    // One byte is less than a single 2-byte mono 16-bit frame.
    bad("less than one frame of data", riff(fmt + chunk("data", "x")));
}

void TstWaveImage::parse()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, valid);

    WaveImage wave;
    // The parser takes unsigned bytes and no length, so only the sizes inside the image bound what
    // it reads.
    QCOMPARE(parseWaveImage(reinterpret_cast<const unsigned char*>(image.constData()), wave), valid);
    if (!valid) {
        // On refusal, samples must stay null so that no caller can play a half-parsed image.
        QVERIFY(!wave.samples);
        return;
    }
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, sampleFormat);
    QFETCH(qsizetype, size);
    QCOMPARE(wave.format.sampleRate(), rate);
    QCOMPARE(wave.format.channelCount(), channels);
    QCOMPARE(int(wave.format.sampleFormat()), sampleFormat);
    QCOMPARE(wave.size, size);
    // The samples lie inside the image, after its header.
    QVERIFY(wave.samples > image.constData() + 12);
    QVERIFY(wave.samples + wave.size <= image.constData() + image.size());
}

void TstWaveImage::nullImage()
{
    WaveImage wave;
    QVERIFY(!parseWaveImage(nullptr, wave));
}

void TstWaveImage::pointsIntoTheImage()
{
    // The samples are not copied: they are the bytes right after the data chunk's header.
    const QByteArray image = plain(100);
    WaveImage wave;
    QVERIFY(parseWaveImage(reinterpret_cast<const unsigned char*>(image.constData()), wave));
    // 46 bytes is the 12-byte RIFF header, plus the 8-byte fmt header and its 18-byte body, plus
    // the data chunk's 8-byte header.
    QCOMPARE(wave.samples, image.constData() + 12 + 8 + 18 + 8);
    QCOMPARE(QByteArray(wave.samples, wave.size), samples16(100));
}

// The parser needs no application object, so the test runs without one.
QTEST_APPLESS_MAIN(TstWaveImage)
#include "tst_waveimage.moc"
