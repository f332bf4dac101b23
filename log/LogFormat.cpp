/*
 * Turns the store's records and status notices into single log lines, each of which begins with a
 * date-time stamp that LogStamp builds from the locale's short date format and long time format
 * with time-zone fields removed. LogStamp keeps mutable caches for the UTC offset of the last
 * second, the last date's text and the last second's time text, so repeated stamps within a second
 * or a day do not reformat. Names arrive as raw bytes in the locale's 8-bit encoding, and logName
 * escapes them so that no name can break a line or look like another name.
 */
#include "log/LogFormat.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>
#include <cstdlib>
#include <vector>

LogStamp::LogStamp(const QLocale& locale)
    : m_locale(locale)
    , m_dateFormat(locale.dateFormat(QLocale::ShortFormat))
    , m_timeFormat(stripTimeZone(locale.timeFormat(QLocale::LongFormat)))
    // A "z" anywhere, even in a quoted literal, only costs the time text its reuse within a second.
    , m_timeShowsFraction(m_timeFormat.contains(u'z', Qt::CaseInsensitive))
{
}

QString LogStamp::dateText(QDate date) const
{
    return m_locale.toString(date, m_dateFormat);
}

QString LogStamp::timeText(QTime time) const
{
    return m_locale.toString(time, m_timeFormat);
}

qint64 LogStamp::localMSecs() const
{
    return localMSecs(QDateTime::currentMSecsSinceEpoch());
}

qint64 LogStamp::localMSecs(qint64 utc) const
{
    // Floor division, so that times before the epoch land in the right second: utc = -1 gives (-1
    // - 999) / 1000 = -1, not 0.
    const qint64 second = utc >= 0 ? utc / 1000 : (utc - 999) / 1000;
    if (!m_haveOffset || second != m_offsetSecond) {
        // The offset is taken at the whole second and reused until the second changes, so
        // daylight-saving switches are picked up at the next new second.
        m_offset = qint64(QDateTime::fromSecsSinceEpoch(second, Qt::LocalTime).offsetFromUtc()) * 1000;
        m_offsetSecond = second;
        m_haveOffset = true;
    }
    return utc + m_offset;
}

namespace {
constexpr qint64 MSecsPerDay = 86400000;
}

QDate LogStamp::dateOf(qint64 ms)
{
    constexpr qint64 epochJulianDay = 2440588; // 1970-01-01
    // Floor division again: ms = -1 gives day -1, the Julian day just before the epoch.
    const qint64 day = ms >= 0 ? ms / MSecsPerDay : (ms - MSecsPerDay + 1) / MSecsPerDay;
    return QDate::fromJulianDay(epochJulianDay + day);
}

QTime LogStamp::timeOf(qint64 ms)
{
    // The C++ remainder keeps the sign, so -1 becomes -1 and then 86399999, which is 23:59:59.999
    // of the day before.
    ms %= MSecsPerDay;
    return QTime::fromMSecsSinceStartOfDay(int(ms >= 0 ? ms : ms + MSecsPerDay));
}

QDate LogStamp::localDate() const
{
    return dateOf(localMSecs());
}

QTime LogStamp::localTime() const
{
    return timeOf(localMSecs());
}

QString LogStamp::join(QDate date, QTime time) const
{
    // The date text is formatted only when the date changes; all stamps of one day share it.
    if (date != m_lastDate) {
        m_lastDateText = dateText(date);
        m_lastDate = date;
    }
    QString text = m_lastDateText;
    text += QLatin1String("  ");
    if (m_timeShowsFraction) {
        text += timeText(time);
    } else {
        // Without a fraction in the format, every millisecond of a second prints the same text, so
        // the time is cut to the whole second and that second's text is cached.
        const QTime second = time.addMSecs(-time.msec());
        if (second != m_lastTime) {
            m_lastTimeText = timeText(second);
            m_lastTime = second;
        }
        text += m_lastTimeText;
    }
    return text;
}

QString LogStamp::now() const
{
    // The date is read first, then the time, each from the clock on its own.
    const QDate date = localDate();
    return join(date, localTime());
}

QString LogStamp::at(qint64 utcMSecs) const
{
    const qint64 local = localMSecs(utcMSecs);
    return join(dateOf(local), timeOf(local));
}

namespace {

// One piece of a date-time format: a quoted literal, a run of one field letter, or one other
// character (punctuation, blanks).
struct FormatPiece {
    enum Kind { Quoted, Field, Other } kind;
    QString text;
};

// Each piece keeps its original text, quotes included, so joining the pieces back gives the format
// unchanged. For example, "HH:mm 't'" splits into "HH", ":", "mm", " " and the quoted "'t'".
std::vector<FormatPiece> splitFormat(const QString& f)
{
    std::vector<FormatPiece> pieces;
    const qsizetype n = f.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = f.at(i);
        qsizetype j = i + 1;
        FormatPiece::Kind kind = FormatPiece::Other;
        // A quote with no closing quote takes the rest of the format as one quoted piece.
        if (c == u'\'') {
            kind = FormatPiece::Quoted;
            // Up to the closing quote; two quotes in a row inside stand for one.
            while (j < n) {
                if (f.at(j) == u'\'') {
                    if (j + 1 < n && f.at(j + 1) == u'\'') {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            kind = FormatPiece::Field;
            while (j < n && f.at(j) == c)
                ++j;
        }
        pieces.push_back({kind, f.mid(i, j - i)});
        i = j;
    }
    return pieces;
}

// Other pieces are always one character, so looking at the first one is enough.
bool isBlank(const FormatPiece& p)
{
    return p.kind == FormatPiece::Other && p.text.at(0).isSpace();
}

bool isOther(const FormatPiece& p, char16_t c)
{
    return p.kind == FormatPiece::Other && p.text.at(0) == QChar(c);
}

// Lowercase hex, padded on the left with zeros: 7 with two digits gives "07".
void appendHex(QString& out, unsigned value, int digits)
{
    out += QString::number(value, 16).rightJustified(digits, u'0');
}

// The backslash introduces the escapes, so one inside a name is doubled. Where it is the path
// separator (Windows) no name can hold one, and it is shown as it is: "C:\\data\\a.txt".
const bool BackslashInNames = QDir::separator() != u'\\';

// Whether the character must not reach the memo as it is.
bool needsEscape(char16_t c)
{
    // This covers the C0 controls, DEL and the C1 controls, the Unicode line and paragraph
    // separators, and the two noncharacters U+FDD0 and U+FDD1.
    return c < 0x20 || (c == u'\\' && BackslashInNames) || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
        c == 0xFDD0 || c == 0xFDD1;
}

} // namespace

QString stripTimeZone(const QString& timeFormat)
{
    std::vector<FormatPiece> pieces = splitFormat(timeFormat);
    const qsizetype n = static_cast<qsizetype>(pieces.size());
    std::vector<bool> drop(pieces.size(), false);
    for (qsizetype i = 0; i < n; ++i) {
        if (pieces[i].kind != FormatPiece::Field || pieces[i].text.at(0) != u't')
            continue;
        qsizetype lo = i;
        qsizetype hi = i;
        // Only t fields count, and quoted 't' stays. For example, "(t)" or "[t]" is dropped
        // together with its brackets.
        if (lo > 0 && hi + 1 < n &&
            ((isOther(pieces[lo - 1], u'(') && isOther(pieces[hi + 1], u')')) ||
             (isOther(pieces[lo - 1], u'[') && isOther(pieces[hi + 1], u']')))) {
            --lo;
            ++hi;
        }
        bool blankBefore = false;
        // Blanks before the zone go with it, so "h:mm:ss AP t" becomes "h:mm:ss AP". Blanks
        // already dropped are not taken again.
        while (lo > 0 && !drop[lo - 1] && isBlank(pieces[lo - 1])) {
            --lo;
            blankBefore = true;
        }
        // With nothing to take before, the blanks after go instead, so "t HH:mm" becomes "HH:mm"
        // and no blank is left at either end.
        if (!blankBefore) {
            while (hi + 1 < n && isBlank(pieces[hi + 1]))
                ++hi;
        }
        for (qsizetype k = lo; k <= hi; ++k)
            drop[k] = true;
        i = hi;
    }
    QString out;
    for (qsizetype i = 0; i < n; ++i) {
        if (!drop[i])
            out += pieces[i].text;
    }
    return out;
}

namespace {

// Appends text with every character that could break or forge a line escaped.
void appendEscaped(QString& out, const QString& text)
{
    // Each character is checked on its own UTF-16 unit, so a surrogate pair passes through
    // unchanged.
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (!needsEscape(c)) {
            out += ch;
            continue;
        }
        switch (c) {
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        default:
            if (c < 0x80) {
                out += QLatin1String("\\x");
                appendHex(out, c, 2);
            } else {
                out += QLatin1String("\\u");
                appendHex(out, c, 4);
            }
        }
    }
}

} // namespace

QString logName(const std::string& name)
{
    const QByteArray bytes = QByteArray::fromRawData(name.data(), static_cast<qsizetype>(name.size()));
    const QString decoded = QString::fromLocal8Bit(bytes);
    QString out;
    out.reserve(decoded.size() + 8);
    // The fast path applies when the whole name decodes and encodes back to the same bytes, which
    // means no byte was lost or replaced.
    if (decoded.toLocal8Bit() == bytes) {
        appendEscaped(out, decoded);
        return out;
    }
    // Some bytes are no character of the locale's encoding. Each is shown as "\xNN" rather than as
    // a replacement character, so that two different names never look alike in the log. Characters
    // take at most four bytes in the encodings in use (UTF-8, GB18030).
    for (qsizetype i = 0; i < bytes.size();) {
        qsizetype taken = 0;
        // The shortest piece of one to four bytes that makes the round trip counts as one
        // character. For example, in a UTF-8 locale the lone byte 0xFF matches no length and comes
        // out as "\xff".
        for (qsizetype len = 1; len <= 4 && i + len <= bytes.size(); ++len) {
            const QByteArray piece = bytes.mid(i, len);
            const QString ch = QString::fromLocal8Bit(piece);
            if (!ch.isEmpty() && ch.toLocal8Bit() == piece) {
                appendEscaped(out, ch);
                taken = len;
                break;
            }
        }
        if (taken == 0) {
            out += QLatin1String("\\x");
            appendHex(out, static_cast<unsigned char>(bytes.at(i)), 2);
            taken = 1;
        }
        i += taken;
    }
    return out;
}

QString logLabel(TFileOperation op)
{
    switch (op) {
    case foAdded:
        return QStringLiteral(" 新  建: ");
    case foRemoved:
        return QStringLiteral(" 删  除: ");
    case foModified:
        return QStringLiteral(" 修  改: ");
    case foRenamed:
        return QStringLiteral(" 重命名: ");
    default:
        return {};
    }
}

// Only the four change operations get a line; any other operation gives an empty string.
QString changeLogText(TFileOperation op, const QString& stamp, const std::string& name1, const std::string& name2)
{
    const QString label = logLabel(op);
    if (label.isEmpty())
        return {};
    QString text = stamp;
    text += label;
    text += logName(name1);
    // A rename puts its new name on a second line after its own label, while the other operations
    // add name2 after three spaces.
    if (op == foRenamed) {
        text += u'\n';
        text += QStringLiteral("重命名为:");
    } else {
        text += QLatin1String("   ");
    }
    text += logName(name2);
    return text;
}

QString overflowLogText(const QString& stamp, const std::string& dir, const std::string& count)
{
    QString text = stamp + QStringLiteral(" 溢  出: ") + logName(dir);
    if (!count.empty())
        text += QStringLiteral(" 等 %1 个文件夹无法监视").arg(logName(count));
    return text + QStringLiteral("   部分变化未能记录");
}

QString stoppedLogText(const QString& stamp, const std::string& dir)
{
    return stamp + QStringLiteral(" 停  止: ") + logName(dir) + QStringLiteral("   此后的变化不再记录");
}

QString leftOutLogText(const QString& stamp, const std::string& folders, const std::string& count)
{
    QString text = stamp + QStringLiteral(" 略  过: ");
    int shown = 0;
    std::size_t from = 0;
    // folders holds names separated by NUL bytes, and at most LeftOutNamesShown of them are shown.
    // Once the last name has been read, from moves past the end: for "a\0b", from ends at 4 while
    // the size is 3.
    while (from <= folders.size() && shown < LeftOutNamesShown) {
        const std::size_t end = std::min(folders.find('\0', from), folders.size());
        if (shown++ > 0)
            text += QStringLiteral("、");
        text += logName(folders.substr(from, end - from));
        from = end + 1;
    }
    // The count is added only when names are left unshown, which is the case when the loop stopped
    // on the limit with from still inside the string.
    if (from <= folders.size() && !count.empty())
        text += QStringLiteral(" 等 %1 个").arg(logName(count));
    return text + QStringLiteral("   系统的伪文件系统，未监视");
}

QString notShownLogText(const QString& stamp, const std::string& folder, const std::string& count)
{
    return stamp + QStringLiteral(" 未列出: ") + logName(folder) +
        QStringLiteral(" 中 %1 个变化   无权查看").arg(logName(count));
}

QString programLogSuffix(TFileOperation op, const ChangeProgram& program, bool own)
{
    // For a rename the suffix starts with three spaces of its own.
    QString text = op == foRenamed ? QStringLiteral("   进程: ") : QStringLiteral("进程: ");
    // A pid of zero or below means no program is known.
    if (program.pid <= 0)
        return text + QStringLiteral("未知");
    text += QString::number(program.pid);
    if (!program.name.empty()) {
        text += u' ';
        text += logName(program.name);
    }
    if (own)
        text += QStringLiteral("（本程序）");
    return text;
}

QString programToolTip(const ChangeProgram& program)
{
    return program.path.empty() ? QString() : logName(program.path);
}

QString programsUnnamedLogText(const QString& stamp, const std::string& reason)
{
    QString why;
    // The reason is a decimal number sent as text. Any value that matches no case, including text
    // that does not parse, gets the same wording as Failed.
    switch (static_cast<ProgramsUnnamed>(std::strtoul(reason.c_str(), nullptr, 10))) {
    case ProgramsUnnamed::Refused:
        why = QStringLiteral("未获管理员授权");
        break;
    case ProgramsUnnamed::NoHelper:
        why = QStringLiteral("未安装 pkexec 或特权助手");
        break;
    case ProgramsUnnamed::Unsupported:
        why = QStringLiteral("系统内核或容器不支持 fanotify");
        break;
    case ProgramsUnnamed::FileSystem:
        why = QStringLiteral("所在文件系统不提供文件句柄");
        break;
    case ProgramsUnnamed::Failed:
    default:
        why = QStringLiteral("特权助手未能启动或已退出");
        break;
    }
    return stamp + QStringLiteral(" 提  示: 无法显示改动的进程（") + why + QStringLiteral("），照常监视");
}
