#include "changes/ChangeFilter.h"

#include "changes/NameBytes.h"
#include "changes/Wildcard.h"

#include <optional>
#include <unordered_map>
#include <utility>

namespace {

enum class PathTest : std::uint8_t { Any, Piece, Pattern, UnderFolder, UnderPattern };

// What a folder alone says of the names in it: none matches, all match, or each name must be tested.
enum class Verdict : std::uint8_t { Unknown, No, Yes, TestName };

std::string localBytes(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

std::string_view fileName(std::string_view path)
{
    const std::size_t at = lastSeparator(path);
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

} // namespace

struct ChangeMatcher::State {
    const ChangeStore& store;
    std::uint16_t kinds;

    PathTest pathTest = PathTest::Any;
    std::string path;            // the filter's path as bytes; for a folder without its final separators
    std::string_view pathFolder; // UnderFolder: `path` split as the store splits names
    std::string_view pathLeaf;
    std::optional<Wildcard> pattern;
    std::vector<Verdict> folders; // by folder id, filled as they are met
    // With a wildcard: where in it each folder's path leads (so that only the leaf is read per name).
    std::vector<Wildcard::Places> folderPlaces;
    std::string scratch;

    bool anyProgram = true;
    bool byPid = false;
    std::int32_t pid = 0;
    std::string programName;
    bool withStarted = false;
    std::vector<bool> programs; // by program id, for those seen so far ([0]: NoProgram)
    // Programs by their parent's pid (whom a matching program started, as far as the store knows),
    // and by their own.
    std::unordered_map<std::int32_t, std::vector<std::uint32_t>> children;
    std::unordered_map<std::int32_t, std::vector<std::uint32_t>> byOwnPid;
    std::vector<std::uint32_t> pending;
    bool widened = false;

    State(const ChangeStore& s, const ChangeFilter& filter);

    Verdict judgeFolder(std::string_view folder) const;
    bool nameMatches(std::string_view folder, std::string_view leaf);
    bool nameMatches(std::string_view name);
    bool nameMatches(std::uint32_t folderId, std::string_view leaf);
    bool pathMatches(ChangeStore::Index i, RecordKind kind);

    bool startsMatch(const StoredProgram& p) const;
    void learnPrograms();
};

ChangeMatcher::State::State(const ChangeStore& s, const ChangeFilter& filter)
    : store(s)
    , kinds(filter.kinds)
    , withStarted(filter.withStarted)
{
    if (!filter.path.isEmpty()) {
        path = localBytes(filter.path);
        const bool wild = Wildcard::isWildcard(path);
        if (filter.underFolder) {
            // "/a/b/" names the same folder as "/a/b"; the root keeps its separator.
            while (path.size() > 1 && isSeparator(path.back()))
                path.pop_back();
            pathTest = wild ? PathTest::UnderPattern : PathTest::UnderFolder;
        } else {
            pathTest = wild ? PathTest::Pattern : PathTest::Piece;
        }
        if (wild)
            pattern.emplace(path);
        const std::string_view leaf = fileName(path);
        pathFolder = std::string_view(path).substr(0, path.size() - leaf.size());
        pathLeaf = leaf;
    }
    if (!filter.program.isEmpty()) {
        anyProgram = false;
        bool digits = true;
        for (const QChar c : filter.program)
            digits = digits && c >= u'0' && c <= u'9';
        if (digits) {
            byPid = true;
            bool ok = false;
            pid = filter.program.toInt(&ok);
            if (!ok)
                pid = -1; // more digits than any pid has: none matches
        } else {
            programName = localBytes(filter.program);
        }
    }
}

Verdict ChangeMatcher::State::judgeFolder(std::string_view folder) const
{
    switch (pathTest) {
    case PathTest::Any:
        return Verdict::Yes;
    case PathTest::Piece:
        return folder.find(path) != folder.npos ? Verdict::Yes : Verdict::TestName;
    case PathTest::Pattern: {
        const std::string_view start = pattern->fixedStart();
        const std::size_t common = std::min(start.size(), folder.size());
        return folder.substr(0, common) == start.substr(0, common) ? Verdict::TestName : Verdict::No;
    }
    case PathTest::UnderFolder:
        // Beneath it: the folder is it, or begins with it and a separator (so /a/bc is not in /a/b).
        if (folder.starts_with(path) && (isSeparator(path.back()) || isSeparator(folder[path.size()])))
            return Verdict::Yes;
        return folder == pathFolder ? Verdict::TestName : Verdict::No;
    case PathTest::UnderPattern:
        // Every folder the names here lie beneath, the root as "/", the folder itself last.
        for (std::size_t at = 0; at < folder.size(); ++at) {
            if (isSeparator(folder[at]) && pattern->matches(folder.substr(0, at ? at : 1)))
                return Verdict::Yes;
        }
        return Verdict::TestName;
    }
    return Verdict::No;
}

bool ChangeMatcher::State::nameMatches(std::string_view folder, std::string_view leaf)
{
    switch (pathTest) {
    case PathTest::Any:
        return true;
    case PathTest::Piece:
        // The folder alone did not hold it: look across the join and in the leaf.
        scratch.assign(folder.substr(folder.size() - std::min(folder.size(), path.size() - 1)));
        scratch += leaf;
        return scratch.find(path) != scratch.npos;
    case PathTest::UnderFolder:
        // Only the folder's own record is left (its folder is pathFolder).
        return leaf == pathLeaf;
    case PathTest::Pattern:
    case PathTest::UnderPattern:
        scratch.assign(folder);
        scratch += leaf;
        return pattern->matches(scratch);
    }
    return false;
}

bool ChangeMatcher::State::nameMatches(std::string_view name)
{
    const std::string_view leaf = fileName(name);
    const std::string_view folder = name.substr(0, name.size() - leaf.size());
    switch (judgeFolder(folder)) {
    case Verdict::Yes:
        return true;
    case Verdict::TestName:
        return nameMatches(folder, leaf);
    default:
        return false;
    }
}

bool ChangeMatcher::State::nameMatches(std::uint32_t folderId, std::string_view leaf)
{
    if (folderId >= folders.size())
        folders.resize(store.folderCount(), Verdict::Unknown);
    Verdict& verdict = folders[folderId];
    const bool stepwise = pattern && pattern->hasPlaces();
    if (verdict == Verdict::Unknown) {
        verdict = judgeFolder(store.folder(folderId));
        if (stepwise && verdict == Verdict::TestName) {
            folderPlaces.resize(folders.size());
            folderPlaces[folderId] = pattern->advance(pattern->start(), store.folder(folderId));
            if (!folderPlaces[folderId])
                verdict = Verdict::No; // no leaf can make up for it
        }
    }
    if (verdict != Verdict::TestName)
        return verdict == Verdict::Yes;
    // A folder's path ends with a separator, so no character spans it and the leaf.
    if (stepwise)
        return pattern->accepts(pattern->advance(folderPlaces[folderId], leaf));
    return nameMatches(store.folder(folderId), leaf);
}

bool ChangeMatcher::State::pathMatches(ChangeStore::Index i, RecordKind kind)
{
    switch (kind) {
    case RecordKind::Renamed:
        return nameMatches(store.folderId(i, 1), store.leaf(i, 1)) ||
            nameMatches(store.folderId(i, 2), store.leaf(i, 2));
    case RecordKind::LeftOut: {
        // Several folders in one text, '\0' between two: any of them.
        const std::string names = store.name(i, 1);
        for (std::size_t from = 0; from <= names.size();) {
            const std::size_t end = std::min(names.find('\0', from), names.size());
            if (nameMatches(std::string_view(names).substr(from, end - from)))
                return true;
            from = end + 1;
        }
        return false;
    }
    case RecordKind::ProgramsUnnamed:
        return false; // its text is the system's words, no path
    default:
        return nameMatches(store.folderId(i, 1), store.leaf(i, 1));
    }
}

bool ChangeMatcher::State::startsMatch(const StoredProgram& p) const
{
    // The kernel's name is cut to 15 bytes: the file's name stands in for the whole one.
    const bool itself = byPid ? p.pid == pid : (p.name == programName || fileName(p.exe) == programName);
    if (itself || !withStarted)
        return itself;
    // Its parent as the change read it, whether or not the parent made changes of its own.
    return byPid ? p.parentPid != 0 && p.parentPid == pid : !p.parentName.empty() && p.parentName == programName;
}

void ChangeMatcher::State::learnPrograms()
{
    const std::size_t known = programs.size();
    const std::size_t count = store.programCount() + 1;
    if (known == count)
        return;
    programs.resize(count, false);
    for (std::size_t id = std::max<std::size_t>(known, 1); id < count; ++id) {
        const StoredProgram& p = store.program(std::uint32_t(id));
        if (withStarted && p.parentPid != 0)
            children[p.parentPid].push_back(std::uint32_t(id));
        if (withStarted && p.pid != 0)
            byOwnPid[p.pid].push_back(std::uint32_t(id));
    }
    for (std::size_t id = std::max<std::size_t>(known, 1); id < count; ++id) {
        if (programs[id])
            continue; // reached from an earlier new one
        const StoredProgram& p = store.program(std::uint32_t(id));
        bool match = startsMatch(p);
        if (!match && withStarted && p.parentPid != 0) {
            // A parent that already matched: any stored program with the parent's pid.
            if (const auto it = byOwnPid.find(p.parentPid); it != byOwnPid.end()) {
                for (const std::uint32_t parent : it->second)
                    match = match || programs[parent];
            }
        }
        if (match) {
            programs[id] = true;
            pending.push_back(std::uint32_t(id));
        }
    }
    // Down the parent links from every newly matching program. Each program is marked once, so a
    // loop of links (pids taken again) ends.
    while (!pending.empty()) {
        const StoredProgram& p = store.program(pending.back());
        pending.pop_back();
        if (p.pid == 0)
            continue;
        const auto it = children.find(p.pid);
        if (it == children.end())
            continue;
        for (const std::uint32_t child : it->second) {
            if (!programs[child]) {
                programs[child] = true;
                pending.push_back(child);
                widened = widened || child < known;
            }
        }
    }
}

ChangeMatcher::ChangeMatcher(const ChangeStore& store, const ChangeFilter& filter)
    : m_state(std::make_unique<State>(store, filter))
{
}

ChangeMatcher::~ChangeMatcher() = default;

bool ChangeMatcher::matches(ChangeStore::Index i)
{
    State& s = *m_state;
    const RecordKind kind = s.store.kind(i);
    if (!(s.kinds & (1u << int(kind))))
        return false;
    if (!s.anyProgram) {
        const std::uint32_t id = s.store.programId(i);
        if (id == ChangeStore::NoProgram)
            return false;
        if (id >= s.programs.size())
            s.learnPrograms();
        if (!s.programs[id])
            return false;
    }
    return s.pathTest == PathTest::Any || s.pathMatches(i, kind);
}

std::vector<ChangeStore::Index> ChangeMatcher::select(ChangeStore::Index first, ChangeStore::Index end)
{
    std::vector<ChangeStore::Index> out;
    for (ChangeStore::Index i = first; i < end; ++i) {
        if (matches(i))
            out.push_back(i);
    }
    return out;
}

bool ChangeMatcher::takeWidened()
{
    return std::exchange(m_state->widened, false);
}

bool recordContains(const ChangeStore& store, ChangeStore::Index i, const QString& text)
{
    const auto holds = [&](std::string_view bytes) {
        return QString::fromLocal8Bit(bytes.data(), qsizetype(bytes.size())).contains(text, Qt::CaseInsensitive);
    };
    if (holds(store.name(i, 1)))
        return true;
    if (store.kind(i) == RecordKind::Renamed && holds(store.name(i, 2)))
        return true;
    if (!store.named(i))
        return false;
    const StoredProgram& p = store.program(store.programId(i));
    return (p.pid != 0 && QString::number(p.pid).contains(text)) || holds(p.name) || holds(p.exe);
}
