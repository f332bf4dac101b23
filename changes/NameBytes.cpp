#include "changes/NameBytes.h"

#include <QString>

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t utf8Length(std::string_view s, std::size_t at)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        length = 2;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        length = 3;
        if (b0 == 0xe0)
            low = 0xa0;
        else if (b0 == 0xed)
            high = 0x9f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        length = 4;
        if (b0 == 0xf0)
            low = 0x90;
        else if (b0 == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    if (s.size() - at < length)
        return 0;
    if (byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xbf)
            return 0;
    }
    return length;
}

// Whether the locale's 8-bit encoding is UTF-8: always on Linux; on Windows only when the code page
// is set to it.
bool localIsUtf8()
{
    static const bool utf8 = QString::fromLocal8Bit("\xe4\xb8\xad\xc3\xa9") == QStringLiteral(u"中é");
    return utf8;
}

QString decodeLocal(std::string_view piece)
{
    return QString::fromLocal8Bit(piece.data(), qsizetype(piece.size()));
}

} // namespace

std::size_t characterLength(std::string_view name, std::size_t at)
{
    if (at >= name.size())
        return 0;
    if (localIsUtf8() || static_cast<unsigned char>(name[at]) < 0x80)
        return utf8Length(name, at);
    // Another code page (GB18030 and the like): the shortest piece that decodes to a character and
    // encodes back to the same bytes. Such characters take at most four bytes.
    for (std::size_t length = 1; length <= 4 && at + length <= name.size(); ++length) {
        const std::string_view piece = name.substr(at, length);
        const QString decoded = decodeLocal(piece);
        const QByteArray again = decoded.toLocal8Bit();
        if (!decoded.isEmpty() && std::string_view(again.constData(), std::size_t(again.size())) == piece)
            return length;
    }
    return 0;
}

void appendCharacterUtf8(std::string& out, std::string_view piece)
{
    if (localIsUtf8() || (piece.size() == 1 && static_cast<unsigned char>(piece[0]) < 0x80)) {
        out += piece;
        return;
    }
    const QByteArray utf8 = decodeLocal(piece).toUtf8();
    out.append(utf8.constData(), std::size_t(utf8.size()));
}
