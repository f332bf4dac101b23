#include "platform/linux/SealFormat.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QList>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace QuiverelSeal {

namespace {

struct Span {
    qsizetype offset;
    qsizetype size;
};

// The header's bytes that say where the section table lies and how large it is: stripping rewrites
// them.
constexpr Span SectionTableFields[] = {
    {offsetof(Elf64_Ehdr, e_shoff), sizeof(Elf64_Off)},
    {offsetof(Elf64_Ehdr, e_shentsize), 3 * sizeof(Elf64_Half)}, // e_shentsize, e_shnum, e_shstrndx
};

bool Within(const QByteArray& file, quint64 offset, quint64 size)
{
    const auto total = quint64(file.size());
    return offset <= total && size <= total - offset;
}

// The ELF header and program header table, then every loadable segment's bytes in the file; nullopt
// when `file` is no 64-bit little-endian ELF program or a segment reaches past its end.
std::optional<QList<Span>> LoadedImage(const QByteArray& file)
{
    Elf64_Ehdr header;
    if (file.size() < qsizetype(sizeof header))
        return std::nullopt;
    std::memcpy(&header, file.constData(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0)
        return std::nullopt;
    const quint64 tableSize = quint64(header.e_phnum) * sizeof(Elf64_Phdr);
    if (!Within(file, header.e_phoff, tableSize))
        return std::nullopt;

    QList<Span> image{{0, qsizetype(sizeof header)}, {qsizetype(header.e_phoff), qsizetype(tableSize)}};
    for (quint64 i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, file.constData() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type != PT_LOAD)
            continue;
        if (!Within(file, segment.p_offset, segment.p_filesz))
            return std::nullopt;
        image.append({qsizetype(segment.p_offset), qsizetype(segment.p_filesz)});
    }
    return image;
}

// Feeds file[span] to `hash`, with the bytes that fall inside any of `zeroed` read as zeros.
void AddMasked(QCryptographicHash& hash, const QByteArray& file, Span span, const QList<Span>& zeroed)
{
    QByteArray bytes = file.mid(span.offset, span.size);
    for (const Span& z : zeroed) {
        const qsizetype from = std::max(z.offset, span.offset);
        const qsizetype to = std::min(z.offset + z.size, span.offset + span.size);
        if (from < to)
            std::memset(bytes.data() + (from - span.offset), 0, size_t(to - from));
    }
    hash.addData(bytes);
}

} // namespace

qsizetype FindArea(const QByteArray& file, const QByteArray& magic)
{
    if (magic.size() != MagicSize)
        return -1;
    const qsizetype first = file.indexOf(magic);
    if (first < 0 || first + AreaSize > file.size())
        return -1;
    if (file.indexOf(magic, first + 1) >= 0)
        return -1;
    const auto image = LoadedImage(file);
    if (!image)
        return -1;
    // The header and its table come first; the area must lie wholly inside a loaded segment.
    const bool loaded = std::any_of(image->begin() + 2, image->end(), [first](const Span& s) {
        return first >= s.offset && first + AreaSize <= s.offset + s.size;
    });
    return loaded ? first : -1;
}

QByteArray Digest(const QByteArray& file, qsizetype area)
{
    const auto image = LoadedImage(file);
    if (!image)
        return {};
    QList<Span> zeroed(std::begin(SectionTableFields), std::end(SectionTableFields));
    zeroed.append({area + MagicSize, DigestSize});

    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    for (const Span& span : *image)
        AddMasked(hash, file, span, zeroed);
    return hash.result();
}

QByteArray StoredDigest(const QByteArray& file, qsizetype area)
{
    return file.mid(area + MagicSize, DigestSize);
}

} // namespace QuiverelSeal
