/*
 * Finds a program file's one seal area and works out the BLAKE2b-256 checksum of the file with its
 * slot read as zeros, or reads the slot as stored; FindArea's offset is the `area` that Digest and
 * StoredDigest expect.
 */
#include "SealFormat.h"

#include <QByteArrayView>
#include <QCryptographicHash>

namespace QuiverelSeal {

qsizetype FindArea(const QByteArray& file, const QByteArray& magic)
{
    if (magic.size() != MagicSize)
        return -1;
    const qsizetype first = file.indexOf(magic);
    if (first < 0 || first + AreaSize > file.size())
        return -1;
    // A second match, searched from one byte past the first so that overlapping copies count too,
    // makes the area ambiguous.
    if (file.indexOf(magic, first + 1) >= 0)
        return -1;
    return first;
}

QByteArray Digest(const QByteArray& file, qsizetype area)
{
    const qsizetype slot = area + MagicSize;
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    hash.addData(QByteArrayView(file.constData(), slot));
    // Zeros hashed in the slot's place give the same checksum whether or not the slot has been
    // filled in.
    hash.addData(QByteArray(DigestSize, '\0'));
    hash.addData(QByteArrayView(file.constData() + slot + DigestSize,
                                file.size() - slot - DigestSize));
    return hash.result();
}

QByteArray StoredDigest(const QByteArray& file, qsizetype area)
{
    return file.mid(area + MagicSize, DigestSize);
}

} // namespace QuiverelSeal
