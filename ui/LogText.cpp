/*
 * Turns memo text into log file bytes: "a\nb" becomes "a\r\nb\r\n", locally encoded.
 */
#include "LogText.h"

QByteArray LogFileBytes(const QString& memoText)
{
    QString text = memoText;
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    text.append(QLatin1String("\r\n"));
    return text.toLocal8Bit();
}
