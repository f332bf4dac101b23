#include "platform/linux/helper/ProgramSource.h"

#include "platform/Diagnostics.h"
#include "platform/linux/InputWait.h"
#include "platform/linux/helper/AuthorisationGate.h"
#include "platform/linux/helper/HelperLaunch.h"
#include "platform/linux/helper/HelperProtocol.h"
#include "platform/linux/inotify/InotifySource.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace HelperProtocol;
using Clock = std::chrono::steady_clock;

// How long one continueSetup waits for the helper's answer, so that a cancel is seen soon.
constexpr int SetupSliceMs = 20;
// The most one readOnce takes from the helper: the worker delivers between two reads.
constexpr std::size_t ReadBudget = 256 * 1024;
// How much of the helper's stderr is kept before it is ready, for the words of a refusal.
constexpr std::size_t MaxWords = 4096;
// How long a rename's new-name half, written by the helper together with its old name, may lag.
constexpr int PartnerWaitMs = 1000;
// How long an ended helper (or pkexec) is given to be reaped before its status is read.
constexpr int ReapWaitMs = 1000;

int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

class ProgramSource : public ChangeSource {
public:
    ProgramSource(std::string root, bool subTree, std::uint32_t mask, std::uint64_t generation,
                  std::vector<ChangeRecord>& out);
    ~ProgramSource() override;
    ProgramSource(const ProgramSource&) = delete;
    ProgramSource& operator=(const ProgramSource&) = delete;

    WaitHandle waitHandle() const override;
    void reconfigure(bool subTree, std::uint32_t mask, std::vector<ChangeRecord>& out) override;
    bool readOnce(std::vector<ChangeRecord>& out) override;
    // Held: an old-name record that ends what has come from the helper so far (see pump), or what
    // the inotify source holds once fallen back.
    bool holdsEvents() const override;
    bool waitReadable(int timeoutMs) const override;
    // Gives the socket a while longer for the new name, then tells the entry as removed.
    void settleHeld(std::vector<ChangeRecord>& out) override;
    bool queueDrained(std::vector<ChangeRecord>& out) override;
    bool setupDone() const override;
    bool continueSetup(std::vector<ChangeRecord>& out, const std::atomic<bool>& cancel) override;
    std::size_t foldersWatched() const override;

private:
    enum class Stage {
        Queued,   // waiting for another source's authorisation to be settled
        Starting, // the helper (or pkexec) runs; no answer yet
        Running,  // the helper is ready and sends records
        FellBack, // watching with inotify
    };

    void begin(std::vector<ChangeRecord>& out);
    void start(std::vector<ChangeRecord>& out);
    void stopHelper();
    bool pump(std::vector<ChangeRecord>& out);
    void take(const Frame& frame, std::vector<ChangeRecord>& out);
    void readErrors();
    void helperEnded(std::vector<ChangeRecord>& out);
    void settleGate(const Refusal* refusal);
    void fallBack(const Refusal& why, bool changesLost, std::vector<ChangeRecord>& out);
    void send(const std::string& frame);

    std::string m_root;
    bool m_subTree;
    std::uint32_t m_mask;
    std::uint64_t m_generation;
    Stage m_stage = Stage::Queued;
    HelperPlan m_plan;
    std::uint64_t m_ticket = 0;
    bool m_holdsGate = false;
    HelperProcess m_helper;
    FrameReader m_reader;
    bool m_ended = false; // the helper closed its end
    std::string m_protocolError;
    std::optional<Refusal> m_refusal; // the helper's own refusal, before it ends
    std::string m_words;              // its stderr before it is ready
    std::string m_errorLine;          // a line of its stderr begun and not ended
    std::optional<ChangeRecord> m_heldOldName;
    std::size_t m_folders = 0;
    std::unique_ptr<InotifySource> m_fallback;
};

ProgramSource::ProgramSource(std::string root, bool subTree, std::uint32_t mask, std::uint64_t generation,
                             std::vector<ChangeRecord>& out)
    : m_root(std::move(root))
    , m_subTree(subTree)
    , m_mask(mask)
    , m_generation(generation)
    , m_plan(helperPlan())
{
    if (!m_plan.missing.empty()) {
        fallBack({ProgramsUnnamed::NoHelper, m_plan.missing}, false, out);
        return;
    }
    begin(out);
}

ProgramSource::~ProgramSource()
{
    stopHelper();
}

void ProgramSource::begin(std::vector<ChangeRecord>& out)
{
    m_stage = Stage::Queued;
    if (m_plan.launcher.empty()) {
        start(out); // no dialog to wait for
        return;
    }
    m_ticket = AuthorisationGate::ticket();
    Refusal refusal;
    switch (AuthorisationGate::take(m_ticket, refusal)) {
    case AuthorisationGate::Turn::Taken:
        m_holdsGate = true;
        start(out);
        break;
    case AuthorisationGate::Turn::Busy:
        break; // continueSetup starts it when its turn comes
    case AuthorisationGate::Turn::Refused:
        fallBack(refusal, false, out);
        break;
    }
}

void ProgramSource::stopHelper()
{
    settleGate(nullptr);
    // pkexec still asking is the user's own process and ends at a signal; the helper itself ends
    // when its stdin closes, which letGo does.
    if (m_stage == Stage::Starting && m_helper.pid > 0 && !m_plan.launcher.empty())
        ::kill(m_helper.pid, SIGTERM);
    letGo(m_helper);
    m_reader = FrameReader();
    m_ended = false;
    m_protocolError.clear();
    m_refusal.reset();
    m_words.clear();
    m_errorLine.clear();
    m_folders = 0;
}

void ProgramSource::start(std::vector<ChangeRecord>& out)
{
    // The folder goes to the helper opened here, with this user's own rights: the helper watches
    // what this user may open, and never looks a name up again. Opened first, so that no dialog
    // asks for a folder that cannot be watched anyway.
    const int folder = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        const int error = errno;
        settleGate(nullptr);
        fallBack({ProgramsUnnamed::Failed, "cannot open " + m_root + ": " + errorText(error)}, false, out);
        return;
    }
    Refusal refusal;
    if (!launchHelper(m_plan, m_helper, refusal)) {
        ::close(folder);
        settleGate(nullptr);
        fallBack(refusal, false, out);
        return;
    }
    m_stage = Stage::Starting;
    // The request is the first thing on an empty socket: it fits its buffer at once.
    const int flags = ::fcntl(m_helper.channel, F_GETFL);
    ::fcntl(m_helper.channel, F_SETFL, flags & ~O_NONBLOCK);
    sendWithDescriptor(m_helper.channel, requestFrame(Request{m_subTree, m_mask}), folder);
    ::fcntl(m_helper.channel, F_SETFL, flags);
    ::close(folder);
}

void ProgramSource::send(const std::string& frame)
{
    // The frames are small and the socket's buffer empty but for them; a helper that does not take
    // them in a while has failed, and its end will tell.
    std::size_t sent = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(100);
    while (sent < frame.size() && m_helper.channel >= 0) {
        const ssize_t n =
            ::send(m_helper.channel, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && msLeft(deadline) > 0) {
            pollfd p{m_helper.channel, POLLOUT, 0};
            ::poll(&p, 1, msLeft(deadline));
            continue;
        }
        return;
    }
}

void ProgramSource::settleGate(const Refusal* refusal)
{
    if (!m_holdsGate)
        return;
    m_holdsGate = false;
    AuthorisationGate::settle(refusal);
}

void ProgramSource::fallBack(const Refusal& why, bool changesLost, std::vector<ChangeRecord>& out)
{
    tellProgramsUnnamed(why.reason, why.message, m_generation, out);
    // Between the helper's end and the new watches, changes went unseen.
    if (changesLost)
        out.push_back(ChangeRecord{caOverflow, m_generation, {}, 0, {}});
    m_stage = Stage::FellBack;
    m_fallback = std::make_unique<InotifySource>(m_root, m_subTree, m_mask, m_generation, out);
}

void ProgramSource::readErrors()
{
    if (m_helper.errors < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_helper.errors, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0 || errno != EAGAIN) {
                ::close(m_helper.errors);
                m_helper.errors = -1;
            }
            return;
        }
        if (m_stage != Stage::Running) {
            m_words.append(buffer, std::min(std::size_t(n), MaxWords - std::min(MaxWords, m_words.size())));
            continue;
        }
        // Once it is ready, what the helper reports goes where the program's own reports go.
        m_errorLine.append(buffer, std::size_t(n));
        for (std::size_t end; (end = m_errorLine.find('\n')) != std::string::npos;) {
            std::string_view line(m_errorLine.data(), end);
            if (line.starts_with("quiverel: "))
                line.remove_prefix(10);
            if (!line.empty())
                diagnose(line);
            m_errorLine.erase(0, end + 1);
        }
        if (m_errorLine.size() > MaxWords)
            m_errorLine.clear();
    }
}

bool ProgramSource::pump(std::vector<ChangeRecord>& out)
{
    readErrors();
    bool read = false;
    std::size_t taken = 0;
    char buffer[65536];
    while (m_helper.channel >= 0 && !m_ended && taken < ReadBudget) {
        const ssize_t n = ::recv(m_helper.channel, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        if (n <= 0) {
            m_ended = true;
            break;
        }
        read = true;
        taken += std::size_t(n);
        m_reader.feed(buffer, std::size_t(n));
    }
    const std::size_t before = out.size();
    if (m_heldOldName) {
        out.push_back(std::move(*m_heldOldName));
        m_heldOldName.reset();
    }
    while (m_stage != Stage::FellBack && m_protocolError.empty()) {
        std::optional<Frame> frame = m_reader.next();
        if (!frame)
            break;
        take(*frame, out);
    }
    if (m_protocolError.empty() && m_reader.broken())
        m_protocolError = m_reader.error();
    // A rename's two halves reach the walk together: an old name that ends what has come so far
    // waits for the rest.
    if (m_stage != Stage::FellBack && out.size() > before && out.back().action == caOldName) {
        m_heldOldName = std::move(out.back());
        out.pop_back();
    }
    if (m_stage != Stage::FellBack && (m_ended || !m_protocolError.empty())) {
        if (m_heldOldName) {
            m_heldOldName->action = caRemoved;
            out.push_back(std::move(*m_heldOldName));
            m_heldOldName.reset();
        }
        helperEnded(out);
        return true;
    }
    return read || out.size() > before;
}

void ProgramSource::take(const Frame& frame, std::vector<ChangeRecord>& out)
{
    std::string error;
    switch (frame.type) {
    case FrameType::Ready:
        if (m_stage == Stage::Starting) {
            if (std::optional<std::uint64_t> folders = parseReady(frame.body, error)) {
                m_folders = static_cast<std::size_t>(*folders);
                m_stage = Stage::Running;
                settleGate(nullptr);
                return;
            }
        } else {
            error = "the helper said it was ready twice";
        }
        break;
    case FrameType::Refusal:
        if (m_stage == Stage::Starting) {
            m_refusal = parseRefusal(frame.body, error);
            if (m_refusal)
                return;
        } else {
            error = "the helper refused after it was ready";
        }
        break;
    case FrameType::Record:
        if (m_stage == Stage::Running) {
            if (std::optional<ChangeRecord> record = parseRecord(frame.body, error)) {
                record->generation = m_generation;
                out.push_back(std::move(*record));
                return;
            }
        } else {
            error = "the helper sent a record before it was ready";
        }
        break;
    default:
        error = "the helper sent a frame of the unknown type " + std::to_string(static_cast<int>(frame.type));
        break;
    }
    m_protocolError = error;
}

void ProgramSource::helperEnded(std::vector<ChangeRecord>& out)
{
    const bool wasRunning = m_stage == Stage::Running;
    // Closing our end first: a helper still running (its records unreadable) ends at that.
    ::close(m_helper.channel);
    m_helper.channel = -1;
    int status = 0;
    const bool reaped = reapWithin(m_helper, ReapWaitMs, status);
    readErrors();
    Refusal why;
    if (m_refusal)
        why = *m_refusal;
    else if (!m_protocolError.empty())
        why = {ProgramsUnnamed::Failed, "the helper's records could not be read: " + m_protocolError};
    else if (reaped)
        why = judgeEnd(status, !m_plan.launcher.empty() && !wasRunning, m_words);
    else
        why = {ProgramsUnnamed::Failed, "the helper closed its output"};
    // Only an authorisation refused is passed on to the sources waiting for theirs.
    settleGate(why.reason == ProgramsUnnamed::Refused ? &why : nullptr);
    letGo(m_helper);
    fallBack(why, wasRunning, out);
}

WaitHandle ProgramSource::waitHandle() const
{
    if (m_fallback)
        return m_fallback->waitHandle();
    return {m_helper.channel};
}

void ProgramSource::reconfigure(bool subTree, std::uint32_t mask, std::vector<ChangeRecord>& out)
{
    // Kinds of change or file systems beneath the folder not asked for before need new marks, which
    // only root may add: a helper that has given up its privilege cannot, so a new one is started
    // (without a dialog while polkit keeps the authorisation). Fewer kinds, or no subfolders, the
    // helper's source leaves out by itself.
    const bool wider = (subTree && !m_subTree) || (mask & ~m_mask);
    m_subTree = subTree;
    m_mask = mask;
    if (m_fallback) {
        m_fallback->reconfigure(subTree, mask, out);
        return;
    }
    if (m_stage == Stage::Queued)
        return; // its request will carry these
    if (wider) {
        if (m_heldOldName)
            settleHeld(out);
        stopHelper();
        begin(out);
        return;
    }
    send(optionsFrame(Options{subTree, mask}));
}

bool ProgramSource::readOnce(std::vector<ChangeRecord>& out)
{
    if (m_fallback)
        return m_fallback->readOnce(out);
    if (m_stage == Stage::Queued)
        return false;
    return pump(out);
}

bool ProgramSource::holdsEvents() const
{
    return m_fallback ? m_fallback->holdsEvents() : m_heldOldName.has_value();
}

bool ProgramSource::waitReadable(int timeoutMs) const
{
    if (m_fallback)
        return m_fallback->waitReadable(timeoutMs);
    // A hang-up counts: the read then finds that the helper has ended.
    return waitForInput(m_helper.channel, timeoutMs) != 0;
}

void ProgramSource::settleHeld(std::vector<ChangeRecord>& out)
{
    if (m_fallback) {
        m_fallback->settleHeld(out);
        return;
    }
    // The helper writes both halves at once; only the socket can have split them.
    const auto deadline = Clock::now() + std::chrono::milliseconds(PartnerWaitMs);
    while (m_heldOldName && !m_fallback && waitReadable(msLeft(deadline)))
        pump(out);
    if (m_heldOldName) {
        m_heldOldName->action = caRemoved;
        out.push_back(std::move(*m_heldOldName));
        m_heldOldName.reset();
    }
}

bool ProgramSource::queueDrained(std::vector<ChangeRecord>& out)
{
    return m_fallback ? m_fallback->queueDrained(out) : false;
}

bool ProgramSource::setupDone() const
{
    if (m_fallback)
        return m_fallback->setupDone();
    return m_stage == Stage::Running;
}

bool ProgramSource::continueSetup(std::vector<ChangeRecord>& out, const std::atomic<bool>& cancel)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(SetupSliceMs);
    while (!m_fallback && m_stage != Stage::Running && !cancel.load()) {
        if (m_stage == Stage::Queued) {
            Refusal refusal;
            switch (AuthorisationGate::take(m_ticket, refusal)) {
            case AuthorisationGate::Turn::Taken:
                m_holdsGate = true;
                start(out);
                break;
            case AuthorisationGate::Turn::Refused:
                fallBack(refusal, false, out);
                break;
            case AuthorisationGate::Turn::Busy:
                if (msLeft(deadline) == 0)
                    return false;
                AuthorisationGate::waitBriefly(msLeft(deadline));
                break;
            }
            continue;
        }
        pollfd p[2] = {{m_helper.channel, POLLIN, 0}, {m_helper.errors, POLLIN, 0}};
        int n;
        while ((n = ::poll(p, 2, msLeft(deadline))) < 0 && errno == EINTR) { }
        if (n > 0)
            pump(out);
        else if (msLeft(deadline) == 0)
            return false;
    }
    if (m_fallback)
        return m_fallback->continueSetup(out, cancel);
    return m_stage == Stage::Running;
}

std::size_t ProgramSource::foldersWatched() const
{
    if (m_fallback)
        return m_fallback->foldersWatched();
    return m_stage == Stage::Running ? m_folders : 0;
}

} // namespace

void tellProgramsUnnamed(ProgramsUnnamed reason, const std::string& detail, std::uint64_t generation,
                         std::vector<ChangeRecord>& out)
{
    diagnose("the programs behind changes are not named: " + detail);
    out.push_back(ChangeRecord{caProgramsUnnamed, generation, detail, static_cast<std::uint32_t>(reason), {}});
}

std::unique_ptr<ChangeSource> createProgramSource(std::string root, bool subTree, std::uint32_t mask,
                                                  std::uint64_t generation, std::vector<ChangeRecord>& out)
{
    return std::make_unique<ProgramSource>(std::move(root), subTree, mask, generation, out);
}
