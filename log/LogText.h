#pragma once
// The bytes of a saved log. Qt Core only.

#include <QByteArray>
#include <QString>

// `text` in the locale's 8-bit encoding (the ANSI code page on Windows), with every character the
// encoding cannot hold, and an unpaired surrogate, written visibly as "<U+XXXX>" (four to six
// hexadecimal digits, upper case) instead of the "?" or look-alike that the system's conversion puts
// in silently. It is the form the Windows change source gives such names: '<' and '>' cannot occur
// in a Windows path, so a folder path holding one names no other folder.
QByteArray localBytes(const QString& text);

// memoText is the memo's text as its document holds it (QTextDocument::toRawText: paragraph or line
// separators between the lines; a plain '\n' is taken as a line break too). Returns that text in the
// locale's 8-bit encoding (localBytes) with every line break written as CR LF, followed by one more
// CR LF. Every other character, a no-break space included, is kept as it is. An empty text gives just
// CR LF.
QByteArray logFileBytes(const QString& memoText);
