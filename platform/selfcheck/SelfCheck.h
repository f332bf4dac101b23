#pragma once

#include <QObject>
#include <QString>

// Self-integrity check: compares the loaded image of the program's own file with the checksum
// sealed into it after linking. Stripping the file or splitting its debug information off keeps the
// seal (signing a Windows program too); a change to anything the loader maps breaks it. The file
// format (ELF or PE) is SealFormat.h here, shared with tools/seal; linux/ProgramFile.cpp reads
// /proc/self/exe, windows/ProgramFile.cpp the module's own .exe.
class SelfCheck : public QObject {
    Q_OBJECT
public:
    explicit SelfCheck(QObject* owner = nullptr);

    // Checks the program's own file (/proc/self/exe, or the running .exe) against the checksum sealed into it after
    // linking; emits sealBroken() on a mismatch; an unsealed build (no seal) skips the check. Any
    // verdict but a match is also said in one line on stderr. The first call takes the result that
    // startEarly() worked out, waiting for it if need be; every other call reads the file itself.
    void check();

    // Starts reading and hashing the program's own file on a thread of its own, so that the rest of
    // the start need not wait for it (a build with debug information is a large file to search for
    // its seal). The verdict is still given by check(), at its own moment. Call once, at the top of
    // main.
    static void startEarly();

    // For tests: check a given file instead of the running one.
    //   Ok         - the file carries one seal area and the checksum of its loaded image matches;
    //   Mismatch   - the checksum differs, or the file holds no seal area or more than one, or is
    //                no program (ELF or PE) whose loaded image lies within it;
    //   Unsealed   - the file's seal area was never filled in (a build that was not sealed);
    //   Unreadable - the file cannot be opened or read: nothing can be said about it.
    enum class Result { Ok, Mismatch, Unsealed, Unreadable };
    static Result checkFile(const QString& path);

    // True when the running program was sealed after linking (its seal area holds a checksum).
    static bool programSealed();

signals:
    void sealBroken();
};
