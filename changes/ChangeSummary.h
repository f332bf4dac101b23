#pragma once
// What a set of kept records left behind: the net effect on each path from its first change to its
// last, and a folder tree with the count of each kind of change per folder and per program.

#include "changes/ChangeStore.h"

#include <array>
#include <string>
#include <vector>

enum class NetEffect : std::uint8_t {
    Added,        // not there before, there at the end
    AddedRemoved, // made and removed again
    Modified,     // there before and at the end (written to, or removed and made again)
    Removed,      // there before, gone at the end
    Renamed,      // there before as `from`, at the end as `path` (chains folded: a → b → c is a → c)
};

// Kept small, since an install may touch a million paths: the names are read from the store
// (pathOf, fromOf) rather than copied.
struct PathEffect {
    NetEffect effect;
    bool modified = false;        // Renamed: also written to on the way
    ChangeStore::Index first = 0; // the path's first record: its first name is the name before
    ChangeStore::Index last = 0;  // the path's last record: its last name is the name at the end
    std::uint32_t count = 0;      // how many records its history has
};

// Where the name pathOf gives is kept: a record of the path's history and which of its names.
std::pair<ChangeStore::Index, int> pathRecord(const ChangeStore& store, const PathEffect& effect);
// The name at the end; for AddedRemoved the last name it had; for Removed the name before its first
// change, the one the user knew (a → b then b removed: a).
std::string pathOf(const ChangeStore& store, const PathEffect& effect);
// The name before the first change (what Renamed renamed from).
std::string fromOf(const ChangeStore& store, const PathEffect& effect);
// Every record of the path's history among `records`, in order (renames followed along the chain).
std::vector<ChangeStore::Index> historyOf(const ChangeStore& store, const std::vector<ChangeStore::Index>& records,
                                          const PathEffect& effect);

// The net effects of `records` (indices in the store's order), one per path, in the order of each
// path's first change. Notices are ignored. A rename onto an existing name removes what had it. A
// renamed folder is not followed: the later changes of its entries name the new folder and count
// as other paths.
std::vector<PathEffect> netEffects(const ChangeStore& store, const std::vector<ChangeStore::Index>& records);

using KindCounts = std::array<std::uint32_t, 4>; // by RecordKind: Added, Removed, Modified, Renamed

struct FolderNode {
    std::string name;          // the folder's own name; the root's is its whole path ("/")
    std::string path;          // full path, with a final separator
    int parent = -1;           // index in the tree's nodes; -1 for a root
    std::vector<int> children; // sorted by name
    KindCounts own = {};       // changes of entries directly in this folder
    KindCounts total = {};     // of this folder and everything beneath
    // Per program (store program id, NoProgram for changes without one), of everything beneath.
    std::vector<std::pair<std::uint32_t, KindCounts>> programs;
};

struct FolderTree {
    std::vector<FolderNode> nodes; // roots first
    std::vector<int> roots;
};

// The tree of the folders holding `records`' changes (a rename counts at its new name's folder),
// with the folders between them and their roots. Notices are ignored.
FolderTree folderTree(const ChangeStore& store, const std::vector<ChangeStore::Index>& records);
