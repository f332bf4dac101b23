// quiverel-fanotify-helper: the privileged half of watching with the programs named.
//
// Started by the window through pkexec, with a socket as stdin and stdout and the window's pid as
// its one argument. Before it reads a byte it checks that the window is its parent and who the
// calling user is (Caller), and becomes that user with only what the marks need (Confinement). Then
// it reads one request (HelperProtocol: the subfolder switch, the filter mask, the folder as a
// descriptor the window opened), checks it (FolderCheck), makes the fanotify group and its marks,
// gives up all but the right to open folders by handle, looks at the tree, says it is ready and
// writes each change the user may see as a record frame. It takes Options frames for a narrower
// switch or mask, and nothing else. A refused request or a source that cannot be made is answered
// by one Refusal frame, and the helper ends.
//
// It never outlives the window: it ends when its stdin closes (the window ended or let go), when a
// write finds the window gone, and when its parent dies (PR_SET_PDEATHSIG, set again after the
// change of user clears it, and a look at getppid() against the window's pid, which also covers a
// window gone before the helper's first instruction).

#include "platform/ChangeSource.h"
#include "platform/Diagnostics.h"
#include "platform/SourceDrive.h"
#include "platform/linux/fanotify/FanotifySource.h"
#include "platform/linux/helper/HelperProtocol.h"
#include "tools/fanotify-helper/Caller.h"
#include "tools/fanotify-helper/Confinement.h"
#include "tools/fanotify-helper/FolderCheck.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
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
    Orphaned = 5,   // its parent is gone, or is not the window
};

// How often the parent is looked at while nothing happens; the death signal is the quick way.
constexpr int ParentCheckMs = 1000;

pid_t g_window = 0;

// The parent dying from now on kills the helper; one already gone (the helper then has another
// parent) is seen here.
void tieToParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::getppid() != g_window)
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
    std::vector<ChangeRecord> records;
    drainSource(records, [&](DriveRun& run) {
        const DriveStep step = run(source);
        send(records);
        return step != DriveStep::Read || !inputWaiting();
    });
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

// The one request, read to its end, with the descriptors that came along.
Request readRequest(FrameReader& reader, std::vector<int>& fds)
{
    bool cut = false;
    for (;;) {
        std::optional<Frame> frame = reader.next();
        if (reader.broken())
            refuse(ProgramsUnnamed::Failed, "the request was refused: " + reader.error(), Refused);
        if (frame) {
            if (frame->type != FrameType::Request)
                refuse(ProgramsUnnamed::Failed, "the request was refused: it is not a request", Refused);
            std::string error;
            std::optional<Request> request = parseRequest(frame->body, error);
            if (!request || !checkOptions(Options{request->subTree, request->mask}, error))
                refuse(ProgramsUnnamed::Failed, "the request was refused: " + error, Refused);
            if (cut)
                refuse(ProgramsUnnamed::Failed, "the request was refused: it brings too many descriptors", Refused);
            return *request;
        }
        const long n = receiveWithDescriptors(STDIN_FILENO, reader, fds, cut);
        if (n <= 0) {
            // Closed before a whole request: the window let go; nothing to answer.
            if (reader.midFrame())
                refuse(ProgramsUnnamed::Failed, "the request was refused: it ends in the middle of a frame", Refused);
            std::_Exit(Ended);
        }
    }
}

// Options frames after the request, each no wider than what is watched (new marks would need the
// privilege given up); anything else ends the helper.
void takeInput(FrameReader& reader, ChangeSource& source, Options& now)
{
    if (!readInput(reader))
        std::_Exit(Ended);
    while (std::optional<Frame> frame = reader.next()) {
        std::string error;
        std::optional<Options> options;
        if (frame->type == FrameType::Options)
            options = parseOptions(frame->body, error);
        if (!options || !checkOptions(*options, error) || (options->subTree && !now.subTree) ||
            (options->mask & ~now.mask))
            std::_Exit(Broken);
        now = *options;
        std::vector<ChangeRecord> records;
        source.reconfigure(options->subTree, options->mask, records);
        send(records);
    }
    if (reader.broken())
        std::_Exit(Broken);
}

} // namespace

int main(int argc, char** argv)
{
    // Who it works for, before anything else.
    std::string error;
    const std::optional<pid_t> window = windowFromArguments(argc, argv, error);
    if (!window)
        refuse(ProgramsUnnamed::Failed, error, Refused);
    g_window = *window;
    tieToParent();
    const std::optional<Caller> caller = callerFrom(std::getenv("PKEXEC_UID"), error);
    if (!caller)
        refuse(ProgramsUnnamed::Failed, error, Refused);
    // Descriptors the starter let slip through are none of the helper's business.
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
    // A write to a window gone fails with EPIPE and ends the helper in order.
    std::signal(SIGPIPE, SIG_IGN);
    if (!becomeCaller(*caller, error))
        refuse(ProgramsUnnamed::Failed, "the helper could not give up its privileges: " + error, Unconfined);
    // The change of user cleared the death signal.
    tieToParent();

    FrameReader reader;
    std::vector<int> fds;
    const Request request = readRequest(reader, fds);
    int folder = -1;
    if (!checkFolder(std::move(fds), folder, error))
        refuse(ProgramsUnnamed::Failed, "the request was refused: " + error, Refused);

    if (!holdForMarks(error))
        refuse(ProgramsUnnamed::Failed, "the helper could not take up what its marks need: " + error, Unconfined);
    std::vector<ChangeRecord> records;
    const FanotifyView view = caller->uid == 0 ? FanotifyView::Everything : FanotifyView::Caller;
    const int watched = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    FanotifyStart start =
        createFanotifySource(folder, request.subTree, request.mask, 0, view, FanotifyLook::Later, records);
    if (!start.source)
        refuse(start.reason, start.detail, NoSource);
    ChangeSource& source = *start.source;

    std::string notice;
    if (watched < 0 || !confineForEvents(watched, error, notice))
        refuse(ProgramsUnnamed::Failed, "the helper could not give up its privileges: " + error, Unconfined);
    ::close(watched);
    if (!notice.empty())
        diagnose(notice);
    // The tree is looked at only now, with no more than the events need.
    const std::atomic<bool> never{false};
    while (!source.setupDone()) {
        source.continueSetup(records, never);
        while (source.readOnce(records)) { }
    }

    if (!writeAll(readyFrame(source.foldersWatched())))
        return Ended;
    send(records);
    Options now{request.subTree, request.mask};
    for (;;) {
        drain(source);
        pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {static_cast<int>(source.waitHandle().value), POLLIN, 0}};
        const int n = ::poll(p, 2, ParentCheckMs);
        if (n < 0 && errno != EINTR)
            return Broken;
        if (::getppid() != g_window)
            return Orphaned;
        if (n > 0 && p[0].revents)
            takeInput(reader, source, now);
    }
}
