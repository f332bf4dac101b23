#pragma once
// The bytes of a saved log. Qt Core only.

#include <QByteArray>
#include <QString>

// memoText is the memo's text as its document holds it (QTextDocument::toRawText: paragraph or line
// separators between the lines; a plain '\n' is taken as a line break too). Returns that text in the
// locale's 8-bit encoding with every line break written as CR LF, followed by one more CR LF. Every
// other character, a no-break space included, is kept as it is. An empty text gives just CR LF.
QByteArray LogFileBytes(const QString& memoText);
