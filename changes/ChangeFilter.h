#pragma once
// Which kept records the changes window shows: kinds, a path, a program and, if asked, every
// program it started (and they started, and so on: the parent chain of the records).

#include "changes/ChangeStore.h"

#include <QString>

#include <cstdint>
#include <vector>

struct ChangeFilter {
    static constexpr std::uint16_t AllKinds = (1u << RecordKindCount) - 1;
    // One bit per RecordKind: 1 << int(kind).
    std::uint16_t kinds = AllKinds;
    // Empty: any path. With '*' or '?' a wildcard that must match a whole name; otherwise a piece
    // of the name. Either name of a rename may match. Case-sensitive, as the file system is.
    QString path;
    // The path names a folder: its own record and everything beneath it match, nothing else.
    bool underFolder = false;
    // Empty: any program. All digits: a pid; otherwise a program's name, whole, or its file's name
    // (the kernel cuts names to 15 bytes). Records without a program never match one.
    QString program;
    // Also the programs that the matching ones started, and theirs, as the records' parents tell.
    bool withStarted = false;

    bool isEmpty() const { return kinds == AllKinds && path.isEmpty() && program.isEmpty(); }
};

// Tests records against one filter; what it works out per folder and per program is kept, so
// testing a million records costs little more than reading them. Holds a reference to the store:
// make a new one after the store is cleared.
class ChangeMatcher {
public:
    ChangeMatcher(const ChangeStore& store, const ChangeFilter& filter);
    ~ChangeMatcher();
    ChangeMatcher(const ChangeMatcher&) = delete;
    ChangeMatcher& operator=(const ChangeMatcher&) = delete;

    bool matches(ChangeStore::Index i);
    // The records of [first, end) that match, in order.
    std::vector<ChangeStore::Index> select(ChangeStore::Index first, ChangeStore::Index end);
    // Whether, since the last call, a program met earlier came to match (its parent's first change
    // came after its own): records tested before may match now, and a caller that keeps what
    // select() gave should select again from the start. True once per such widening.
    bool takeWidened();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Whether the record's names or its program (pid, name, file) hold `text` (ignoring case): what
// "find" looks for.
bool recordContains(const ChangeStore& store, ChangeStore::Index i, const QString& text);
