/*
 * Turns the memo's text into the bytes of a saved log. logFileBytes rewrites every line break as
 * CR LF and adds one at the end. localBytes then encodes the result in the locale's 8-bit
 * encoding. It falls back to a character-by-character pass with <U+XXXX> escapes only when the
 * whole text does not come back unchanged.
 */
#include "log/LogText.h"

QByteArray localBytes(const QString& text)
{
    QByteArray bytes = text.toLocal8Bit();
    if (QString::fromLocal8Bit(bytes) == text)
        return bytes;
    // Some character did not survive: take the text one character at a time and write those that
    // do not come back as themselves as escapes.
    bytes.clear();
    for (qsizetype i = 0; i < text.size();) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const QStringView piece = QStringView(text).mid(i, pair ? 2 : 1);
        const QByteArray encoded = piece.toLocal8Bit();
        if (QString::fromLocal8Bit(encoded) == piece) {
            bytes += encoded;
        } else {
            const char32_t code = pair ? QChar::surrogateToUcs4(piece.at(0), piece.at(1)) : piece.at(0).unicode();
            // The hexadecimal code is padded to at least four digits: U+E9 gives <U+00E9>, while
            // U+1F600 keeps its five.
            bytes += "<U+" + QByteArray::number(quint32(code), 16).toUpper().rightJustified(4, '0') + '>';
        }
        i += piece.size();
    }
    return bytes;
}

QByteArray logFileBytes(const QString& memoText)
{
    QString text;
    text.reserve(memoText.size() + memoText.size() / 32 + 2);
    for (const QChar c : memoText) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == QChar::ParagraphSeparator || u == QChar::LineSeparator)
            text.append(QLatin1String("\r\n"));
        else
            text.append(c);
    }
    text.append(QLatin1String("\r\n"));
    return localBytes(text);
}
