#include "log/LogText.h"

QByteArray LogFileBytes(const QString& memoText)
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
    return text.toLocal8Bit();
}
