#pragma once
// An INI file held in memory and written back in one step.
//
// Reading follows the classic profile functions: section and key names match whatever their letter
// case and with blanks around them ignored, blanks around a value are dropped, a value in matching
// quotation marks loses them, and a value is read up to its first 2047 bytes. Where a section or key
// appears more than once, the first one counts. As on Windows (and unlike Wine's profile functions): a
// header's name runs to its first "]" or, lacking one, to the end of its line; a line without "=" is
// no entry and hides none after it; a UTF-8 byte-order mark is text like any other, so a header behind
// it on the first line is none. Writing replaces a value where it stands, appends a missing entry to
// its section and a missing section to the end of the file; every other line (comments, foreign
// sections and entries, blank lines) keeps its bytes and its own line end.
//
// Strings are the 8-bit bytes as they stand in the file; nothing is converted.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A save that could not be written; what() is "Unable to write to <full path>".
class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TIniFile {
public:
    // The longest value a read returns, in bytes (a 2048-byte buffer with its terminating zero).
    static constexpr std::size_t MaxValueLength = 2047;

    // Opens the file at `fileName` and reads it whole when it exists. A file that exists but cannot be
    // read (a device, no permission) reads as empty, and updateFile then refuses to replace it. A
    // folder of that name is no file: it reads as empty, silently, and cannot be replaced either.
    explicit TIniFile(std::string fileName);

    // An object over the given bytes that belongs to no file: updateFile does nothing.
    static TIniFile fromContent(std::string_view content);

    const std::string& fileName() const { return m_fileName; }
    // Whether anything stood at the name when it was opened (a folder is nothing; an unreadable file is
    // something). Always true for an object over given bytes.
    bool found() const { return m_found; }

    std::string readString(std::string_view section, std::string_view ident, std::string_view defaultValue) const;
    // Decimal with an optional sign, or hexadecimal after "$" or "0x"/"0X"; anything else, or a
    // number outside the 32-bit signed range, gives `defaultValue`.
    std::int32_t readInteger(std::string_view section, std::string_view ident, std::int32_t defaultValue) const;
    // Whether the section holds an entry for `ident` (whatever its value).
    bool hasEntry(std::string_view section, std::string_view ident) const;

    // Changes the image in memory only; updateFile puts it in the file.
    void writeString(std::string_view section, std::string_view ident, std::string_view value);
    void writeInteger(std::string_view section, std::string_view ident, std::int32_t value);

    // Replaces the file with the image in one step: the new content is written beside it, flushed, and
    // renamed over it, so the file is either the old one or the new one, never a part. The file keeps
    // its permission bits (and its owner where that can be kept). When the name is a symbolic link,
    // the file it leads to is replaced and the link stays. Throws EIniFileException with
    // "Unable to write to <file name>" when the file or its folder cannot be written.
    void updateFile();

    // The bytes the file would hold now.
    std::string content() const;

    // The parsers behind readInteger and the reading of a value, for tests and tools.
    static bool parseInteger(std::string_view text, std::int32_t& value);
    static std::string_view unquoteValue(std::string_view rawValue);

private:
    TIniFile() = default;
    void parse(std::string_view content);
    // Marks the file as unreadable and says so on stderr.
    void markUnreadable(const std::string& reason);

    // Offset of the header line of the first section named `section`, or npos.
    std::size_t findSection(std::string_view section) const;
    // Offset of the first entry line for `ident` in the section whose header is at `header`, or npos.
    std::size_t findEntry(std::size_t header, std::string_view ident) const;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    std::string m_fileName;
    std::string m_content; // the file's bytes as they will be written
    std::string m_newEol;  // the line end of the file's first line (or the system's), for lines added
    bool m_inMemoryOnly = false;
    bool m_unreadable = false; // something is at the name, but its bytes could not be read
    bool m_found = true;
};
