#include "platform/linux/inotify/InotifySource.h"

#include "platform/linux/ledger/FilterKinds.h"

#include "platform/Diagnostics.h"
#include "platform/linux/InputWait.h"
#include "platform/linux/ReadSplits.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// The kinds the filter asks for (FilterKinds) and the inotify flags that stand for them: names ->
// IN_CREATE, IN_DELETE, IN_MOVED_FROM, IN_MOVED_TO; writes -> IN_MODIFY; status changes and
// touches -> IN_ATTRIB (a touch is told only when the entry was not just made or written, whose
// report stands for that time already); accesses -> IN_ACCESS, except our own listings' accesses.
constexpr std::uint32_t NameFlags = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// Large enough that a burst is read in few system calls.
constexpr std::size_t BufferSize = 256 * 1024;
std::atomic<std::size_t> g_readLimit{0};

std::uint64_t entryKey(int wd, std::string_view name)
{
    return std::hash<std::string_view>()(name) * 31 + static_cast<std::uint64_t>(wd);
}

} // namespace

std::uint32_t InotifySource::userFlags(std::uint32_t mask)
{
    const FilterKinds kinds(mask);
    std::uint32_t flags = 0;
    if (kinds.anyNames())
        flags |= NameFlags;
    if (kinds.writes())
        flags |= IN_MODIFY;
    if (kinds.readsStatus())
        flags |= IN_ATTRIB;
    if (kinds.accesses())
        flags |= IN_ACCESS;
    return flags;
}

void InotifySource::setReadLimitForTests(std::size_t bytes)
{
    g_readLimit.store(bytes);
}

InotifySource::InotifySource(std::string root, bool subTree, std::uint32_t mask, std::uint64_t generation,
                             std::vector<ChangeRecord>& out)
    : m_root(std::move(root))
    , m_subTree(subTree)
    , m_mask(mask)
    , m_generation(generation)
    , m_buffer(new char[BufferSize])
{
    openInstance(out);
}

void InotifySource::openInstance(std::vector<ChangeRecord>& out)
{
    m_setup.reset();
    // No filter, nothing to ask the kernel for.
    if (userFlags(m_mask) == 0)
        return;
    // Before the first watch: what the setup walk looks at again changed at or after this.
    clock_gettime(CLOCK_REALTIME_COARSE, &m_setupStart);
    // The root may be reached through a symbolic link; from here on it is held by its descriptor.
    const OpenedFolder root = openFolderPath(m_root);
    m_rootFd = root.fd;
    if (m_rootFd < 0) {
        diagnose("cannot watch " + m_root + ": " + errorText(errno));
        return;
    }
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        const int err = errno;
        // Out of inotify instances: nothing of this folder is recorded.
        if (err == EMFILE) {
            diagnose("cannot watch " + m_root +
                     ": this user is out of inotify instances "
                     "(fs.inotify.max_user_instances)");
            report(out, caOverflow, std::string());
        } else {
            diagnose("cannot watch " + m_root + ": " + errorText(err));
        }
        dropEverything();
        return;
    }
    const int rootWd = watchFolder(m_fd, m_rootFd, kernelMask());
    if (rootWd < 0) {
        const int err = errno;
        if (err == ENOSPC)
            reportOverflowOnce(out);
        else
            diagnose("cannot watch " + m_root + ": " + errorText(err));
        dropEverything();
        return;
    }
    m_tree.reset(rootWd, root.id);
    if (m_subTree)
        startSetup(out);
    else
        subfoldersOf(rootWd, m_rootFd, false);
}

InotifySource::~InotifySource()
{
    dropEverything();
}

std::uint32_t InotifySource::kernelMask() const
{
    std::uint32_t m = userFlags(m_mask) | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
    // Subfolders come and go and move: the tree is kept even when their names are not reported. A
    // folder that could not be watched is tried again when its mode changes.
    if (m_subTree)
        m |= NameFlags | IN_ATTRIB;
    return m;
}

bool InotifySource::reportsNames(bool isDir) const
{
    return FilterKinds(m_mask).names(isDir);
}

void InotifySource::report(std::vector<ChangeRecord>& out, ChangeAction action, std::string name)
{
    m_renameBack.toldOther();
    out.push_back(ChangeRecord{action, m_generation, std::move(name)});
}

// True when told as a rename (RenameBack says when it is not).
bool InotifySource::reportRename(std::vector<ChangeRecord>& out, std::string from, std::string to, bool exchanged)
{
    if (!exchanged && m_renameBack.reverses(from, to, AnyEntry{})) {
        report(out, caRemoved, std::move(from));
        report(out, caAdded, std::move(to));
        return false;
    }
    out.push_back(ChangeRecord{caOldName, m_generation, from});
    out.push_back(ChangeRecord{caNewName, m_generation, to});
    m_renameBack.renamed(std::move(from), std::move(to), AnyEntry{}, exchanged);
    return true;
}

void InotifySource::reportOverflowOnce(std::vector<ChangeRecord>& out)
{
    // Out of watches: parts of the tree go unwatched, so the log is incomplete. Said once.
    if (m_limitReported)
        return;
    m_limitReported = true;
    diagnose("out of inotify watches (fs.inotify.max_user_watches): changes in some folders of " + m_root +
             " are not recorded");
    report(out, caOverflow, std::string());
}

// A subfolder that exists but cannot be watched (no right to read it, out of descriptors): its
// changes go unrecorded, which is said once, naming it.
void InotifySource::refuse(int parent, const std::string& name, int error, std::vector<ChangeRecord>& out)
{
    if (!m_tree.contains(parent))
        return;
    if (marks(parent).refused.insert(name).second) {
        std::string folder = m_root;
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        const std::string& rel = m_tree.rel(parent);
        diagnose("cannot watch " + folder + rel + name + ": " + errorText(error));
        // A walk sums its refusals up in one record when it ends.
        if (m_walk) {
            m_walk->findings.refused(rel + name);
        } else {
            report(out, caOverflow, rel + name);
        }
    }
}

// --- marks -------------------------------------------------------------------------------------

InotifySource::Marks& InotifySource::marks(int wd)
{
    return m_marks.of(wd);
}

InotifySource::Marks* InotifySource::marksIf(int wd)
{
    return m_marks.find(wd);
}

bool InotifySource::dropScanned(int wd, const std::string& name)
{
    return m_marks.takeScanned(wd, name);
}

std::optional<InotifySource::PendingFolder> InotifySource::takePending(int wd, const std::string& name)
{
    return m_marks.takePending(wd, name);
}

void InotifySource::setPending(int wd, const std::string& name, PendingFolder p)
{
    if (!m_tree.contains(wd))
        return;
    marks(wd).pending[name] = p;
    m_pendingIn.push_back(wd);
}

void InotifySource::arrived(int wd, const std::string& name, PendingFolder p, std::vector<ChangeRecord>& out)
{
    if (mentionedLater(wd, name) || mentionedQueued(wd, name)) {
        setPending(wd, name, p);
        return;
    }
    // Looked at right away, so that what it holds is reported in the order things happened.
    if (!resolveOne(wd, name, p, false, out) && m_tree.contains(wd))
        setPending(wd, name, p);
}

// Whether events wait to be read: queued in the kernel, or read already and held for the next read.
bool InotifySource::moreQueued() const
{
    int queued = 0;
    return !m_heldBack.empty() || (ioctl(m_fd, FIONREAD, &queued) == 0 && queued > 0);
}

// Whether an event still queued names the entry: what the kernel holds is read ahead into the
// events held for the next read (as far as the buffer goes) and looked at, not handled. True too
// when not all of it could be looked at.
bool InotifySource::mentionedQueued(int wd, const std::string& name)
{
    const std::size_t limit = g_readLimit.load();
    const std::size_t size = limit > 0 && limit < BufferSize ? limit : BufferSize;
    bool full = false;
    for (;;) {
        const std::size_t held = m_heldBack.size();
        if (held >= size || size - held < sizeof(inotify_event) + NAME_MAX + 1) {
            int queued = 0;
            full = ioctl(m_fd, FIONREAD, &queued) == 0 && queued > 0;
            break;
        }
        m_heldBack.resize(size);
        ssize_t n;
        do
            n = read(m_fd, m_heldBack.data() + held, size - held);
        while (n < 0 && errno == EINTR);
        m_heldBack.resize(held + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n <= 0)
            break;
    }
    while (m_heldLooked < m_heldBack.size()) {
        const auto* ev = reinterpret_cast<const inotify_event*>(m_heldBack.data() + m_heldLooked);
        if ((ev->mask & NameFlags) && ev->len > 0)
            m_heldKeys.insert(entryKey(ev->wd, std::string_view(ev->name, strnlen(ev->name, ev->len))));
        m_heldLooked += sizeof(inotify_event) + ev->len;
    }
    // Two names may share a key: then the folder merely waits a little longer.
    return full || m_heldKeys.count(entryKey(wd, name)) > 0;
}

bool InotifySource::mentionedLater(int wd, const std::string& name)
{
    if (!m_mentionsKnown) {
        m_mentionsKnown = true;
        m_lastMention.clear();
        for (std::size_t i = 0; i < m_batch.size(); ++i) {
            if ((m_batch[i].mask & NameFlags) && !m_batch[i].name.empty())
                m_lastMention[entryKey(m_batch[i].wd, m_batch[i].name)] = i;
        }
    }
    // Two names may share a key: then the folder merely waits for the end of the read.
    auto it = m_lastMention.find(entryKey(wd, name));
    return it != m_lastMention.end() && it->second > m_handledUpTo;
}

// --- options -------------------------------------------------------------------------------------

void InotifySource::reconfigure(bool subTree, std::uint32_t mask, std::vector<ChangeRecord>& out)
{
    const bool wasSubTree = m_subTree;
    m_subTree = subTree;
    m_mask = mask;
    if (!watching()) {
        // Nothing was watched (no filter, or the folder was unusable or gone): start afresh.
        dropEverything();
        openInstance(out);
        return;
    }
    const int root = m_tree.root();
    if (wasSubTree && !m_subTree) {
        m_setup.reset();
        for (int wd : m_tree.all()) {
            if (wd != root && m_tree.contains(wd))
                dropFolder(wd, true);
        }
        if (Marks* m = marksIf(root))
            m->pending.clear();
    }
    // Adding a watch for an inode already watched replaces its mask.
    for (int wd : m_tree.all()) {
        m_reach.trim();
        const int fd = folderFd(wd);
        if (fd >= 0)
            watchFolder(m_fd, fd, kernelMask());
    }
    if (m_subTree && !wasSubTree) {
        clock_gettime(CLOCK_REALTIME_COARSE, &m_setupStart);
        startSetup(out);
    }
}

// --- reading -----------------------------------------------------------------------------------

bool InotifySource::readOnce(std::vector<ChangeRecord>& out)
{
    if (m_fd < 0)
        return false;
    const std::size_t limit = g_readLimit.load();
    const std::size_t size = limit > 0 && limit < BufferSize ? limit : BufferSize;
    // Events held back for this read come first, as the kernel handed them over.
    const std::size_t held = m_heldBack.size();
    if (held > 0)
        std::memcpy(m_buffer.get(), m_heldBack.data(), held);
    m_heldBack.clear();
    m_heldKeys.clear();
    m_heldLooked = 0;
    ssize_t n = 0;
    if (held == 0 || (held < size && size - held >= sizeof(inotify_event) + NAME_MAX + 1)) {
        do
            n = read(m_fd, m_buffer.get() + held, size - held);
        while (n < 0 && errno == EINTR);
    }
    if (n <= 0 && held == 0)
        return false;
    const std::size_t total = held + static_cast<std::size_t>(std::max<ssize_t>(n, 0));

    m_batch.clear();
    for (std::size_t off = 0; off < total;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(m_buffer.get() + off);
        m_batch.push_back(
            InotifyEvent{ev->wd, ev->mask, ev->cookie, std::string_view(ev->name, strnlen(ev->name, ev->len))});
        off += sizeof(inotify_event) + ev->len;
    }
    const std::size_t handed = ReadCutter::on() ? holdBack(total) : total;
    carryMoveTail(handed, size);
    if (m_batch.empty())
        return true; // all of it waits for what follows
    m_pairing.start(m_batch);
    m_mentionsKnown = false;
    m_handledUpTo = 0;

    if (m_pendingMove) {
        const PendingMove p = std::move(*m_pendingMove);
        m_pendingMove.reset();
        m_reach.trim();
        settlePendingMove(p, true, out);
    }
    for (std::size_t i = 0; i < m_batch.size(); ++i) {
        if (m_pairing.taken(i))
            continue;
        m_handledUpTo = std::max(m_handledUpTo, i);
        handle(i, out);
    }
    // The folders this read brought in are looked at now that every event of it is handled.
    resolvePending(false, out);
    return true;
}

// Where the event m_batch[index] begins in the read buffer.
std::size_t InotifySource::offsetOf(std::size_t index) const
{
    std::size_t off = 0;
    for (std::size_t i = 0; i < index; ++i)
        off += sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(m_buffer.get() + off)->len;
    return off;
}

// Sends the events from m_batch[from] on back to be read again, ahead of those held back already.
void InotifySource::readAgain(std::size_t from, std::size_t total)
{
    const std::size_t at = offsetOf(from);
    m_heldBack.insert(m_heldBack.begin(), m_buffer.get() + at, m_buffer.get() + total);
    m_batch.resize(from);
}

// Test hook (ReadSplits.h): the events past the plan's boundary wait for the next read.
std::size_t InotifySource::holdBack(std::size_t total)
{
    const std::size_t keep = m_cutter.handOver(m_batch.size(), [](std::size_t) { return pid_t{0}; });
    if (keep == m_batch.size())
        return total;
    readAgain(keep, total);
    return offsetOf(keep);
}

// A read that ends with renames while the kernel holds more: the events that follow may belong
// with them (the reverse rename of an exchange, the moved folder's own event that tells an exchange
// from a rename and its way back, the name an entry from outside leaves when it takes another's
// place). That run of renames is read again with what follows; the rest of the read is handled now.
// Each read brings one event more at least, so a run waits only as long as renames follow it.
void InotifySource::carryMoveTail(std::size_t total, std::size_t room)
{
    std::size_t from = m_batch.size();
    while (from > 0 && (m_batch[from - 1].mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)))
        --from;
    if (from == m_batch.size())
        return;
    // The next read must have room for one event more.
    if (total - offsetOf(from) + sizeof(inotify_event) + NAME_MAX + 1 > room || !moreQueued())
        return;
    if (ReadCutter::on())
        m_cutter.giveBack(m_batch.size() - from);
    readAgain(from, total);
}

bool InotifySource::waitReadable(int timeoutMs) const
{
    return !m_heldBack.empty() || (waitForInput(m_fd, timeoutMs) & POLLIN);
}

void InotifySource::settleHeld(std::vector<ChangeRecord>& out)
{
    if (!m_pendingMove)
        return;
    const PendingMove p = std::move(*m_pendingMove);
    m_pendingMove.reset();
    // No read is being handled: nothing later names anything.
    m_batch.clear();
    m_pairing.start(m_batch);
    m_mentionsKnown = false;
    settlePendingMove(p, false, out);
    resolvePending(false, out);
}

bool InotifySource::queueDrained(std::vector<ChangeRecord>& out)
{
    // Events held back for the next read are as good as queued: reading goes on.
    if (!m_heldBack.empty())
        return true;
    m_marks.queueEmptied();
    m_reach.trim();
    const std::size_t before = out.size();
    const std::uint64_t listingsBefore = m_listings;
    resolvePending(true, out);
    if (!m_doubts.empty() || !m_tree.displaced().empty())
        reconcile(out);
    // A listing made here queues access events of its own, read next while they are known as
    // ours. Without one, an idle queue is idle: the access filter alone brings nothing to read.
    return out.size() != before || ((kernelMask() & IN_ACCESS) && m_listings != listingsBefore);
}

// --- events ------------------------------------------------------------------------------------

void InotifySource::handle(std::size_t index, std::vector<ChangeRecord>& out)
{
    m_reach.trim();
    const InotifyEvent& ev = m_batch[index];
    const std::uint32_t m = ev.mask;
    if (m & IN_Q_OVERFLOW) {
        report(out, caOverflow, std::string());
        // Folders made while events were lost are not watched yet: every folder is listed again
        // once the queue is empty, and what new folders hold is reported then.
        if (m_subTree) {
            for (int wd : m_tree.all())
                doubt(wd);
        }
        return;
    }
    const WatchTree::Node* node = m_tree.find(ev.wd);
    if (!node)
        return; // a watch we have dropped
    if (m & IN_IGNORED) {
        if (ev.wd == m_tree.root())
            dropEverything();
        else
            dropFolder(ev.wd, false);
        return;
    }
    if (m & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        // Below the root these are followed by the parent's own event. The watched folder deleted
        // means nothing is left to report; moved, it is still the folder that was set, and its
        // changes go on being reported under that folder's name, as when an ancestor is renamed.
        if (ev.wd == m_tree.root() && !(m & IN_MOVE_SELF))
            dropEverything();
        return;
    }
    if (ev.name.empty())
        return; // a change of a watched folder itself, not of an entry in it
    if (!node->placed)
        return; // its place is unknown; the listing once the queue is empty finds it

    const bool isDir = m & IN_ISDIR;
    if (!(m & NameFlags)) {
        attributeChange(ev.wd, node->rel, ev, out);
        return;
    }
    if ((m & (IN_CREATE | IN_MOVED_TO)) && tellsTouches())
        noteWrite(ev.wd, ev);
    if ((m & IN_CREATE) && !(isDir && m_subTree)) {
        // The kind that comes in floods: no copy of the name unless the folder has marks.
        const Marks* mk = marksIf(ev.wd);
        if (mk && !mk->scanned.empty() && dropScanned(ev.wd, std::string(ev.name)))
            return;
        arrive(out, ev.wd, ev.name, isDir);
        return;
    }

    std::string name(ev.name);
    if (m & IN_MOVED_FROM) {
        const MovePairing::Match match = m_pairing.match(index);
        if (match.kind == MovePairing::Kind::Pending) {
            m_pendingMove = PendingMove{ev.wd, ev.cookie, isDir, std::move(name), std::nullopt};
        } else if (match.kind == MovePairing::Kind::Rename && match.atEnd) {
            // The rename ends the read: the reverse rename of an exchange may open the next one.
            const InotifyEvent& to = m_batch[match.to];
            m_pendingMove = PendingMove{
                ev.wd, ev.cookie, isDir, std::move(name),
                PendingMove::NewName{to.wd, to.mask, std::string(to.name), m_pairing.movedSelf(match.to + 1)}};
        } else {
            moveHalves(ev, match, out);
        }
        return;
    }
    if (m & IN_MOVED_TO) {
        const std::optional<std::size_t> back = m_pairing.swappedOut(index);
        if (back && existsAfter(ev, *back + 1)) {
            // Exchanged with an entry outside (or in a folder not watched yet): the one that stood
            // here left, then this one came, whatever order the kernel told them in. An entry that
            // came and left again gives the same two events, but leaves nothing behind.
            const InotifyEvent& left = m_batch[*back];
            m_pairing.take(*back);
            m_handledUpTo = std::max(m_handledUpTo, *back);
            moveFrom(left.wd, std::string(left.name), left.mask & IN_ISDIR, nullptr, out);
        }
        movedIn(ev.wd, name, isDir, out);
        return;
    }
    if (m & IN_CREATE) {
        // A folder, with the subfolders watched.
        if (dropScanned(ev.wd, name))
            return;
        // A folder the picture still holds under this name left it unseen: said first, so that no
        // name is added twice.
        forgetReplaced(ev.wd, name, out);
        gain(out, ev.wd, name, true);
        arrived(ev.wd, name, PendingFolder{true}, out);
        return;
    }
    // The last name flag left: IN_DELETE.
    dropScanned(ev.wd, name);
    if (Marks* mk = marksIf(ev.wd))
        mk->refused.erase(name);
    if (isDir) {
        takePending(ev.wd, name);
        const int c = m_tree.child(ev.wd, name);
        if (c >= 0)
            dropFolder(c, false);
    }
    lose(out, ev.wd, name);
}

// A move that ended the previous read, now that the next one is here (readFollows) or the wait
// for it is over: its new-name half near the start of the read, or the reverse rename that makes an
// exchange of the whole rename.
void InotifySource::settlePendingMove(const PendingMove& p, bool readFollows, std::vector<ChangeRecord>& out)
{
    const InotifyEvent from{p.wd, IN_MOVED_FROM | (p.isDir ? IN_ISDIR : 0u), p.cookie, p.name};
    if (!m_tree.isPlaced(p.wd)) {
        moveFrom(p.wd, p.name, p.isDir, nullptr, out);
        return;
    }
    if (!p.to) {
        const MovePairing::Match m = readFollows ? m_pairing.matchPending(from) : MovePairing::Match{};
        if (m.kind == MovePairing::Kind::Rename && m.atEnd) {
            // Its new-name half ends this read too: the reverse rename of an exchange may open the next.
            const InotifyEvent& to = m_batch[m.to];
            m_handledUpTo = std::max(m_handledUpTo, m.to);
            m_pendingMove =
                PendingMove{p.wd, p.cookie, p.isDir, p.name,
                            PendingMove::NewName{to.wd, to.mask, std::string(to.name), m_pairing.movedSelf(m.to + 1)}};
            return;
        }
        if (readFollows) {
            moveHalves(from, m, out);
        } else {
            moveFrom(p.wd, p.name, p.isDir, nullptr, out);
            arrivalMerged(p.wd, p.name, out);
        }
        return;
    }
    const InotifyEvent to{p.to->wd, p.to->mask, p.cookie, p.to->name};
    MovePairing::Match m = m_pairing.reverseAtStart(from, to, p.to->movedSelf);
    if (m.kind == MovePairing::Kind::MaybeExchange && !existsAfter(to, m.back + 2))
        m.kind = MovePairing::Kind::Rename;
    if (m.kind == MovePairing::Kind::Exchange || m.kind == MovePairing::Kind::MaybeExchange) {
        m_pairing.takeExchange(m);
        m_handledUpTo = std::max(m_handledUpTo, m.back + 1);
        exchange(from, to, m_batch[m.back].mask & IN_ISDIR, out);
        return;
    }
    moveFrom(p.wd, p.name, p.isDir, &to, out);
}

// An old-name half and what MovePairing made of it (never Pending here).
void InotifySource::moveHalves(const InotifyEvent& ev, const MovePairing::Match& match, std::vector<ChangeRecord>& out)
{
    const std::string name(ev.name);
    const bool isDir = ev.mask & IN_ISDIR;
    if (match.kind != MovePairing::Kind::Alone)
        m_handledUpTo = std::max(m_handledUpTo, match.to);
    switch (match.kind) {
    case MovePairing::Kind::Pending:
    case MovePairing::Kind::Alone:
        moveFrom(ev.wd, name, isDir, nullptr, out);
        arrivalMerged(ev.wd, name, out);
        return;
    case MovePairing::Kind::MaybeExchange:
        if (!wasExchange(match)) {
            // A rename and its way back. Two renames that reverse each other read as an exchange
            // in the log, so the way back is told as the entry leaving and arriving.
            m_pairing.takeExchange(match);
            m_handledUpTo = std::max(m_handledUpTo, match.back + 1);
            const InotifyEvent& back = m_batch[match.back];
            const InotifyEvent& arrival = m_batch[match.back + 1];
            moveFrom(ev.wd, name, isDir, &m_batch[match.to], out);
            moveFrom(back.wd, std::string(back.name), isDir, nullptr, out);
            if (m_tree.isPlaced(arrival.wd))
                movedIn(arrival.wd, std::string(arrival.name), isDir, out);
            return;
        }
        [[fallthrough]];
    case MovePairing::Kind::Exchange:
        m_pairing.takeExchange(match);
        m_handledUpTo = std::max(m_handledUpTo, match.back + 1);
        exchange(ev, m_batch[match.to], m_batch[match.back].mask & IN_ISDIR, out);
        return;
    case MovePairing::Kind::Rename:
        moveFrom(ev.wd, name, isDir, &m_batch[match.to], out);
        return;
    }
}

// Content, attributes or access: the kind that comes in floods, so its path is built in one go.
void InotifySource::attributeChange(int wd, const std::string& rel, const InotifyEvent& ev,
                                    std::vector<ChangeRecord>& out)
{
    const std::uint32_t m = ev.mask;
    bool reported = false;
    if (m & IN_MODIFY) {
        reported = FilterKinds(m_mask).writes();
        if (tellsTouches())
            noteWrite(wd, ev);
    } else if (m & IN_ACCESS) {
        // Our own listing of a subfolder reaches its parent's watch as an access.
        const Marks* mk = marksIf(wd);
        reported =
            FilterKinds(m_mask).accesses() && !((m & IN_ISDIR) && mk && mk->ownReads.count(std::string(ev.name)));
    } else if (m & IN_ATTRIB) {
        if ((m & IN_ISDIR) && m_subTree) {
            // A folder that could not be watched may have been opened to us, and so may those in a
            // folder whose mode kept us out of them.
            const std::string name(ev.name);
            const Marks* mk = marksIf(wd);
            const int c = m_tree.child(wd, name);
            if (mk && mk->refused.count(name) && c < 0)
                arrived(wd, name, PendingFolder{true}, out);
            const Marks* inner = c >= 0 ? marksIf(c) : nullptr;
            if (inner && !inner->refused.empty()) {
                const std::vector<std::string> refused(inner->refused.begin(), inner->refused.end());
                for (const std::string& r : refused) {
                    if (m_tree.child(c, r) < 0)
                        arrived(c, r, PendingFolder{true}, out);
                }
            }
        }
        if (FilterKinds(m_mask).statusChanges()) {
            reported = true;
        } else if (tellsTouches()) {
            // Times are kept to the clock's tick, so a mode change right after a write looks
            // like a touch; the write's own report stands for it.
            const bool justWritten = m_recentWrites.has(entryKey(wd, ev.name));
            const int fd = justWritten ? -1 : folderFd(wd);
            reported = fd >= 0 && writeTimeIsLatestChange(fd, std::string(ev.name).c_str());
        }
    }
    // A change of an entry the log never named (a folder that could not be listed) is no change to it.
    if (reported && known(wd, ev.name))
        report(out, caModified, joined(rel, ev.name));
}

bool InotifySource::tellsTouches() const
{
    return FilterKinds(m_mask).touchesOnly();
}

void InotifySource::noteWrite(int wd, const InotifyEvent& ev)
{
    m_recentWrites.note(entryKey(wd, ev.name));
}

// Whether a rename X -> Y and its apparent way back Y -> X were one exchange: then Y still exists
// after them, else only X does. The next event of this read that names Y tells (a removal or a
// move away: it existed; a creation or an arrival: it did not); without one, the disk does.
// Asked only when no watched folder moved.
bool InotifySource::wasExchange(const MovePairing::Match& m)
{
    return existsAfter(m_batch[m.to], m.back + 2);
}

// Whether the entry y names was there after the event before position `from`: the next event of
// this read that names it tells (a removal or a move away: it was; a creation: it was not; an
// arrival may be a rename over it, and is taken so); without one, the disk does.
bool InotifySource::existsAfter(const InotifyEvent& y, std::size_t from)
{
    for (std::size_t i = from; i < m_batch.size(); ++i) {
        const InotifyEvent& e = m_batch[i];
        if (e.wd != y.wd || !(e.mask & NameFlags) || e.name != y.name)
            continue;
        return !(e.mask & IN_CREATE);
    }
    // Where the disk cannot tell (the folder is locked from us), the entry is taken to be there.
    const int fd = folderFd(y.wd);
    struct stat st;
    return fd < 0 || fstatat(fd, std::string(y.name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno == EACCES;
}

// RENAME_EXCHANGE: the entry at a went to b and the one at b to a, in one step.
void InotifySource::exchange(const InotifyEvent& a, const InotifyEvent& b, bool bIsDir, std::vector<ChangeRecord>& out)
{
    const std::string nameA(a.name);
    const std::string nameB(b.name);
    const bool aIsDir = a.mask & IN_ISDIR;
    dropScanned(a.wd, nameA);
    dropScanned(b.wd, nameB);
    if (!m_tree.isPlaced(b.wd)) {
        // Where it went is unknown: what left a is gone from the picture, what came is new there.
        moveFrom(a.wd, nameA, aIsDir, nullptr, out);
        movedIn(a.wd, nameA, bIsDir, out);
        return;
    }
    if (!known(a.wd, nameA) || !known(b.wd, nameB)) {
        // One side was never named in the log: both are told as gone and arrived.
        moveFrom(a.wd, nameA, aIsDir, nullptr, out);
        moveFrom(b.wd, nameB, bIsDir, nullptr, out);
        movedIn(b.wd, nameB, aIsDir, out);
        movedIn(a.wd, nameA, bIsDir, out);
        return;
    }
    const std::string pathA = m_tree.rel(a.wd) + nameA;
    const std::string pathB = m_tree.rel(b.wd) + nameB;
    enter(a.wd, nameA, bIsDir);
    enter(b.wd, nameB, aIsDir);
    if (reportsNames(aIsDir))
        reportRename(out, pathA, pathB, true);
    if (reportsNames(bIsDir))
        reportRename(out, pathB, pathA, true);
    if (!m_subTree)
        return;
    const int wdA = aIsDir ? m_tree.child(a.wd, nameA) : -1;
    const int wdB = bIsDir ? m_tree.child(b.wd, nameB) : -1;
    const std::optional<PendingFolder> pendA = aIsDir ? takePending(a.wd, nameA) : std::nullopt;
    const std::optional<PendingFolder> pendB = bIsDir ? takePending(b.wd, nameB) : std::nullopt;
    if (wdA >= 0)
        m_tree.displace(wdA);
    if (wdB >= 0)
        m_tree.displace(wdB);
    // Each folder goes to the other's place; one that the picture would hang beneath itself is
    // not where the picture says, and is said to be gone from there.
    auto place = [&](int wd, bool isDir, const std::optional<PendingFolder>& pend, int parent,
                     const std::string& name) {
        if (wd >= 0) {
            if (!m_tree.move(wd, parent, name).done) {
                lose(out, parent, name);
                doubt(parent);
            }
        } else if (pend) {
            arrived(parent, name, *pend, out);
        } else if (isDir) {
            arrived(parent, name, PendingFolder{true}, out);
        }
    };
    place(wdA, aIsDir, pendA, b.wd, nameB);
    place(wdB, bIsDir, pendB, a.wd, nameA);
}

void InotifySource::moveFrom(int wd, const std::string& name, bool isDir, const InotifyEvent* to,
                             std::vector<ChangeRecord>& out)
{
    if (!m_tree.isPlaced(wd)) {
        // Its folder is no longer watched, or its place is unknown; what arrived is all that is known.
        if (to && m_tree.isPlaced(to->wd))
            movedIn(to->wd, std::string(to->name), to->mask & IN_ISDIR, out);
        return;
    }
    dropScanned(wd, name);
    if (Marks* mk = marksIf(wd))
        mk->refused.erase(name);
    const std::optional<PendingFolder> pend = isDir ? takePending(wd, name) : std::nullopt;
    const int childWd = isDir ? m_tree.child(wd, name) : -1;
    bool stays = false;
    std::string newName;
    if (to && m_tree.isPlaced(to->wd)) {
        newName = std::string(to->name);
        // Already reported by the scan of a new folder: only the removal is left to say.
        const ino_t* moved = childWd >= 0 ? &m_tree.find(childWd)->id.ino : nullptr;
        stays = !(scannedAs(to->wd, newName, moved) && known(to->wd, newName));
    }
    if (!stays) {
        if (childWd >= 0)
            dropFolder(childWd, true);
        lose(out, wd, name);
        return;
    }
    const bool toldAsRename = renameEntry(out, wd, name, to->wd, newName, isDir);
    if (!m_subTree || !isDir)
        return;
    // A folder that stood at the new name is replaced (only an empty one can be).
    const int replaced = m_tree.child(to->wd, newName);
    if (replaced >= 0 && replaced != childWd)
        dropFolder(replaced, true);
    takePending(to->wd, newName);
    if (childWd >= 0 && !toldAsRename) {
        // Told as arriving: what it holds is reported again with it.
        dropFolder(childWd, true);
        arrived(to->wd, newName, PendingFolder{true}, out);
        return;
    }
    if (childWd < 0) {
        // A folder not watched yet: a new one, or one that came in with this read.
        arrived(to->wd, newName, pend.value_or(PendingFolder{true}), out);
        return;
    }
    if (!m_tree.move(childWd, to->wd, newName).done) {
        // The picture would hang it beneath itself: it is not where the picture says.
        lose(out, to->wd, newName);
        m_tree.displace(childWd);
        doubt(to->wd);
    }
}

// An entry left `name` for good (no arrival paired with it), yet the name is taken on the disk and
// no later event names it: an entry arrived there unseen. The kernel merges an event into the one
// queued before it when the two are alike but for the cookie, so an arrival right after an earlier
// arrival at the same name (an exchange with an entry of a folder not watched, say) is lost.
void InotifySource::arrivalMerged(int wd, const std::string& name, std::vector<ChangeRecord>& out)
{
    if (!m_tree.isPlaced(wd) || mentionedLater(wd, name) || mentionedQueued(wd, name))
        return;
    const int fd = folderFd(wd);
    struct stat st;
    if (fd < 0 || fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    movedIn(wd, name, S_ISDIR(st.st_mode), out);
    // Its own event, should it be still on its way after all, is this entry's.
    if (m_tree.contains(wd))
        marks(wd).scanned[name] = st.st_ino;
}

// A folder that the picture still holds under a name that an entry arrives at, with no event that
// took it away: said gone first, so that no name is added twice.
void InotifySource::forgetReplaced(int wd, const std::string& name, std::vector<ChangeRecord>& out)
{
    const int old = m_tree.child(wd, name);
    if (old >= 0)
        displaceReported(old, out);
    takePending(wd, name);
    lose(out, wd, name);
}

// An entry came into the watched folder wd from outside the tree.
void InotifySource::movedIn(int wd, const std::string& name, bool isDir, std::vector<ChangeRecord>& out)
{
    // Reported by the scan of a new folder already, if the log still names it.
    if (scannedAs(wd, name, nullptr) && known(wd, name))
        return;
    if (m_subTree && isDir)
        forgetReplaced(wd, name, out);
    arrive(out, wd, name, isDir);
    if (m_subTree && isDir) {
        // What it holds is reported too: none of it was in the tree before.
        arrived(wd, name, PendingFolder{true}, out);
    }
}
