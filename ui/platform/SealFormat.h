#pragma once

#include <QByteArray>
#include <QtGlobal>

// The seal area is 48 bytes in the program's read-only data: a 16-byte magic that occurs nowhere
// else in the file, then a 32-byte slot. After linking, quiverel-seal writes into the slot the
// BLAKE2b-256 checksum of the whole file computed with the slot zeroed (a 32-byte cryptographic
// hash, about five times quicker than SHA-256 on the program's 8 MB). A slot of zeros means "not
// sealed".
//
// The magic is spelt only by this macro, and the program uses it solely to initialise its seal
// area, so the linked file holds it exactly once. Code that searches a file for the area takes the
// magic from the area in memory, never from a second constant.
#define QUIVEREL_SEAL_MAGIC "\xb7QVRL-SEAL-AREA\x5e"

namespace QuiverelSeal {

constexpr qsizetype MagicSize = 16;
constexpr qsizetype DigestSize = 32;
constexpr qsizetype AreaSize = MagicSize + DigestSize;

// Offset of the one seal area in `file`, or -1 when the magic occurs there never or more than once
// (or too close to the end to be followed by a slot).
qsizetype FindArea(const QByteArray& file, const QByteArray& magic);

// BLAKE2b-256 of `file` with the slot of the area at `area` read as zeros.
QByteArray Digest(const QByteArray& file, qsizetype area);

// The slot's current contents.
QByteArray StoredDigest(const QByteArray& file, qsizetype area);

} // namespace QuiverelSeal
