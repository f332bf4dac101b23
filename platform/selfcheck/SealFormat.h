#pragma once

#include "platform/selfcheck/SealMagic.h"

#include <QByteArray>
#include <QtGlobal>

// The seal area is 48 bytes in the program's read-only data: a 16-byte magic that occurs nowhere
// else in the loaded image, then a 32-byte slot. After linking, quiverel-seal writes into the slot the
// BLAKE2b-256 checksum of the program's loaded image, as the loader maps it, with the slot read as
// zeros. A slot of zeros means "not sealed". Two kinds of program file are known:
//  - ELF (Linux): the ELF header, the program headers and the bytes of every loadable segment.
//    Packaging strips symbols and splits debug information off, which rewrites the file but not one
//    byte the loader maps. The header's fields that locate the section table change with that, so
//    they are read as zeros as well; the sections themselves are never loaded.
//  - PE32+ (64-bit Windows): the headers up to the section table (the DOS header and stub, the PE
//    headers), the section table as the loader reads it (each section's name, address, virtual
//    size, bytes taken from the file and characteristics, not where its data lies in the file) and
//    every section's raw data as far as the loader maps it (the smaller of its raw and virtual
//    sizes), leaving out the debug sections (.debug_*, and .gnu_debuglink). Stripping drops those
//    and the COFF symbol table and lays the file out anew; the fields that change with that (the
//    section count, time stamp, symbol table's place and size, the "stripped" flags, SizeOfImage,
//    SizeOfHeaders) are read as zeros. So are the header's checksum and its pointer to the
//    certificate table: signing the file appends a certificate, which is never mapped, and rewrites
//    just those two fields.
//
// The magic is platform/selfcheck/SealMagic.h.

namespace QuiverelSeal {

constexpr qsizetype MagicSize = 16;
constexpr qsizetype DigestSize = 32;
constexpr qsizetype AreaSize = MagicSize + DigestSize;

// Offset of the one seal area in the loaded image of `file`, or -1 when the magic occurs there never
// or more than once, in a header, or too close to the end of its segment or section to be followed
// by a slot (or the file is neither a 64-bit little-endian ELF program nor a PE32+ one). Bytes the
// loader never maps (debug information, the section table) are not searched.
qsizetype findArea(const QByteArray& file, const QByteArray& magic);

// BLAKE2b-256 of the loaded image of `file` (see above) with the slot of the area at `area` read as
// zeros. Empty when `file` is no program of a known kind whose loaded parts lie within it.
QByteArray digest(const QByteArray& file, qsizetype area);

// The slot's current contents.
QByteArray storedDigest(const QByteArray& file, qsizetype area);

} // namespace QuiverelSeal
