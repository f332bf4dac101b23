#include "tests/watcher/model/SourceRun.h"

#include "platform/ChangeSource.h"
#include "platform/linux/ReadSplits.h"

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace model {

namespace {

// This thread's file-system rights are those of `reader` (0: this process's own) while it lives.
// setfsuid holds for the calling thread only, and takes the capabilities that bypass file modes with
// it while the uid is not root's.
class ReadAs {
public:
    explicit ReadAs(uid_t reader)
        : m_reader(reader)
        , m_was(reader ? ::setfsuid(reader) : 0)
    {
    }
    ~ReadAs()
    {
        if (m_reader)
            ::setfsuid(static_cast<uid_t>(m_was));
    }
    ReadAs(const ReadAs&) = delete;
    ReadAs& operator=(const ReadAs&) = delete;

private:
    uid_t m_reader;
    int m_was;
};

// This build's change source, driven here: made, read and drained with the file-system rights of
// `reader` (0: this process's own), whatever the operations need.
class DrivenSource {
public:
    DrivenSource(const std::string& watched, bool programs, uid_t reader)
        : m_watched(watched)
        , m_reader(reader)
    {
        const ReadAs as(m_reader);
        m_source = createChangeSource(watched + "/", true, 0x13, 1, m_records, programs);
    }

    bool watching() const { return m_source && m_source->waitHandle().valid(); }

    // Reads until the kernel queue is empty and what is in doubt is listed again, as the worker
    // does. The operations were made by this thread, so nothing is on its way: no wait for a
    // rename's second half.
    void catchUp()
    {
        const ReadAs as(m_reader);
        do {
            while (m_source->readOnce(m_records) || (m_source->holdsEvents() && m_source->waitReadable(0))) { }
            m_source->settleHeld(m_records);
        } while (m_source->queueDrained(m_records));
    }

    // The records as the probe prints them.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        const auto full = [this](const std::string& name) { return name.empty() ? m_watched : m_watched + "/" + name; };
        for (std::size_t i = 0; i < m_records.size(); ++i) {
            const ChangeRecord& r = m_records[i];
            switch (r.action) {
            case caAdded:
                out.push_back("added\t" + full(r.name) + "\t");
                break;
            case caRemoved:
                out.push_back("removed\t" + full(r.name) + "\t");
                break;
            case caModified:
                out.push_back("modified\t" + full(r.name) + "\t");
                break;
            case caOldName:
                if (i + 1 < m_records.size() && m_records[i + 1].action == caNewName) {
                    out.push_back("renamed\t" + full(r.name) + "\t" + full(m_records[i + 1].name));
                    ++i;
                } else {
                    out.push_back("oldname without its new name\t" + full(r.name) + "\t");
                }
                break;
            case caOverflow:
                out.push_back("overflow\t" + full(r.name) + "\t" + (r.count > 1 ? std::to_string(r.count) : ""));
                break;
            default:
                out.push_back("record of kind " + std::to_string(r.action) + "\t" + full(r.name) + "\t");
                break;
            }
        }
        return out;
    }

private:
    std::string m_watched;
    uid_t m_reader;
    std::vector<ChangeRecord> m_records;
    std::unique_ptr<ChangeSource> m_source;
};

} // namespace

// ops on a sandbox under scratch with the source driven here: it reads nothing while "frozen" (or,
// allBehind, before the end) and catches up after every other operation, so that where its reads
// end is up to the test's read plan alone. Judged as a probe's run.
Verdict runOnSource(const std::vector<Operation>& ops, const std::string& scratch, bool programs, uid_t reader,
                    bool allBehind)
{
    Verdict v;
    std::string base = scratch + "/source-XXXXXX";
    if (!::mkdtemp(base.data())) {
        v.problem = "no scratch folder under " + scratch;
        return v;
    }
    ::chmod(base.c_str(), 0755);
    {
        Sandbox sandbox(base);
        const std::size_t next = sandbox.applyUntilStart(ops, v.applied);
        const TreeModel initial = TreeModel::walk(sandbox.watched());
        DrivenSource source(sandbox.watched(), programs, reader);
        if (!sandbox.valid() || !source.watching()) {
            v.problem = "no sandbox, or no source watching it, in " + base;
        } else {
            bool frozen = false;
            for (std::size_t i = next; i < ops.size(); ++i) {
                const Operation& op = ops[i];
                bool ok = true;
                if (op.verb == Verb::Freeze || op.verb == Verb::Thaw) {
                    ok = (op.verb == Verb::Freeze) != frozen;
                    frozen = frozen != ok;
                } else if (op.verb == Verb::Settle) {
                    ok = !frozen;
                } else {
                    ok = sandbox.apply(op);
                }
                if (ok)
                    v.applied.push_back(op);
                if (!frozen && !allBehind)
                    source.catchUp();
            }
            source.catchUp();
            judge(source.lines(), sandbox.watched(), initial, v);
        }
    }
    removeAll(base);
    return v;
}

std::vector<SplitRun> wrongSplits(const std::vector<Operation>& ops, const std::string& scratch, bool programs,
                                  uid_t reader, std::size_t* runs)
{
    std::vector<SplitRun> wrong;
    std::size_t count = 0;
    // fanotify sees the whole file system: only this process's events are counted.
    const pid_t self = programs ? ::getpid() : 0;
    for (const bool allBehind : {false, true}) {
        const std::string behind = allBehind ? "behind throughout, " : "";
        auto attempt = [&](const std::string& how) {
            ++count;
            Verdict v = runOnSource(ops, scratch, programs, reader, allBehind);
            if (!v.exact)
                wrong.push_back({behind + how, std::move(v)});
        };
        // Whole reads first, counting the events.
        setReadSplitsForTests({SIZE_MAX, 0, self});
        attempt("whole reads");
        const std::size_t events = readSplitsCounted();
        for (std::size_t k = 1; k < events; ++k) {
            setReadSplitsForTests({k, 0, self});
            attempt("split after event " + std::to_string(k));
        }
        setReadSplitsForTests({0, 1, self});
        attempt("one event per read");
    }
    setReadSplitsForTests({});
    if (runs)
        *runs = count;
    return wrong;
}

} // namespace model
