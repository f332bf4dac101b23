#pragma once
// The log memo's lines without their text: each line is four bytes, either one line of a kept
// change (the record's index and which of its lines) or a line the user typed. A record's text is
// drawn from the store when it is asked for, so a million changes cost a few megabytes here rather
// than their text. Qt Core only.

#include "changes/ChangeStore.h"
#include "log/LogFormat.h"

#include <QString>
#include <QStringView>

#include <array>
#include <compare>
#include <cstdint>
#include <vector>

// A place in the log: a line and a column in UTF-16 units.
struct LogPos {
    int line = 0;
    int column = 0;
    auto operator<=>(const LogPos&) const = default;
};

class LogLines {
public:
    explicit LogLines(const ChangeStore& store);

    // There is always one line at least: an empty log is one empty line, as a text document is.
    int count() const { return int(m_refs.size()); }
    bool isEmpty() const { return m_refs.size() == 1 && length(0) == 0; }
    QString text(int line) const;
    int length(int line) const { return int(text(line).size()); }
    LogPos end() const { return {count() - 1, length(count() - 1)}; }
    // The record a line is drawn from, or -1 for a typed line.
    qint64 record(int line) const;
    // Shown over a line: its record's tooltip; none over typed text.
    QString toolTip(int line) const;
    // The lines [from, to) with '\n' between two, as the memo's text holds them.
    QString text(int from, int to) const;
    QString text(LogPos from, LogPos to) const;

    // The records [first, end) as new lines after everything there is: a last line with text gets
    // its line break first, and an empty line follows them, as after every logged line. Returns where
    // the log ended before and where it ends now.
    std::pair<LogPos, LogPos> append(ChangeStore::Index first, ChangeStore::Index end);
    // Puts `text` at `at` as typed text; a line break is "\n", "\r\n", "\r" or a Unicode line or
    // paragraph separator. A record's line it changes becomes typed text; one it only splits off at
    // its start or end stays its record's. Returns the place after the text.
    LogPos insert(LogPos at, QStringView text);
    // Removes [from, to), joining the two lines; the joined line is typed text unless it is one of
    // the two lines whole.
    void remove(LogPos from, LogPos to);
    // One empty line.
    void clear();

private:
    using Ref = std::uint32_t;
    static constexpr Ref TypedFlag = 0x80000000u;
    static constexpr std::size_t CachedRecords = 256;

    bool isTyped(Ref ref) const { return ref & TypedFlag; }
    QString refText(Ref ref) const;
    Ref typed(QString text);
    void release(Ref ref);
    const QString& recordText(ChangeStore::Index i) const;

    const ChangeStore& m_store;
    LogStamp m_stamp;
    std::vector<Ref> m_refs;
    std::vector<QString> m_typed;
    std::vector<std::uint32_t> m_freeTyped;
    // The records drawn last, by index modulo its size: the lines on screen are consecutive records,
    // so a few screens never push each other out.
    struct Cached {
        qint64 record = -1;
        QString text;
    };
    mutable std::array<Cached, CachedRecords> m_cache;
};
