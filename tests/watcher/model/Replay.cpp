/*
 * Turns the probe's lines into reports relative to the watched folder, then replays them in order
 * onto a TreeModel, checking each report against the tree before applying it. Every mismatch
 * becomes a message, filed as tolerated or as an error by tolerable(). An overflow only adds a
 * doubt, so it softens complaints from later reports but never from earlier ones.
 */
#include "tests/watcher/model/Replay.h"

namespace model {

namespace {

// Splits on tabs and starts with one empty field, so "added\t/w/x\t" gives {"added", "/w/x", ""}
// and a line without tabs gives one field.
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// With watched "/w": "/w" and "/w/" give "", "/w/a/b" gives "a/b", and "/wx" fails because the
// character after the prefix is not '/'.
bool relative(const std::string& name, const std::string& watched, std::string& out)
{
    if (name == watched || name == watched + "/") {
        out.clear();
        return true;
    }
    if (name.size() <= watched.size() + 1 || name.compare(0, watched.size(), watched) != 0 ||
        name[watched.size()] != '/')
        return false;
    out = name.substr(watched.size() + 1);
    return true;
}

} // namespace

bool parseReport(const std::string& line, const std::string& watched, Report& out)
{
    const auto f = fields(line);
    // out.kind is only set once the first name is known to lie inside watched.
    if (f.size() != 3 || !relative(f[1], watched, out.a))
        return false;
    out.kind = f[0];
    out.b.clear();
    return f[2].empty() || relative(f[2], watched, out.b);
}

bool heldWhenMovedIn(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // With no slash, the whole path is the last component; a name shorter than three characters
    // compares unequal.
    return path.compare(slash == std::string::npos ? 0 : slash + 1, 3, "in-") == 0;
}

bool Replay::tolerable(const std::string& path) const
{
    // Checks the path and each ancestor up to the top level, so an entry inside an "in-" folder at
    // any depth is tolerated.
    for (std::string p = path; !p.empty(); p = parentOf(p)) {
        if (heldWhenMovedIn(p))
            return true;
    }
    for (const std::string& d : m_doubts) {
        // A doubt of "" (overflow on the watched folder) covers every path, since "" matches
        // itself and isBeneath puts everything else beneath it.
        if (path == d || isBeneath(path, d))
            return true;
    }
    return false;
}

void Replay::complain(std::size_t index, const Report& r, const std::string& path, const char* what)
{
    std::string text = "#" + std::to_string(index + 1) + " " + r.kind + " " + r.a;
    if (!r.b.empty())
        text += " " + r.b;
    text += ": " + path + " " + what;
    (tolerable(path) ? m_tolerated : m_errors).push_back(text);
}

void Replay::apply(const std::vector<Report>& reports)
{
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const Report& r = reports[i];
        if (r.kind == "overflow") {
            m_doubts.insert(r.a);
        } else if (r.kind == "added") {
            if (m_tree.contains(r.a))
                complain(i, r, r.a, "is there already");
            else if (!m_tree.hasParent(r.a))
                complain(i, r, parentOf(r.a), "is absent");
            // Inserted even after a complaint, so later reports find it; its kind stays Unknown
            // because reports do not say it.
            m_tree.insert(r.a, EntryKind::Unknown);
        } else if (r.kind == "removed") {
            if (!m_tree.contains(r.a))
                complain(i, r, r.a, "is absent");
            m_tree.eraseTree(r.a);
        } else if (r.kind == "modified") {
            if (!m_tree.contains(r.a))
                complain(i, r, r.a, "is absent");
        } else if (r.kind == "renamed") {
            // Decided before the tree changes; it needs b to be present now, otherwise the pair
            // replays as two plain moves.
            const bool exchange = i + 1 < reports.size() && reports[i + 1].kind == "renamed" &&
                reports[i + 1].a == r.b && reports[i + 1].b == r.a && m_tree.contains(r.b);
            if (!m_tree.contains(r.a)) {
                complain(i, r, r.a, "is absent");
            } else if (!m_tree.hasParent(r.b)) {
                complain(i, r, parentOf(r.b), "is absent");
            }
            if (exchange) {
                m_tree.swapTrees(r.a, r.b);
                // Consumes the second half of the exchange.
                ++i;
            } else if (m_tree.contains(r.a)) {
                m_tree.moveTree(r.a, r.b);
            } else {
                // The story lost the entry; it has this name now.
                m_tree.insert(r.b, EntryKind::Unknown);
            }
        } else {
            complain(i, r, r.a, "has an unknown kind of report");
        }
    }
}

} // namespace model
