#include "settings/IniFile.h"

#include "platform/Diagnostics.h"
#include "platform/WholeFile.h"

namespace {

// The file is kept as one string and walked line by line on every lookup: a settings save does a
// handful of lookups, and this keeps memory at the size of the file whatever its shape (ten million
// empty lines cost no more than ten megabytes).
struct LineSpan {
    std::size_t begin;   // first byte of the line
    std::size_t textEnd; // first byte of its line end
    std::size_t end;     // first byte after its line end
};

// Lines end in LF, CR LF, or a lone CR (a value can then never hold a line break, which keeps a value
// that was read writable as it stands).
LineSpan lineAt(std::string_view content, std::size_t pos)
{
    std::size_t i = pos;
    const std::size_t n = content.size();
    while (i < n && content[i] != '\n' && content[i] != '\r')
        ++i;
    if (i == n)
        return {pos, n, n};
    std::size_t e = i + 1;
    if (content[i] == '\r' && e < n && content[e] == '\n')
        ++e;
    return {pos, i, e};
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names compare without regard to the letter case of ASCII letters; other bytes (GBK, UTF-8) as they are.
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// "[name]" after optional blanks; the name runs to the first "]" (or the end of the line) and loses
// its surrounding blanks.
bool sectionName(std::string_view line, std::string_view& name)
{
    line = trim(line);
    if (line.empty() || line.front() != '[')
        return false;
    line.remove_prefix(1);
    name = trim(line.substr(0, line.find(']')));
    return true;
}

// "key=value": a line with "=" that is neither a section header nor a comment (";" first). The key
// loses its surrounding blanks; `rawValue` is everything after the first "=".
bool entryParts(std::string_view line, std::string_view& key, std::string_view& rawValue)
{
    std::string_view t = trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '[')
        return false;
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = trim(t.substr(0, eq));
    rawValue = t.substr(eq + 1);
    return true;
}

// The value as it must stand after "=" so that reading it gives `value` back: cut at a line break
// (a line break would start a new line, and with it a foreign entry or section), and put in quotation
// marks when reading would otherwise drop its outer blanks or its outer pair of quotation marks.
std::string encodeValue(std::string_view value)
{
    value = value.substr(0, value.find_first_of("\r\n"));
    const bool outerBlank = !value.empty() && (isBlank(value.front()) || isBlank(value.back()));
    const bool outerQuotes =
        value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\'');
    if (outerBlank || outerQuotes)
        return '"' + std::string(value) + '"';
    return std::string(value);
}

} // namespace

TIniFile::TIniFile(std::string fileName)
    : m_fileName(std::move(fileName))
{
    std::string content;
    std::string reason;
    switch (readWholeFile(m_fileName, content, reason)) {
    case WholeRead::Missing:
        m_found = false;
        break;
    case WholeRead::Failed:
        markUnreadable(reason);
        content.clear();
        break;
    case WholeRead::Read:
        break;
    }
    parse(content);
}

void TIniFile::markUnreadable(const std::string& reason)
{
    m_unreadable = true;
    diagnose("cannot read the settings file " + m_fileName + ": " + reason + "; its values read as the defaults");
}

TIniFile TIniFile::fromContent(std::string_view content)
{
    TIniFile ini;
    ini.m_inMemoryOnly = true;
    ini.parse(content);
    return ini;
}

void TIniFile::parse(std::string_view content)
{
    m_content.assign(content);
    // Lines this object adds end like the file's first line; a file without a line end gets the
    // system's (LF, or CR LF on Windows).
    const LineSpan first = lineAt(m_content, 0);
    m_newEol = first.end > first.textEnd ? m_content.substr(first.textEnd, first.end - first.textEnd)
                                         : std::string(textLineEnd());
}

std::string TIniFile::content() const
{
    return m_content;
}

bool TIniFile::hasEntry(std::string_view section, std::string_view ident) const
{
    const std::size_t header = findSection(section);
    return header != npos && findEntry(header, ident) != npos;
}

std::size_t TIniFile::findSection(std::string_view section) const
{
    for (std::size_t pos = 0; pos < m_content.size();) {
        const LineSpan l = lineAt(m_content, pos);
        std::string_view name;
        if (sectionName(std::string_view(m_content).substr(l.begin, l.textEnd - l.begin), name) &&
            sameName(name, section))
            return l.begin;
        pos = l.end;
    }
    return npos;
}

std::size_t TIniFile::findEntry(std::size_t header, std::string_view ident) const
{
    const std::string_view all(m_content);
    for (std::size_t pos = lineAt(all, header).end; pos < all.size();) {
        const LineSpan l = lineAt(all, pos);
        const std::string_view text = all.substr(l.begin, l.textEnd - l.begin);
        std::string_view name, key, rawValue;
        if (sectionName(text, name))
            break;
        if (entryParts(text, key, rawValue) && sameName(key, ident))
            return l.begin;
        pos = l.end;
    }
    return npos;
}

std::string_view TIniFile::unquoteValue(std::string_view rawValue)
{
    std::string_view v = trim(rawValue);
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\''))
        v = v.substr(1, v.size() - 2);
    return v.substr(0, MaxValueLength);
}

std::string TIniFile::readString(std::string_view section, std::string_view ident, std::string_view defaultValue) const
{
    const std::size_t header = findSection(section);
    if (header == npos)
        return std::string(defaultValue);
    const std::size_t entry = findEntry(header, ident);
    if (entry == npos)
        return std::string(defaultValue);
    const LineSpan l = lineAt(m_content, entry);
    std::string_view key, rawValue;
    entryParts(std::string_view(m_content).substr(l.begin, l.textEnd - l.begin), key, rawValue);
    return std::string(unquoteValue(rawValue));
}

bool TIniFile::parseInteger(std::string_view text, std::int32_t& value)
{
    constexpr std::int64_t limit = 2147483647;
    bool negative = false;
    int base = 10;
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return false;
    std::int64_t n = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        n = n * base + digit;
        if (n > limit + 1) // stays small however long the text; the range is checked below
            n = limit + 2;
    }
    if (negative)
        n = -n;
    if (n > limit || n < -limit - 1)
        return false;
    value = static_cast<std::int32_t>(n);
    return true;
}

std::int32_t TIniFile::readInteger(std::string_view section, std::string_view ident, std::int32_t defaultValue) const
{
    std::int32_t value;
    return parseInteger(readString(section, ident, {}), value) ? value : defaultValue;
}

void TIniFile::writeInteger(std::string_view section, std::string_view ident, std::int32_t value)
{
    writeString(section, ident, std::to_string(value));
}

void TIniFile::writeString(std::string_view section, std::string_view ident, std::string_view value)
{
    const std::string line = std::string(ident) + "=" + encodeValue(value);
    const std::string_view all(m_content);

    // The file's last line gets a line end before anything is added after it.
    auto endLastLine = [this] {
        if (!m_content.empty() && m_content.back() != '\n' && m_content.back() != '\r')
            m_content += m_newEol;
    };

    const std::size_t header = findSection(section);
    if (header == npos) {
        endLastLine();
        m_content += "[" + std::string(section) + "]" + m_newEol + line + m_newEol;
        return;
    }

    const std::size_t entry = findEntry(header, ident);
    if (entry != npos) {
        // Replaced where it stands, under the key as the file spells it, keeping the line's own end.
        const LineSpan l = lineAt(all, entry);
        std::string_view key, rawValue;
        entryParts(all.substr(l.begin, l.textEnd - l.begin), key, rawValue);
        const std::string replacement = std::string(key) + "=" + encodeValue(value);
        m_content.replace(l.begin, l.textEnd - l.begin, replacement);
        return;
    }

    // Appended after the section's last line that is not blank, so blank lines before the next
    // section stay where they are.
    LineSpan last = lineAt(all, header);
    for (std::size_t pos = last.end; pos < all.size();) {
        const LineSpan l = lineAt(all, pos);
        const std::string_view text = all.substr(l.begin, l.textEnd - l.begin);
        std::string_view name;
        if (sectionName(text, name))
            break;
        if (!trim(text).empty())
            last = l;
        pos = l.end;
    }
    if (last.end == last.textEnd) { // the file's last line, without a line end
        endLastLine();
        m_content += line + m_newEol;
    } else {
        // The new line ends as the line before it does: that line end was already followed by the
        // bytes that now follow the new line, so no CR and LF can run together into one line end.
        m_content.insert(last.end, line + m_content.substr(last.textEnd, last.end - last.textEnd));
    }
}

void TIniFile::updateFile()
{
    if (m_inMemoryOnly)
        return;
    // Replacing what could not be read would lose it.
    if (m_unreadable || !replaceWholeFile(m_fileName, m_content))
        throw EIniFileException("Unable to write to " + m_fileName);
}
