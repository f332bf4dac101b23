/*
 * Keeps the log as one 32-bit reference per line. A reference with the top bit set is a slot in
 * m_typed, which holds a line the user typed. Otherwise the reference shifted right by one is a
 * record index, and its low bit picks the record's first or second line. A record's text is drawn
 * when asked for, through recordLogText, into a 256-slot cache, and a line stops being a record's
 * only when an edit changes its text. Freed typed slots go to m_freeTyped and are reused, so the
 * indices of other slots never move.
 */
#include "ui/LogLines.h"

#include "changes/ChangeLines.h"

#include <QList>

namespace {

// The lines of a piece of text, split where a text document would start a new paragraph.
QList<QStringView> splitLines(QStringView text)
{
    QList<QStringView> parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c != u'\n' && c != u'\r' && c != QChar::LineSeparator && c != QChar::ParagraphSeparator && c != 0xfdd0 &&
            c != 0xfdd1)
            continue;
        parts.append(text.mid(start, i - start));
        // "\r\n" is one break: the '\n' is skipped so that it adds no empty part. For example
        // "a\r\nb" gives "a", "b", and "a\n" gives "a", "". There is always one part more than
        // there are breaks, so empty text gives one empty part.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    parts.append(text.mid(start));
    return parts;
}

QString joined(QStringView a, QStringView b, QStringView c = {})
{
    QString text;
    // Reserving once makes the concatenation a single allocation.
    text.reserve(a.size() + b.size() + c.size());
    text += a;
    text += b;
    text += c;
    return text;
}

} // namespace

LogLines::LogLines(const ChangeStore& store)
    : m_store(store)
{
    // Sets up the single empty typed line that count(), end() and the editing methods rely on.
    clear();
}

const QString& LogLines::recordText(ChangeStore::Index i) const
{
    // The slot is the index modulo the cache size: record 300 uses slot 44. If slot 44 then holds
    // record 44, record 300's text is drawn again and replaces it. The returned reference stays
    // good only until another record with the same slot is drawn.
    Cached& slot = m_cache[i % CachedRecords];
    if (slot.record != qint64(i)) {
        slot.text = recordLogText(m_store, i, m_stamp);
        slot.record = i;
    }
    return slot.text;
}

QString LogLines::refText(Ref ref) const
{
    if (isTyped(ref))
        return m_typed[ref & ~TypedFlag];
    const ChangeStore::Index i = ref >> 1;
    const QString& whole = recordText(i);
    // Single-line kinds only ever get references with the low bit 0, so the whole text is the
    // line.
    if (recordLineCount(m_store.kind(i)) == 1)
        return whole;
    const qsizetype brk = whole.indexOf(u'\n');
    // A two-line record whose text has no break still has a second line: it is empty.
    if (brk < 0)
        return (ref & 1) ? QString() : whole;
    return (ref & 1) ? whole.mid(brk + 1) : whole.left(brk);
}

QString LogLines::text(int line) const
{
    return refText(m_refs[std::size_t(line)]);
}

qint64 LogLines::record(int line) const
{
    const Ref ref = m_refs[std::size_t(line)];
    return isTyped(ref) ? -1 : qint64(ref >> 1);
}

QString LogLines::toolTip(int line) const
{
    const qint64 i = record(line);
    return i < 0 ? QString() : recordToolTip(m_store, ChangeStore::Index(i));
}

QString LogLines::text(int from, int to) const
{
    QString all;
    for (int line = from; line < to; ++line) {
        // Puts '\n' between lines but none after the last, so [from, from) gives an empty string.
        if (line > from)
            all += u'\n';
        all += text(line);
    }
    return all;
}

QString LogLines::text(LogPos from, LogPos to) const
{
    if (to < from)
        std::swap(from, to);
    // Columns are UTF-16 units, so the same-line case is one slice. For example {3,2} to {3,5} of
    // "abcdef" gives "cde".
    if (from.line == to.line)
        return text(from.line).mid(from.column, to.column - from.column);
    QString all = text(from.line).mid(from.column);
    for (int line = from.line + 1; line < to.line; ++line) {
        all += u'\n';
        all += text(line);
    }
    all += u'\n';
    all += text(to.line).left(to.column);
    return all;
}

LogLines::Ref LogLines::typed(QString text)
{
    // A freed slot is reused before m_typed grows, so editing a line over and over does not make
    // the vector grow.
    if (!m_freeTyped.empty()) {
        const std::uint32_t slot = m_freeTyped.back();
        m_freeTyped.pop_back();
        m_typed[slot] = std::move(text);
        return slot | TypedFlag;
    }
    Q_ASSERT(m_typed.size() < TypedFlag);
    m_typed.push_back(std::move(text));
    return Ref(m_typed.size() - 1) | TypedFlag;
}

void LogLines::release(Ref ref)
{
    if (!isTyped(ref))
        return;
    const std::uint32_t slot = ref & ~TypedFlag;
    // Emptying the string frees its memory at once; the slot itself stays so that later slots keep
    // their indices.
    m_typed[slot] = QString();
    m_freeTyped.push_back(slot);
}

std::pair<LogPos, LogPos> LogLines::append(ChangeStore::Index first, ChangeStore::Index end)
{
    // Measured before the records go in; it is returned as the first half of the pair.
    const LogPos before = this->end();
    std::vector<Ref> added;
    added.reserve(end - first);
    for (ChangeStore::Index i = first; i < end; ++i) {
        // Half the reference holds the record, so its index has one bit less: a billion changes.
        Q_ASSERT(i < TypedFlag >> 1);
        // Record 5 becomes reference 10, and if it has two lines, also reference 11.
        added.push_back(Ref(i) << 1);
        if (recordLineCount(m_store.kind(i)) == 2)
            added.push_back(Ref(i) << 1 | 1);
    }
    // A last line at column 0 is empty, so the records go in before it and it stays the empty last
    // line. Otherwise the last line holds typed text: it keeps that text, the records follow it,
    // and a new empty typed line ends the log.
    if (before.column == 0) {
        // The empty last line stays last: the records go before it.
        m_refs.insert(m_refs.end() - 1, added.begin(), added.end());
    } else {
        m_refs.insert(m_refs.end(), added.begin(), added.end());
        m_refs.push_back(typed(QString()));
    }
    // The new end is always column 0 of the empty last line.
    return {before, this->end()};
}

LogPos LogLines::insert(LogPos at, QStringView text)
{
    const QList<QStringView> parts = splitLines(text);
    const Ref old = m_refs[std::size_t(at.line)];
    const QString line = refText(old);
    const QStringView before = QStringView(line).left(at.column);
    const QStringView after = QStringView(line).mid(at.column);
    if (parts.size() == 1) {
        // Inserting nothing changes nothing, and no record line turns into typed text.
        if (parts[0].isEmpty())
            return at;
        // Text without a break changes just this line. A typed line is updated in its own slot; a
        // record's line gets a new typed slot.
        QString changed = joined(before, parts[0], after);
        if (isTyped(old))
            m_typed[old & ~TypedFlag] = std::move(changed);
        else
            m_refs[std::size_t(at.line)] = typed(std::move(changed));
        return {at.line, at.column + int(parts[0].size())};
    }
    Ref head;
    Ref tail;
    // Take "abc" with the insertion at column 3 and text that starts with a break, such as "\nxy".
    // The old reference stays as the head, unchanged, and "xy" becomes a new typed tail.
    if (parts.front().isEmpty() && after.isEmpty()) {
        // Lines added after the whole line: it stays as it was.
        head = old;
        tail = typed(joined(parts.back(), after));
    } else if (parts.back().isEmpty() && before.isEmpty()) {
        // Lines added before it.
        head = typed(joined(before, parts.front()));
        tail = old;
    } else {
        QString headText = joined(before, parts.front());
        QString tailText = joined(parts.back(), after);
        // The old line's text was copied into `line` at the start, so its slot can be freed before
        // the new head and tail are made.
        release(old);
        head = typed(std::move(headText));
        tail = typed(std::move(tailText));
    }
    std::vector<Ref> added;
    added.reserve(std::size_t(parts.size() - 1));
    // The parts between the first and the last each become a typed line of their own.
    for (qsizetype i = 1; i + 1 < parts.size(); ++i)
        added.push_back(typed(parts[i].toString()));
    added.push_back(tail);
    m_refs[std::size_t(at.line)] = head;
    m_refs.insert(m_refs.begin() + at.line + 1, added.begin(), added.end());
    // Lands after the last part, before the old text that followed the insertion point. For
    // example, "a\nbc" inserted at {2,3} returns {3,2}.
    return {at.line + int(parts.size()) - 1, int(parts.back().size())};
}

void LogLines::remove(LogPos from, LogPos to)
{
    if (to < from)
        std::swap(from, to);
    if (from == to)
        return;
    const Ref first = m_refs[std::size_t(from.line)];
    const QString head = refText(first);
    // Within one line the remaining text is joined, and the line becomes typed as in insert().
    if (from.line == to.line) {
        QString changed = joined(QStringView(head).left(from.column), QStringView(head).mid(to.column));
        if (isTyped(first))
            m_typed[first & ~TypedFlag] = std::move(changed);
        else
            m_refs[std::size_t(from.line)] = typed(std::move(changed));
        return;
    }
    const Ref last = m_refs[std::size_t(to.line)];
    const QString tail = refText(last);
    Ref kept;
    // If the range runs from the end of the first line to the end of the last, the first line is
    // kept whole. An example is removing a record's line break together with the whole line after
    // it: the record's reference survives.
    if (from.column == head.size() && to.column == tail.size()) {
        kept = first;
        release(last);
    } else if (from.column == 0 && to.column == 0) {
        kept = last;
        release(first);
    } else {
        QString text = joined(QStringView(head).left(from.column), QStringView(tail).mid(to.column));
        release(first);
        release(last);
        kept = typed(std::move(text));
    }
    // The lines strictly between the two ends are gone entirely; their typed slots are freed.
    for (int line = from.line + 1; line < to.line; ++line)
        release(m_refs[std::size_t(line)]);
    m_refs[std::size_t(from.line)] = kept;
    // Drops the lines from.line+1 through to.line inclusive; from.line now holds the joined line.
    m_refs.erase(m_refs.begin() + from.line + 1, m_refs.begin() + to.line + 1);
}

void LogLines::clear()
{
    // Let go of the room too: the log may have held a million lines.
    std::vector<Ref>().swap(m_refs);
    std::vector<QString>().swap(m_typed);
    // With m_typed empty, old free slots would point past its end.
    m_freeTyped.clear();
    // The store's indices start again from 0 once it is cleared.
    for (Cached& slot : m_cache)
        slot = Cached();
    // The empty typed line that restores the invariant; it takes slot 0.
    m_refs.push_back(typed(QString()));
}
