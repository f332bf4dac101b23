// quiverel-seal FILE: writes into the seal area of a linked program the checksum of its loaded image
// (computed with the slot zeroed), so that the program can later tell whether what it runs was
// altered. Sealing again gives the same bytes; stripping the sealed file keeps the seal valid.

#include "platform/selfcheck/SealFormat.h"

#include <QByteArray>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quiverel-seal FILE\n");
        return 2;
    }
    QFile file(QFile::decodeName(argv[1]));
    if (!file.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "quiverel-seal: cannot open %s: %s\n", argv[1], qPrintable(file.errorString()));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    // Stricter than the check at run time: a second magic anywhere in the file is a fault of the build.
    const QByteArray magic(QUIVEREL_SEAL_MAGIC);
    const qsizetype area = bytes.count(magic) == 1 ? QuiverelSeal::findArea(bytes, magic) : -1;
    if (area < 0) {
        std::fprintf(stderr, "quiverel-seal: %s holds no seal area in its loaded image, or more than one\n", argv[1]);
        return 1;
    }
    const QByteArray digest = QuiverelSeal::digest(bytes, area);
    if (!file.seek(area + QuiverelSeal::MagicSize) || file.write(digest) != digest.size() || !file.flush()) {
        std::fprintf(stderr, "quiverel-seal: cannot write %s: %s\n", argv[1], qPrintable(file.errorString()));
        return 1;
    }
    return 0;
}
