#pragma once
// The bytes of a saved log. Qt Core only.

#include <QByteArray>
#include <QString>

// `text` in the locale's 8-bit encoding (the ANSI code page on Windows), with every character the
// encoding cannot hold written visibly as "\uNNNN" ("\UNNNNNNNN" beyond the 16-bit range; an unpaired
// surrogate as "\uNNNN" too) instead of being replaced by "?" or by a look-alike, as the system's own
// conversion would do silently.
QByteArray LocalBytes(const QString& text);

// memoText is the memo's text as its document holds it (QTextDocument::toRawText: paragraph or line
// separators between the lines; a plain '\n' is taken as a line break too). Returns that text in the
// locale's 8-bit encoding (LocalBytes) with every line break written as CR LF, followed by one more
// CR LF. Every other character, a no-break space included, is kept as it is. An empty text gives just
// CR LF.
QByteArray LogFileBytes(const QString& memoText);
