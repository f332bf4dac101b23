#pragma once
// The bytes of a saved log. Qt Core only.

#include <QByteArray>
#include <QString>

// The memo's text in the locale's 8-bit encoding, each line break written as CR LF, followed by one
// more CR LF. An empty text gives just CR LF.
QByteArray LogFileBytes(const QString& memoText);
