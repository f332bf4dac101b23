#include "platform/selfcheck/SelfCheck.h"

#include "platform/Diagnostics.h"
#include "platform/selfcheck/ProgramFile.h"
#include "platform/selfcheck/SealFormat.h"

#include <QFile>
#include <QThread>

#include <future>
#include <system_error>

// The seal area itself, in read-only data; "used" keeps it even though only its magic is read.
extern "C" {
__attribute__((used, aligned(16))) const unsigned char quiverel_seal_area[QuiverelSeal::AreaSize] = QUIVEREL_SEAL_MAGIC;
}

namespace {

QByteArray magicFromArea()
{
    // Read through volatile so that the compiler loads the bytes from the area instead of
    // building them from constants, which could put a second copy of the magic into the file.
    const volatile unsigned char* area = quiverel_seal_area;
    QByteArray magic(QuiverelSeal::MagicSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < magic.size(); ++i)
        magic[i] = char(area[i]);
    return magic;
}

// Read through volatile for the same reason: the compiler knows the area's initial contents.
bool digestInAreaIsZero()
{
    const volatile unsigned char* area = quiverel_seal_area;
    for (qsizetype i = QuiverelSeal::MagicSize; i < QuiverelSeal::AreaSize; ++i)
        if (area[i] != 0)
            return false;
    return true;
}

// The result startEarly() is working out, until the first check() takes it.
std::future<SelfCheck::Result>& earlyResult()
{
    static std::future<SelfCheck::Result> result;
    return result;
}

} // namespace

SelfCheck::SelfCheck(QObject* owner)
    : QObject(owner)
{
}

void SelfCheck::startEarly()
{
    std::future<Result>& early = earlyResult();
    if (early.valid())
        return;
    // Qt takes the first thread that asks for its thread data as the program's main thread; the
    // hashing thread asks (its file is a QObject), so this one must have asked before.
    QThread::currentThread();
    try {
        early = std::async(std::launch::async, [] { return checkFile(runningProgramFile()); });
    } catch (const std::system_error&) {
        // No thread to be had: check() reads the file itself.
    }
}

void SelfCheck::check()
{
    std::future<Result>& early = earlyResult();
    const Result result = early.valid() ? early.get() : checkFile(runningProgramFile());
    switch (result) {
    case Result::Ok:
        return;
    case Result::Unsealed:
        diagnose("self-check skipped: this build of the program is not sealed");
        return;
    case Result::Unreadable:
        diagnose("self-check skipped: the program file cannot be read");
        return;
    case Result::Mismatch:
        diagnose("self-check failed: the program file was altered; closing");
        emit sealBroken();
        return;
    }
}

bool SelfCheck::programSealed()
{
    return !digestInAreaIsZero();
}

SelfCheck::Result SelfCheck::checkFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result::Unreadable;
    // The program file can be large (debug information); map it rather than copy it. Only its
    // loaded image is hashed.
    QByteArray bytes;
    const qint64 size = file.size();
    if (uchar* mapped = size > 0 ? file.map(0, size) : nullptr) {
        bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(size));
    } else {
        bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return Result::Unreadable;
    }

    const qsizetype area = QuiverelSeal::findArea(bytes, magicFromArea());
    if (area < 0)
        return Result::Mismatch;
    const QByteArray stored = QuiverelSeal::storedDigest(bytes, area);
    if (stored == QByteArray(QuiverelSeal::DigestSize, '\0'))
        return Result::Unsealed;
    const QByteArray digest = QuiverelSeal::digest(bytes, area);
    return !digest.isEmpty() && stored == digest ? Result::Ok : Result::Mismatch;
}
