// quiverel-fanotify-helper: the privileged half of watching with the programs named.
//
// Started by the window through pkexec (or directly when the window runs as root), with a socket as
// stdin and stdout. It reads one request (HelperProtocol: the folder, the subfolder switch, the
// filter mask), checks it (FolderCheck), makes the fanotify source, gives up what it no longer needs
// (Confinement), says it is ready and then writes each change as a record frame. It takes Options
// frames for a changed switch or mask, and nothing else. A refused request or a source that cannot
// be made is answered by one Refusal frame, and the helper ends.
//
// It never outlives the window: it ends when its stdin closes (the window ended or let go), when a
// write finds the window gone, and when its parent dies (PR_SET_PDEATHSIG, set again after the
// change of user clears it, and a look at getppid() that covers a parent gone before it was set).

#include "platform/ChangeSource.h"
#include "platform/linux/FanotifySource.h"
#include "platform/linux/HelperProtocol.h"
#include "tools/fanotify-helper/Confinement.h"
#include "tools/fanotify-helper/FolderCheck.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace HelperProtocol;

namespace {

enum Exit {
    Ended = 0,      // the window let go
    Broken = 1,     // its stream was no protocol, or could not be written
    Refused = 2,    // the request was refused
    NoSource = 3,   // fanotify could not watch the folder
    Unconfined = 4, // what it holds could not be given up
    Orphaned = 5,   // its parent is gone
};

// How often the parent is looked at while nothing happens; the death signal is the quick way.
constexpr int ParentCheckMs = 1000;

pid_t g_parent = 0;

// The parent dying from now on kills the helper; one already gone is seen here.
void tieToParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::getppid() != g_parent)
        std::_Exit(Orphaned);
}

bool writeAll(const std::string& bytes)
{
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= std::size_t(n);
    }
    return true;
}

[[noreturn]] void refuse(ProgramsUnnamed reason, const std::string& message, Exit code)
{
    writeAll(refusalFrame(Refusal{reason, message}));
    std::_Exit(code);
}

// Sends a batch of records in one write; the window gone ends the helper.
void send(std::vector<ChangeRecord>& records)
{
    if (records.empty())
        return;
    std::string bytes;
    for (const ChangeRecord& r : records)
        bytes += recordFrame(r);
    records.clear();
    if (!writeAll(bytes))
        std::_Exit(Ended);
}

// Whether the window wrote or let go. A file system busy elsewhere keeps the source's queue full
// without a record for the window, so this is asked between reads too.
bool inputWaiting()
{
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// What the kernel holds, read the way the window's worker reads a source, until it is empty or
// the window wrote or let go.
void drain(ChangeSource& source)
{
    // How long an old name that ended a read waits for its new name, as the worker waits.
    constexpr int RenameWaitMs = 2;
    std::vector<ChangeRecord> records;
    for (;;) {
        if (source.readOnce(records)) {
            send(records);
            if (inputWaiting())
                return;
            continue;
        }
        if (source.hasPendingMove()) {
            if (!source.waitReadable(RenameWaitMs)) {
                source.concludePendingMove(records);
                send(records);
            }
            continue;
        }
        if (source.queueDrained(records)) {
            send(records);
            continue;
        }
        return;
    }
}

// Reads from stdin into reader; false at its end.
bool readInput(FrameReader& reader)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        reader.feed(buffer, std::size_t(n));
        return true;
    }
}

// The one request, read to its end.
Request readRequest(FrameReader& reader)
{
    for (;;) {
        std::optional<Frame> frame = reader.next();
        if (reader.broken())
            refuse(ProgramsUnnamed::Failed, "the request was refused: " + reader.error(), Refused);
        if (frame) {
            if (frame->type != FrameType::Request)
                refuse(ProgramsUnnamed::Failed, "the request was refused: it is not a request", Refused);
            std::string error;
            std::optional<Request> request = parseRequest(frame->body, error);
            if (!request)
                refuse(ProgramsUnnamed::Failed, "the request was refused: " + error, Refused);
            return *request;
        }
        if (!readInput(reader)) {
            // Closed before a whole request: the window let go; nothing to answer.
            if (reader.midFrame())
                refuse(ProgramsUnnamed::Failed, "the request was refused: it ends in the middle of a frame", Refused);
            std::_Exit(Ended);
        }
    }
}

// Options frames after the request; anything else ends the helper.
void takeInput(FrameReader& reader, ChangeSource& source)
{
    if (!readInput(reader))
        std::_Exit(Ended);
    while (std::optional<Frame> frame = reader.next()) {
        std::string error;
        std::optional<Options> options;
        if (frame->type == FrameType::Options)
            options = parseOptions(frame->body, error);
        if (!options || !checkOptions(*options, error))
            std::_Exit(Broken);
        std::vector<ChangeRecord> records;
        source.reconfigure(options->subTree, options->mask, records);
        send(records);
    }
    if (reader.broken())
        std::_Exit(Broken);
}

} // namespace

int main()
{
    g_parent = ::getppid();
    tieToParent();
    // Descriptors the starter let slip through are none of the helper's business.
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
    // A write to a window gone fails with EPIPE and ends the helper in order.
    std::signal(SIGPIPE, SIG_IGN);

    FrameReader reader;
    const Request request = readRequest(reader);
    CheckedFolder folder;
    std::string error;
    if (!checkRequest(request, folder, error))
        refuse(ProgramsUnnamed::Failed, "the request was refused: " + error, Refused);

    std::vector<ChangeRecord> records;
    FanotifyStart start = createFanotifySource(folder.root, request.subTree, request.mask, 0, records);
    ::close(folder.fd);
    if (!start.source)
        refuse(start.reason, start.detail, NoSource);
    ChangeSource& source = *start.source;
    // Anything left to set up is done while the privilege is held.
    const std::atomic<bool> never{false};
    while (!source.setupDone()) {
        source.continueSetup(records, never);
        while (source.readOnce(records)) { }
    }

    if (!confine(error))
        refuse(ProgramsUnnamed::Failed, "the helper could not give up its privileges: " + error, Unconfined);
    // The change of user cleared the death signal.
    tieToParent();

    if (!writeAll(readyFrame(source.foldersWatched())))
        return Ended;
    send(records);
    for (;;) {
        drain(source);
        pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {static_cast<int>(source.waitHandle().value), POLLIN, 0}};
        const int n = ::poll(p, 2, ParentCheckMs);
        if (n < 0 && errno != EINTR)
            return Broken;
        if (::getppid() != g_parent)
            return Orphaned;
        if (n > 0 && p[0].revents)
            takeInput(reader, source);
    }
}
