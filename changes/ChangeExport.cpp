/*
 * Writes a chosen set of stored change records to a device as CSV or JSON Lines, with the format
 * picked by file suffix. For each record, RecordFields gathers the time, names and program data
 * once. Names pass through WrittenName, so bytes that form no character survive in a separate
 * escaped column. One of the two record writers then appends to a shared text buffer, which Output
 * passes to the device whenever it grows past the chunk size. A failed write stops the export with
 * false, and the single RecordFields reused across records keeps its offset cache for the whole
 * run.
 */
#include "changes/ChangeExport.h"

#include "changes/NameBytes.h"

#include <QDateTime>
#include <QIODevice>

#include <charconv>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view ReplacementCharacter = "\xef\xbf\xbd";
constexpr std::size_t ChunkSize = 256 * 1024;

std::string_view kindWord(RecordKind kind)
{
    switch (kind) {
    case RecordKind::Added:
        return "added";
    case RecordKind::Removed:
        return "removed";
    case RecordKind::Modified:
        return "modified";
    case RecordKind::Renamed:
        return "renamed";
    case RecordKind::Overflow:
        return "overflow";
    case RecordKind::LeftOut:
        return "leftout";
    case RecordKind::ProgramsUnnamed:
        return "programsunnamed";
    case RecordKind::NotShown:
        return "notshown";
    case RecordKind::Stopped:
        return "stopped";
    }
    // Reached only for a value outside the listed kinds.
    return "unknown";
}

// A name for other programs: `text` in UTF-8 with U+FFFD for every byte that is no character, and,
// only when there was such a byte, `bytes`, where nothing is lost: such bytes as \xNN, the
// backslash as \\, every character as itself.
struct WrittenName {
    std::string text;
    std::string bytes;
    bool lossy = false;

    void set(std::string_view name)
    {
        text.clear();
        bytes.clear();
        lossy = false;
        // A name made only of bytes below 0x80 is copied unchanged and is never lossy; the
        // character-by-character pass runs only otherwise.
        bool ascii = true;
        for (const char c : name)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) {
            text.assign(name);
            return;
        }
        for (std::size_t at = 0; at < name.size();) {
            const std::size_t length = characterLength(name, at);
            // When characterLength returns 0, that one byte becomes the replacement in text and
            // \xNN in bytes (byte 0xAB gives \xab), and the scan moves on by a single byte.
            if (length == 0) {
                static constexpr char Hex[] = "0123456789abcdef";
                const auto byte = static_cast<unsigned char>(name[at]);
                text += ReplacementCharacter;
                bytes += "\\x";
                bytes += Hex[byte >> 4];
                bytes += Hex[byte & 15];
                lossy = true;
                ++at;
                continue;
            }
            const std::string_view piece = name.substr(at, length);
            const std::size_t before = text.size();
            appendCharacterUtf8(text, piece);
            if (piece == "\\")
                bytes += '\\';
            // bytes copies exactly what appendCharacterUtf8 just added to text, after an extra
            // backslash for a backslash, so a literal backslash can't read as the start of an \xNN
            // escape.
            bytes.append(text, before);
            at += length;
        }
        // With no bad byte, bytes stays empty and lossy stays false, so writers skip the bytes
        // column.
        if (!lossy)
            bytes.clear();
    }
};

// Local time offsets, asked of the system once per hour of records: they change at most once an
// hour, and asking costs a look at the time-zone rules.
class LocalOffsets {
public:
    int secondsAt(qint64 utcMSecs)
    {
        // m_from and m_to start equal, so the first call always asks; later calls inside the
        // cached hour return at once.
        if (utcMSecs >= m_from && utcMSecs < m_to)
            return m_offset;
        constexpr qint64 Hour = 3600 * 1000;
        // This rounds down to the hour even before 1970: for utcMSecs = -1 the remainder term is
        // 3599999, so from = -3600000.
        const qint64 from = utcMSecs - ((utcMSecs % Hour) + Hour) % Hour;
        const int atStart = ask(from);
        // Only the two ends of the hour are compared. When they differ, nothing is cached and the
        // exact instant is asked.
        if (ask(from + Hour - 1) != atStart)
            return ask(utcMSecs); // the hour of a change of offset: each record on its own
        m_from = from;
        m_to = from + Hour;
        m_offset = atStart;
        return m_offset;
    }

private:
    static int ask(qint64 utcMSecs) { return QDateTime::fromMSecsSinceEpoch(utcMSecs).offsetFromUtc(); }

    qint64 m_from = 0;
    qint64 m_to = 0;
    int m_offset = 0;
};

void appendNumber(std::string& out, long long value, int width = 0)
{
    char digits[24];
    // The magnitude is formatted and the sign written first, so width pads only the digits: (-5,
    // 4) gives -0005.
    const auto end = std::to_chars(digits, digits + sizeof digits, value < 0 ? -value : value).ptr;
    if (value < 0)
        out += '-';
    for (auto n = int(end - digits); n < width; ++n)
        out += '0';
    out.append(digits, end);
}

// RFC 3339 in local time with milliseconds and the offset: 2026-12-14T15:51:21.123+08:00. An
// offset of seconds (the local mean times of old) has no such form: that time is written in UTC.
void appendTime(std::string& out, qint64 utcMSecs, LocalOffsets& offsets)
{
    const int asked = offsets.secondsAt(utcMSecs);
    // An offset that is not whole minutes becomes 0, so local is then UTC and the suffix below
    // becomes Z.
    const int offset = asked % 60 == 0 ? asked : 0;
    const qint64 local = utcMSecs + qint64(offset) * 1000;
    constexpr qint64 Day = 86400 * 1000;
    // This floors toward minus infinity so times before 1970 land on the right day: local = -1
    // gives days = -1 and inDay = 86399999, which is 23:59:59.999.
    const qint64 days = (local >= 0 ? local : local - Day + 1) / Day;
    const qint64 inDay = local - days * Day;
    // The civil date of a day count (days since 1970-01-01), by 400-year eras of 146097 days
    // that begin on 1 March, so that the leap day falls at an era-year's end.
    const qint64 shifted = days + 719468;
    // Trace for days = 0: shifted 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306,
    // monthFromMarch 10, day 1, month 1, and year 369 + 1600 + 1 = 1970.
    const qint64 era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const qint64 dayOfEra = shifted - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthFromMarch = (5 * dayOfYear + 2) / 153;
    const qint64 day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const qint64 month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const qint64 year = yearOfEra + era * 400 + (month <= 2);

    appendNumber(out, year, 4);
    out += '-';
    appendNumber(out, month, 2);
    out += '-';
    appendNumber(out, day, 2);
    out += 'T';
    appendNumber(out, inDay / 3600000, 2);
    out += ':';
    appendNumber(out, inDay / 60000 % 60, 2);
    out += ':';
    appendNumber(out, inDay / 1000 % 60, 2);
    out += '.';
    appendNumber(out, inDay % 1000, 3);
    if (asked != offset) {
        out += 'Z';
        return;
    }
    // A zero offset is written as +00:00, not Z.
    out += offset < 0 ? '-' : '+';
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    appendNumber(out, minutes / 60, 2);
    out += ':';
    appendNumber(out, minutes % 60, 2);
}

bool allDigits(std::string_view text)
{
    // Empty text or more than 18 characters is refused, so any accepted text fits a long long.
    if (text.empty() || text.size() > 18)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Collects the text and hands it to the device a chunk at a time.
class Output {
public:
    explicit Output(QIODevice& device)
        : m_device(device)
    {
        // The extra room covers the record that crosses the chunk size.
        m_text.reserve(ChunkSize + 64 * 1024);
    }

    std::string& text() { return m_text; }

    // After each record: passes on a full chunk.
    bool recordDone() { return m_text.size() < ChunkSize || flush(); }

    bool flush()
    {
        if (m_text.empty())
            return true;
        const auto size = qint64(m_text.size());
        const bool ok = m_device.write(m_text.data(), size) == size;
        // The buffer is cleared even after a short write; the caller stops on false.
        m_text.clear();
        return ok;
    }

private:
    QIODevice& m_device;
    std::string m_text;
};

// What every record writes out, worked out once per record for either format.
struct RecordFields {
    WrittenName path;
    WrittenName oldPath;
    WrittenName exe;
    WrittenName program;
    WrittenName parent;
    WrittenName detail; // a notice's number: how many, or why
    std::string time;
    // Kept across records so the cached hour of offsets is reused.
    LocalOffsets offsets;

    void read(const ChangeStore& store, ChangeStore::Index i)
    {
        const RecordKind kind = store.kind(i);
        time.clear();
        appendTime(time, store.time(i), offsets);
        // For a rename, name slot 2 holds the new path and slot 1 the old; other kinds keep their
        // path in slot 1.
        if (kind == RecordKind::Renamed) {
            path.set(store.name(i, 2));
            oldPath.set(store.name(i, 1));
        } else {
            path.set(store.name(i, 1));
            oldPath.set({});
        }
        detail.set(isChange(kind) ? std::string() : store.name(i, 2));
        // exe, program and parent are set only for named records and keep earlier values
        // otherwise. Both writers read them only when named(i) holds.
        if (store.named(i)) {
            const StoredProgram& p = store.program(store.programId(i));
            exe.set(p.exe);
            program.set(p.name);
            parent.set(p.parentName);
        }
    }
};

void appendJsonString(std::string& out, std::string_view text)
{
    out += '"';
    std::size_t plain = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        // Bytes at or above 0x20 other than quote and backslash, including those above 0x7f, are
        // copied in runs starting at `plain`.
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text, plain, at - plain);
        plain = at + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            static constexpr char Hex[] = "0123456789abcdef";
            out += "\\u00";
            out += Hex[c >> 4];
            out += Hex[c & 15];
        }
        }
    }
    out.append(text, plain);
    out += '"';
}

void appendJsonField(std::string& out, std::string_view key, std::string_view text)
{
    out += ",\"";
    out += key;
    out += "\":";
    appendJsonString(out, text);
}

void appendJsonNumber(std::string& out, std::string_view key, long long value)
{
    out += ",\"";
    out += key;
    out += "\":";
    appendNumber(out, value);
}

void appendJsonRecord(std::string& out, const ChangeStore& store, ChangeStore::Index i, const RecordFields& f)
{
    const RecordKind kind = store.kind(i);
    // time and kind always come first, so each later field starts with a comma; the closing
    // newline puts one object on each line.
    out += "{\"time\":\"";
    out += f.time;
    out += "\",\"kind\":\"";
    out += kindWord(kind);
    out += '"';
    appendJsonField(out, "path", f.path.text);
    if (f.path.lossy)
        appendJsonField(out, "path_bytes", f.path.bytes);
    if (kind == RecordKind::Renamed) {
        appendJsonField(out, "old_path", f.oldPath.text);
        if (f.oldPath.lossy)
            appendJsonField(out, "old_path_bytes", f.oldPath.bytes);
    }
    if (store.named(i)) {
        const StoredProgram& p = store.program(store.programId(i));
        appendJsonNumber(out, "pid", p.pid);
        appendJsonField(out, "program", f.program.text);
        appendJsonField(out, "exe", f.exe.text);
        if (f.exe.lossy)
            appendJsonField(out, "exe_bytes", f.exe.bytes);
        appendJsonNumber(out, "ppid", p.parentPid);
        appendJsonField(out, "parent", f.parent.text);
    }
    if (!f.detail.text.empty()) {
        // A detail of digits only is written as a bare JSON number; any other detail is written as
        // a string.
        if (allDigits(f.detail.text)) {
            out += ",\"detail\":";
            out += f.detail.text;
        } else {
            appendJsonField(out, "detail", f.detail.text);
        }
    }
    out += "}\n";
}

void appendCsvField(std::string& out, std::string_view text, bool last = false)
{
    // Quoted only when the field holds a comma, quote, CR or LF, and inside quotes a quote is
    // doubled: a"b gives "a""b".
    if (text.find_first_of(",\"\r\n") == text.npos) {
        out += text;
    } else {
        out += '"';
        for (const char c : text) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
    }
    out += last ? std::string_view("\r\n") : std::string_view(",");
}

void appendCsvRecord(std::string& out, const ChangeStore& store, ChangeStore::Index i, const RecordFields& f)
{
    // Every row has the header's 13 columns; the byte columns stay empty unless that name was
    // lossy.
    const RecordKind kind = store.kind(i);
    appendCsvField(out, f.time);
    appendCsvField(out, kindWord(kind));
    appendCsvField(out, f.path.text);
    appendCsvField(out, kind == RecordKind::Renamed ? std::string_view(f.oldPath.text) : std::string_view());
    if (store.named(i)) {
        const StoredProgram& p = store.program(store.programId(i));
        appendNumber(out, p.pid);
        out += ',';
        appendCsvField(out, f.program.text);
        appendCsvField(out, f.exe.text);
        appendNumber(out, p.parentPid);
        out += ',';
        appendCsvField(out, f.parent.text);
    } else {
        // Five empty columns stand for pid, program, exe, ppid and parent.
        out += ",,,,,";
    }
    appendCsvField(out, f.path.lossy ? std::string_view(f.path.bytes) : std::string_view());
    appendCsvField(
        out, kind == RecordKind::Renamed && f.oldPath.lossy ? std::string_view(f.oldPath.bytes) : std::string_view());
    appendCsvField(out, store.named(i) && f.exe.lossy ? std::string_view(f.exe.bytes) : std::string_view());
    appendCsvField(out, f.detail.text, true);
}

} // namespace

std::optional<ExportFormat> exportFormatFor(const QString& fileName)
{
    // Suffixes match case-insensitively; any other name gives no format.
    if (fileName.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return ExportFormat::Csv;
    if (fileName.endsWith(QLatin1String(".jsonl"), Qt::CaseInsensitive))
        return ExportFormat::JsonLines;
    return std::nullopt;
}

bool writeChanges(QIODevice& out, ExportFormat format, const ChangeStore& store,
                  const std::vector<ChangeStore::Index>& records)
{
    Output output(out);
    std::string& text = output.text();
    if (format == ExportFormat::Csv) {
        // A CSV starts with a fixed three-byte prefix and the header row; JSON Lines has no
        // header.
        text += "\xef\xbb\xbf"
                "time,kind,path,old_path,pid,program,exe,ppid,parent,path_bytes,old_path_bytes,exe_bytes,detail\r\n";
    }
    RecordFields fields;
    for (const ChangeStore::Index i : records) {
        fields.read(store, i);
        if (format == ExportFormat::Csv)
            appendCsvRecord(text, store, i, fields);
        else
            appendJsonRecord(text, store, i, fields);
        // The first failed write ends the export and leaves the remaining records unwritten.
        if (!output.recordDone())
            return false;
    }
    // Writes whatever remains below one chunk.
    return output.flush();
}
