/*
 * Parses a RIFF WAVE image held in memory. It reads the little-endian fields and checks the RIFF
 * and WAVE tags, then walks the chunks with every read kept inside the RIFF size. The last "fmt "
 * chunk before "data" sets the format, and the first "data" chunk gives the samples.
 */
#include "platform/linux/sound/WaveImage.h"

#include <cstring>

namespace {

quint32 le32(const unsigned char* p)
{
    // Least significant byte first: bytes 10 00 00 00 give 16.
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 le16(const unsigned char* p)
{
    return quint16(p[0] | p[1] << 8);
}

} // namespace

bool parseWaveImage(const unsigned char* image, WaveImage& out)
{
    if (!image)
        return false;
    if (std::memcmp(image, "RIFF", 4) != 0)
        return false;
    // Everything that may be read lies in [0, end): the 8-byte RIFF header and its contents.
    const quint64 end = 8 + quint64(le32(image + 4));
    // An end below 12 leaves no room for the "WAVE" tag, so the short-circuit keeps that read from
    // happening.
    if (end < 12 || std::memcmp(image + 8, "WAVE", 4) != 0)
        return false;

    bool haveFormat = false;
    quint16 channels = 0, bits = 0, blockAlign = 0;
    quint32 rate = 0;

    quint64 pos = 12;
    // A chunk is read only if its whole 8-byte header lies before end.
    while (pos + 8 <= end) {
        const unsigned char* chunk = image + pos;
        const quint64 size = le32(chunk + 4);
        const quint64 body = pos + 8;
        // Written as a subtraction so that a huge size cannot overflow pos + size.
        if (size > end - body)
            return false; // the chunk claims more than the RIFF size holds
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fields read below end at byte 24 of the chunk, which is 16 bytes of body.
            if (size < 16)
                return false;
            const quint16 tag = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            blockAlign = le16(chunk + 20);
            bits = le16(chunk + 22);
            if (tag != 1 || channels < 1 || channels > 8 || rate < 1000 || rate > 384000)
                return false;
            // For example, 16-bit stereo needs a blockAlign of 2 * 16 / 8 = 4.
            if ((bits != 8 && bits != 16 && bits != 32) || blockAlign != channels * bits / 8)
                return false;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return false; // samples before their format cannot be played
            QAudioFormat format;
            format.setSampleRate(int(rate));
            format.setChannelCount(channels);
            format.setSampleFormat(bits == 8        ? QAudioFormat::UInt8
                                       : bits == 16 ? QAudioFormat::Int16
                                                    : QAudioFormat::Int32);
            // This drops a trailing partial frame: a size of 10 with a blockAlign of 4 keeps 8
            // bytes.
            const quint64 whole = size - size % blockAlign;
            if (whole == 0)
                return false;
            out.format = format;
            // This points into the caller's image, so the image must outlive `out`.
            out.samples = reinterpret_cast<const char*>(chunk + 8);
            out.size = qsizetype(whole);
            return true;
        }
        // Chunks are padded to an even length.
        pos = body + size + (size & 1);
    }
    return false;
}
