#include "platform/selfcheck/SealFormat.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QList>

#include <algorithm>
#include <optional>

// The layouts are read field by field at fixed offsets, so that this file builds the same on every
// system (there is no <elf.h> for Windows, no <winnt.h> on Linux) and reads either kind of program.

namespace QuiverelSeal {

namespace {

struct Span {
    qsizetype offset;
    qsizetype size;
};

// What of a program file its loader maps (`parts`), and the bytes among them that tools rewrite
// without changing what runs (`ignored`, read as zeros). The first `headerParts` parts are headers;
// the seal area must lie in one of the others. `layout` is hashed ahead of the parts: where the
// loader puts each part, for a format whose file layout changes with a strip (PE's section table).
struct LoadedImage {
    QList<Span> parts;
    QList<Span> ignored;
    qsizetype headerParts = 0;
    QByteArray layout;
};

bool within(const QByteArray& file, quint64 offset, quint64 size)
{
    const auto total = quint64(file.size());
    return offset <= total && size <= total - offset;
}

// Little-endian unsigned fields; the caller has checked that they lie within the file.
quint64 field(const QByteArray& file, quint64 offset, int size)
{
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(file[qsizetype(offset) + i]);
    return value;
}

// ELF64: header 64 bytes; e_phoff at 32, e_shoff at 40, e_phentsize 54, e_phnum 56, then e_shentsize,
// e_shnum, e_shstrndx (2 bytes each, from 58). A program header is 56 bytes: p_type at 0, p_offset at
// 8, p_filesz at 32.
std::optional<LoadedImage> elfImage(const QByteArray& file)
{
    constexpr quint64 HeaderSize = 64;
    constexpr quint64 ProgramHeaderSize = 56;
    constexpr quint64 PtLoad = 1;
    if (quint64(file.size()) < HeaderSize ||
        !file.startsWith("\x7f"
                         "ELF") ||
        file[4] != 2 /* 64-bit */ || file[5] != 1 /* little-endian */)
        return std::nullopt;
    const quint64 phoff = field(file, 32, 8);
    const quint64 phentsize = field(file, 54, 2);
    const quint64 phnum = field(file, 56, 2);
    if (phentsize != ProgramHeaderSize || phnum == 0)
        return std::nullopt;
    const quint64 tableSize = phnum * ProgramHeaderSize;
    if (!within(file, phoff, tableSize))
        return std::nullopt;

    LoadedImage image;
    image.parts = {{0, qsizetype(HeaderSize)}, {qsizetype(phoff), qsizetype(tableSize)}};
    image.headerParts = 2;
    // Where the section table lies and how large it is: stripping rewrites these.
    image.ignored = {{40, 8}, {58, 6}};
    for (quint64 i = 0; i < phnum; ++i) {
        const quint64 entry = phoff + i * ProgramHeaderSize;
        if (field(file, entry, 4) != PtLoad)
            continue;
        const quint64 offset = field(file, entry + 8, 8);
        const quint64 size = field(file, entry + 32, 8);
        if (!within(file, offset, size))
            return std::nullopt;
        image.parts.append({qsizetype(offset), qsizetype(size)});
    }
    return image;
}

void appendField(QByteArray& out, quint64 value, int size)
{
    for (int i = 0; i < size; ++i)
        out.append(char(value >> (8 * i)));
}

// A section's name: the 8 bytes of its header, or, for "/<decimal>", the string at that offset of
// the COFF string table (which follows the symbol table; the linker puts longer names there). A name
// that cannot be looked up stays as it is.
QByteArray sectionName(const QByteArray& file, quint64 header, quint64 stringTable)
{
    QByteArray name = file.mid(qsizetype(header), 8);
    if (const qsizetype nul = name.indexOf('\0'); nul >= 0)
        name.truncate(nul);
    if (name.size() < 2 || name[0] != '/' || stringTable == 0 || !within(file, stringTable, 4))
        return name;
    bool ok = false;
    const quint64 offset = name.mid(1).toULongLong(&ok, 10);
    const quint64 tableSize = field(file, stringTable, 4);
    if (!ok || offset < 4 || offset >= tableSize || !within(file, stringTable, tableSize))
        return name;
    const char* at = file.constData() + stringTable + offset;
    return QByteArray(at, qsizetype(qstrnlen(at, size_t(tableSize - offset))));
}

// Debug information: what strip removes and objcopy --only-keep-debug keeps, and the link to the
// file that keeps it. Code and writable data never count as such, whatever their name.
bool isDebugSection(const QByteArray& name, quint64 characteristics)
{
    constexpr quint64 Code = 0x20, Execute = 0x20000000, Write = 0x80000000;
    if (characteristics & (Code | Execute | Write))
        return false;
    return name.startsWith(".debug_") || name.startsWith(".zdebug_") || name == ".gnu_debuglink" ||
        name == ".gnu_debugaltlink";
}

// PE32+: "MZ", e_lfanew at 0x3C pointing at "PE\0\0"; the file header (20 bytes) follows with
// NumberOfSections at 2, TimeDateStamp at 4, PointerToSymbolTable at 8, NumberOfSymbols at 12,
// SizeOfOptionalHeader at 16 and Characteristics at 18; the optional header (magic 0x20B) has
// SizeOfImage at 56, SizeOfHeaders at 60, CheckSum at 64 and the data directories from 112, the
// certificate table being the fifth (at 144, 8 bytes). Each 40-byte section header has the name
// at 0, VirtualSize at 8, VirtualAddress at 12, SizeOfRawData at 16, PointerToRawData at 20 and
// Characteristics at 36; a COFF symbol is 18 bytes.
//
// Stripping (x86_64-w64-mingw32-strip, objcopy) drops the debug sections and the symbol table and
// lays the file out anew: the headers shrink, every section's data moves, and the file header's
// counts, time stamp and "stripped" flags change, as do SizeOfImage and the checksum. So the headers
// are hashed up to the section table with those fields read as zeros, the section table as the
// loader reads it (for each section but debug information: its name, where it is mapped, how much
// of it comes from the file, its characteristics) and then each such section's data, wherever in
// the file it lies now.
std::optional<LoadedImage> peImage(const QByteArray& file)
{
    if (file.size() < 0x40 || !file.startsWith("MZ"))
        return std::nullopt;
    const quint64 pe = field(file, 0x3C, 4);
    if (!within(file, pe, 24) || file.mid(qsizetype(pe), 4) != QByteArrayView("PE\0\0", 4))
        return std::nullopt;
    const quint64 sections = field(file, pe + 6, 2);
    const quint64 symbols = field(file, pe + 12, 4);
    const quint64 symbolCount = field(file, pe + 16, 4);
    const quint64 optionalSize = field(file, pe + 20, 2);
    const quint64 optional = pe + 24;
    if (optionalSize < 152 || !within(file, optional, optionalSize) || field(file, optional, 2) != 0x20B)
        return std::nullopt;
    const quint64 headersSize = field(file, optional + 60, 4);
    const quint64 table = optional + optionalSize;
    if (sections == 0 || !within(file, table, sections * 40) || !within(file, 0, headersSize) ||
        headersSize < table + sections * 40)
        return std::nullopt;
    const quint64 stringTable = symbols != 0 ? symbols + symbolCount * 18 : 0;

    LoadedImage image;
    image.parts = {{0, qsizetype(table)}};
    image.headerParts = 1;
    image.ignored = {
        {qsizetype(pe + 6), 2},         // NumberOfSections: the sections are counted below
        {qsizetype(pe + 8), 12},        // TimeDateStamp, PointerToSymbolTable, NumberOfSymbols
        {qsizetype(pe + 22), 2},        // Characteristics: hashed below without the strip flags
        {qsizetype(optional + 56), 12}, // SizeOfImage, SizeOfHeaders, CheckSum
        {qsizetype(optional + 144), 8}, // the certificate table, which signing adds
    };
    // Line numbers, local symbols and debug information stripped: flags that say what the file
    // lacks, which the loader never reads.
    constexpr quint64 StripFlags = 0x0004 | 0x0008 | 0x0200;
    appendField(image.layout, field(file, pe + 22, 2) & ~StripFlags, 2);

    for (quint64 i = 0; i < sections; ++i) {
        const quint64 header = table + i * 40;
        const quint64 characteristics = field(file, header + 36, 4);
        const QByteArray name = sectionName(file, header, stringTable);
        if (isDebugSection(name, characteristics))
            continue;
        const quint64 virtualSize = field(file, header + 8, 4);
        const quint64 rawSize = field(file, header + 16, 4);
        const quint64 rawOffset = field(file, header + 20, 4);
        // Raw data beyond the virtual size is file alignment, which the loader does not map.
        const quint64 mapped = virtualSize != 0 ? std::min(rawSize, virtualSize) : rawSize;
        appendField(image.layout, quint64(name.size()), 4);
        image.layout.append(name);
        appendField(image.layout, virtualSize, 4);
        appendField(image.layout, field(file, header + 12, 4), 4);
        appendField(image.layout, mapped, 4);
        appendField(image.layout, characteristics, 4);
        if (mapped == 0)
            continue; // uninitialised data only: zeros made by the loader
        if (!within(file, rawOffset, mapped))
            return std::nullopt;
        image.parts.append({qsizetype(rawOffset), qsizetype(mapped)});
    }
    return image;
}

std::optional<LoadedImage> imageOf(const QByteArray& file)
{
    if (auto elf = elfImage(file))
        return elf;
    return peImage(file);
}

// Feeds file[span] to `hash`, with the bytes that fall inside any of `zeroed` read as zeros. The
// stretches between are hashed where they lie: a copy of the image to blank the masked bytes in
// would touch half a megabyte of fresh memory at every start.
void addMasked(QCryptographicHash& hash, const QByteArray& file, Span span, const QList<Span>& zeroed)
{
    QList<Span> cuts;
    for (const Span& z : zeroed) {
        const qsizetype from = std::max(z.offset, span.offset);
        const qsizetype to = std::min(z.offset + z.size, span.offset + span.size);
        if (from < to)
            cuts.append({from, to - from});
    }
    std::sort(cuts.begin(), cuts.end(), [](const Span& a, const Span& b) { return a.offset < b.offset; });

    static constexpr char Zeros[4096] = {};
    qsizetype at = span.offset;
    for (const Span& cut : cuts) {
        if (cut.offset > at) {
            hash.addData(QByteArrayView(file.constData() + at, cut.offset - at));
            at = cut.offset;
        }
        // Cuts may overlap: only what is left of this one past `at` is zeros still to be fed.
        for (const qsizetype cutEnd = cut.offset + cut.size; at < cutEnd;) {
            const qsizetype n = std::min<qsizetype>(cutEnd - at, qsizetype(sizeof Zeros));
            hash.addData(QByteArrayView(Zeros, n));
            at += n;
        }
    }
    const qsizetype end = span.offset + span.size;
    if (at < end)
        hash.addData(QByteArrayView(file.constData() + at, end - at));
}

} // namespace

qsizetype findArea(const QByteArray& file, const QByteArray& magic)
{
    if (magic.size() != MagicSize)
        return -1;
    const auto image = imageOf(file);
    if (!image)
        return -1;
    // Only what the loader maps is searched: a build's debug information is most of its file.
    qsizetype found = -1;
    for (qsizetype i = 0; i < image->parts.size(); ++i) {
        const Span part = image->parts[i];
        const QByteArray bytes = QByteArray::fromRawData(file.constData() + part.offset, part.size);
        for (qsizetype at = bytes.indexOf(magic); at >= 0; at = bytes.indexOf(magic, at + 1)) {
            const qsizetype offset = part.offset + at;
            if (found >= 0 && found != offset)
                return -1; // a second area
            // The area must lie wholly inside a loaded segment or section, not in a header.
            if (i < image->headerParts || at + AreaSize > part.size)
                return -1;
            found = offset;
        }
    }
    return found;
}

QByteArray digest(const QByteArray& file, qsizetype area)
{
    const auto image = imageOf(file);
    if (!image)
        return {};
    QList<Span> zeroed = image->ignored;
    zeroed.append({area + MagicSize, DigestSize});

    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    if (!image->layout.isEmpty())
        hash.addData(image->layout);
    for (const Span& span : image->parts)
        addMasked(hash, file, span, zeroed);
    return hash.result();
}

QByteArray storedDigest(const QByteArray& file, qsizetype area)
{
    return file.mid(area + MagicSize, DigestSize);
}

} // namespace QuiverelSeal
