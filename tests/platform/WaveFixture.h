#pragma once

#include <QByteArray>
#include <QtEndian>

// Builds RIFF WAVE images for tests, chunk by chunk, so that each case can break one thing.
namespace WaveFixture {

inline QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

inline QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

inline QByteArray chunk(const QByteArray& id, const QByteArray& body, qint64 sizeOverride = -1)
{
    QByteArray c = id + le32(sizeOverride >= 0 ? quint32(sizeOverride) : quint32(body.size())) + body;
    if (body.size() & 1)
        c += '\0';
    return c;
}

inline QByteArray fmtBody(quint16 tag, quint16 channels, quint32 rate, quint16 bits, bool withExtraSize = true,
                          int blockAlignOverride = -1)
{
    const quint16 align = blockAlignOverride >= 0 ? quint16(blockAlignOverride) : quint16(channels * bits / 8);
    QByteArray b = le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
    if (withExtraSize)
        b += le16(0);
    return b;
}

// A ramp of 16-bit samples, `frames` long, mono.
inline QByteArray samples16(int frames)
{
    QByteArray b;
    for (int i = 0; i < frames; ++i)
        b += le16(quint16(qint16((i % 200 - 100) * 300)));
    return b;
}

inline QByteArray riff(const QByteArray& chunks, qint64 sizeOverride = -1, const QByteArray& id = "RIFF",
                       const QByteArray& form = "WAVE")
{
    const quint32 size = sizeOverride >= 0 ? quint32(sizeOverride) : quint32(4 + chunks.size());
    return id + le32(size) + form + chunks;
}

// The common case: PCM, mono, 22050 Hz, 16 bits, 18-byte fmt chunk.
inline QByteArray plain(int frames = 2205)
{
    return riff(chunk("fmt ", fmtBody(1, 1, 22050, 16)) + chunk("data", samples16(frames)));
}

} // namespace WaveFixture
