#pragma once

#include <QObject>
#include <QString>

// Self-integrity check: compares the program's own file with the checksum sealed into it after
// linking (see SealFormat.h and tools/seal).
class TSelfAV : public QObject {
    Q_OBJECT
public:
    explicit TSelfAV(QObject* owner = nullptr);

    // Checks the program's own file (/proc/self/exe) against the checksum sealed into it after
    // linking; emits OnCRCError() on a mismatch; an unsealed build (no seal) skips the check.
    void Check();

    // For tests: check a given file instead of the running one.
    //   Ok         - the file carries one seal area and its checksum matches;
    //   Mismatch   - the checksum differs, or the file holds no seal area or more than one;
    //   Unsealed   - the file's seal area was never filled in (a build that was not sealed);
    //   Unreadable - the file cannot be opened or read: nothing can be said about it.
    enum class Result { Ok, Mismatch, Unsealed, Unreadable };
    static Result CheckFile(const QString& path);

signals:
    void OnCRCError();
};
