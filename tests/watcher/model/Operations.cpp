/*
 * Gives each operation its text name and number of paths, prints and parses the text form, and
 * applies operations to a real folder with POSIX calls. Sandbox keeps the watched folder w beside
 * out, which holds t/f as the target for links and takes anything moved in or out under a serially
 * numbered name. removeAll first sets every folder it can reach to 0755, then removes depth first,
 * so locked folders do not block cleanup.
 */
#include "tests/watcher/model/Operations.h"

#include <algorithm>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace model {

namespace {

struct VerbName {
    Verb verb;
    const char* name;
    // How many path words the verb takes in the text form, and so how many of a and b are printed
    // and parsed.
    int paths;
};

constexpr VerbName VerbNames[] = {
    {Verb::Start, "(start)", 0},     {Verb::Freeze, "freeze", 0},    {Verb::Thaw, "thaw", 0},
    {Verb::Settle, "settle", 0},     {Verb::MakeFolder, "mkdir", 1}, {Verb::Touch, "touch", 1},
    {Verb::Write, "write", 1},       {Verb::Remove, "rm", 1},        {Verb::RemoveFolder, "rmdir", 1},
    {Verb::RemoveTree, "rmtree", 1}, {Verb::Rename, "mv", 2},        {Verb::MoveOut, "mvout", 1},
    {Verb::MoveIn, "mvin", 1},       {Verb::Exchange, "xchg", 2},    {Verb::Link, "ln", 1},
    {Verb::LinkOver, "lnover", 1},   {Verb::Lock, "lock", 1},        {Verb::Unlock, "unlock", 1},
};

const VerbName& nameOf(Verb verb)
{
    for (const VerbName& v : VerbNames) {
        if (v.verb == verb)
            return v;
    }
    // An unlisted verb falls back to the first entry, "(start)".
    return VerbNames[0];
}

bool isDir(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a link to a folder is not a folder here.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeFile(const std::string& path, int flags)
{
    // O_NOFOLLOW makes the open fail on a link. Without O_CREAT, as for write, a missing file also
    // fails. Each call writes one byte.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | flags, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, "x", 1) == 1;
    ::close(fd);
    return ok;
}

int removeOne(const char* path, const struct stat*, int type, FTW*)
{
    // Called depth first, so a folder (FTW_DP) comes only after its contents.
    return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

int openUp(const char* path, const struct stat*, int type, FTW*)
{
    // FTW_DNR marks a folder the walk could not read; it is opened up too, so the removal pass can
    // read it.
    if (type == FTW_D || type == FTW_DNR)
        ::chmod(path, 0755);
    return 0;
}

} // namespace

std::string toText(const Operation& op)
{
    const VerbName& v = nameOf(op.verb);
    std::string s = v.name;
    if (v.paths > 0)
        s += " " + op.a;
    if (v.paths > 1)
        s += " " + op.b;
    return s;
}

bool verbNamed(const std::string& name, Verb& out)
{
    for (const VerbName& v : VerbNames) {
        if (name == v.name) {
            out = v.verb;
            return true;
        }
    }
    return false;
}

std::string toText(const std::vector<Operation>& ops)
{
    // "touch b; (start) freeze; ...": the start stands before the next operation.
    std::string s;
    // After "(start)" only a space joins the next operation, so {touch b, (start), freeze} gives
    // "touch b; (start) freeze"; a trailing "(start)" loses its space at the end.
    bool afterStart = false;
    for (const Operation& op : ops) {
        if (!s.empty() && !afterStart)
            s += "; ";
        s += toText(op);
        afterStart = op.verb == Verb::Start;
        if (afterStart)
            s += " ";
    }
    if (afterStart)
        s.pop_back();
    return s;
}

bool parseOperations(const std::string& text, std::vector<Operation>& out, std::string* error)
{
    // "(start)" may stand before the next operation without a ';'.
    const std::string start = "(start)";
    // Each "(start)" gets a ';' after it so it becomes an item of its own: "touch b; (start)
    // freeze" becomes "touch b; (start);; freeze", whose empty item is skipped.
    std::string spaced;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, start.size(), start) == 0) {
            spaced += start + ";";
            i += start.size();
        } else {
            spaced += text[i++];
        }
    }
    std::stringstream list(spaced);
    std::string item;
    while (std::getline(list, item, ';')) {
        std::stringstream words(item);
        std::string verb;
        std::vector<std::string> paths;
        words >> verb;
        for (std::string w; words >> w;)
            paths.push_back(w);
        // Empty items, from ";;" or a trailing ';', are skipped.
        if (verb.empty() && paths.empty())
            continue;
        bool known = false;
        for (const VerbName& v : VerbNames) {
            // Both the name and the number of paths must match, so "mv a" is rejected.
            if (verb == v.name && static_cast<int>(paths.size()) == v.paths) {
                out.push_back({v.verb, v.paths > 0 ? paths[0] : std::string(), v.paths > 1 ? paths[1] : std::string()});
                known = true;
            }
        }
        // Operations parsed before the bad item stay in out.
        if (!known) {
            if (error)
                *error = item;
            return false;
        }
    }
    return true;
}

bool needsOtherUser(const Operation& op)
{
    return op.verb == Verb::Lock || op.verb == Verb::Unlock;
}

Sandbox::Sandbox(std::string base)
    : m_base(std::move(base))
    , m_watched(m_base + "/w")
    , m_outside(m_base + "/out")
{
    // The watcher may run as another user: every folder on the way must let it through.
    m_valid = ::chmod(m_base.c_str(), 0755) == 0 && ::mkdir(m_watched.c_str(), 0755) == 0 &&
        ::mkdir(m_outside.c_str(), 0755) == 0 && ::mkdir((m_outside + "/t").c_str(), 0755) == 0 &&
        writeFile(m_outside + "/t/f", O_CREAT);
}

// Only w and out are removed; base is left for the caller.
Sandbox::~Sandbox()
{
    removeAll(m_watched);
    removeAll(m_outside);
}

std::string Sandbox::outsideName(const char* stem)
{
    // The serial grows with each call, so each name is new: "gone-1", "in-2".
    return m_outside + "/" + stem + "-" + std::to_string(++m_serial);
}

bool Sandbox::apply(const Operation& op)
{
    // For a verb without paths these are just the watched folder with a trailing '/', and they go
    // unused.
    const std::string a = inside(op.a);
    const std::string b = inside(op.b);
    switch (op.verb) {
    case Verb::Start:
    case Verb::Freeze:
    case Verb::Thaw:
    case Verb::Settle:
        return true;
    case Verb::MakeFolder:
        return ::mkdir(a.c_str(), 0755) == 0;
    case Verb::Touch:
        return writeFile(a, O_CREAT | O_EXCL);
    case Verb::Write:
        return writeFile(a, O_APPEND);
    case Verb::Remove:
        return ::unlink(a.c_str()) == 0;
    case Verb::RemoveFolder:
        return ::rmdir(a.c_str()) == 0;
    case Verb::RemoveTree:
        // A file or link is refused, so rmtree only ever removes folders.
        return isDir(a) && removeAll(a);
    case Verb::Rename:
        return ::rename(a.c_str(), b.c_str()) == 0;
    case Verb::MoveOut:
        return ::rename(a.c_str(), outsideName("gone").c_str()) == 0;
    case Verb::MoveIn: {
        const std::string made = outsideName("in");
        // The folder is filled outside and then renamed into place, so it arrives with its
        // contents in one step; a partial build is removed.
        const bool ok = ::mkdir(made.c_str(), 0755) == 0 && writeFile(made + "/in-f", O_CREAT) &&
            ::mkdir((made + "/in-s").c_str(), 0755) == 0 && writeFile(made + "/in-s/in-g", O_CREAT) &&
            ::rename(made.c_str(), a.c_str()) == 0;
        if (!ok)
            removeAll(made);
        return ok;
    }
    case Verb::Exchange:
        return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
    case Verb::Link:
        return ::symlink((m_outside + "/t").c_str(), a.c_str()) == 0;
    case Verb::LinkOver: {
        const std::string made = outsideName("link");
        if (::symlink((m_outside + "/t").c_str(), made.c_str()) != 0)
            return false;
        // A link cannot be renamed over a folder; exchanged, the folder ends up outside.
        const bool ok = isDir(a) ? ::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, a.c_str(), RENAME_EXCHANGE) == 0
                                 : ::rename(made.c_str(), a.c_str()) == 0;
        if (!ok)
            ::unlink(made.c_str());
        return ok;
    }
    case Verb::Lock:
        // Mode 000 makes the folder unreadable to anyone but root.
        return isDir(a) && ::chmod(a.c_str(), 0) == 0;
    case Verb::Unlock:
        return isDir(a) && ::chmod(a.c_str(), 0755) == 0;
    }
    return false;
}

bool removeAll(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    // A file or link is unlinked directly; a link to a folder is never followed.
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.c_str()) == 0;
    ::nftw(path.c_str(), openUp, 16, FTW_PHYS);
    return ::nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

std::size_t Sandbox::applyUntilStart(const std::vector<Operation>& ops, std::vector<Operation>& applied)
{
    const auto start = std::find_if(ops.begin(), ops.end(), [](const Operation& op) { return op.verb == Verb::Start; });
    // For {touch b, (start), freeze} the Start is at 1, so next is 2 and indices 0 and 1 are
    // applied (Start always succeeds and is recorded). With no Start, next is 0 and nothing is
    // applied here.
    const std::size_t next = start == ops.end() ? 0 : static_cast<std::size_t>(start - ops.begin()) + 1;
    for (std::size_t i = 0; i < next; ++i) {
        if (apply(ops[i]))
            applied.push_back(ops[i]);
    }
    return next;
}

} // namespace model
