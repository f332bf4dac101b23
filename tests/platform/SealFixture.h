#pragma once
// What the self-check's suites share: whole files in and out, the seal's magic, and where a linked
// program's code lies. The magic is put together at run time: a test program that held it as one
// literal would hold it twice and could not be sealed.

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <elf.h>

#include <cstring>

namespace SealFixture {

// The file's bytes; empty when it cannot be read.
inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray sealMagic()
{
    return QByteArray(1, char(0xb7)) + QByteArray("QVRL-SEAL-AREA") + QByteArray(1, char(0x5e));
}

// Offset of the middle of the first executable loadable segment of an ELF file: a byte of code the
// loader maps. -1 when the file has none (or its headers run past its end).
inline qsizetype codeByte(QByteArrayView file)
{
    Elf64_Ehdr header;
    if (file.size() < qsizetype(sizeof header))
        return -1;
    std::memcpy(&header, file.data(), sizeof header);
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        const qsizetype at = qsizetype(header.e_phoff + quint64(i) * header.e_phentsize);
        if (at + qsizetype(sizeof segment) > file.size())
            return -1;
        std::memcpy(&segment, file.data() + at, sizeof segment);
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) && segment.p_filesz > 0)
            return qsizetype(segment.p_offset + segment.p_filesz / 2);
    }
    return -1;
}

} // namespace SealFixture
