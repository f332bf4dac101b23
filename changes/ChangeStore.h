#pragma once
// Every change that reached the window, kept once and compactly: the log view draws its lines from
// here, and the changes window filters, finds, sums up and exports from here. A million changes
// cost about fifty bytes each: a folder's path is kept once for all its entries, a program once for
// all its changes. Qt Core only; used on the main thread alone.

#include "platform/ChangeRecord.h"
#include "watcher/FileSystemWatcherTypes.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// What one record stands for: the four kinds of change, then the log's notices (the same ordinals
// as TFileOperation), and the end of a watch that stopped by itself.
enum class RecordKind : std::uint8_t {
    Added = foAdded,
    Removed = foRemoved,
    Modified = foModified,
    Renamed = foRenamed,
    Overflow = foOverflow,
    LeftOut = foLeftOut,
    ProgramsUnnamed = foProgramsUnnamed,
    NotShown = foNotShown,
    Stopped = 8,
};
constexpr int RecordKindCount = 9;

constexpr bool isChange(RecordKind kind)
{
    return kind <= RecordKind::Renamed;
}

// A program as its changes name it: one entry however many changes it made.
struct StoredProgram {
    std::int32_t pid = 0; // 0: the system did not say
    std::string name;     // empty: not read for sure
    std::string exe;
    std::int32_t parentPid = 0;
    std::string parentName;
};

class ChangeStore : public QObject {
    Q_OBJECT
public:
    using Index = std::uint32_t;
    // Program ids: 0 stands for a change whose programs were not asked for.
    static constexpr std::uint32_t NoProgram = 0;

    // One change as it is added.
    struct Change {
        qint64 utcMSecs = 0;
        RecordKind kind = RecordKind::Added;
        std::uint8_t watcher = 1;               // which watcher saw it: 1 or 2
        std::string_view name1;                 // the full path; for a rename the old one; a notice's first text
        std::string_view name2;                 // a rename's new full path; a notice's second text
        const ChangeProgram* program = nullptr; // null: programs were not being named
        bool own = false;                       // the program is this one
    };

    explicit ChangeStore(QObject* parent = nullptr);
    ~ChangeStore() override;

    Index add(const Change& change);
    // Drops every record, program and folder at once and says so (cleared).
    void clear();
    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }

    qint64 time(Index i) const { return record(i).time; }
    RecordKind kind(Index i) const { return RecordKind(record(i).kind); }
    int watcher(Index i) const { return record(i).watcher; }
    bool own(Index i) const { return record(i).flags & OwnFlag; }
    // Whether programs were being named when the change came (its line then says which).
    bool named(Index i) const { return record(i).program != NoProgram; }
    std::uint32_t programId(Index i) const { return record(i).program; }
    const StoredProgram& program(std::uint32_t id) const { return m_programs[id]; }
    // Ids run from 1 to programCount(); each names a distinct program (pid, names, parent).
    std::size_t programCount() const { return m_programs.size() - 1; }

    // A record's name (which: 1 or 2) as the folder it is in, that folder's path up to and with its
    // last separator (empty for a text with none), and the rest. folder(i, w) + leaf(i, w) is the
    // name exactly as it came.
    std::uint32_t folderId(Index i, int which) const;
    std::string_view leaf(Index i, int which) const;
    const std::string& folder(std::uint32_t id) const { return m_folders[id]; }
    std::size_t folderCount() const { return m_folders.size(); }
    std::string name(Index i, int which) const;

    // Says at once what was added since the last announcement (otherwise said once the event loop
    // has run, a little later, so that a burst is said once).
    void announceNow();

signals:
    // Records [first, end) were added.
    void added(ChangeStore::Index first, ChangeStore::Index end);
    void cleared();

private:
    static constexpr std::uint8_t OwnFlag = 1;
    struct Record {
        qint64 time;
        std::uint64_t leaves; // where the two leaves lie in m_bytes: block << 32 | offset
        std::uint32_t folder1;
        std::uint32_t folder2;
        std::uint32_t program;
        std::uint8_t kind;
        std::uint8_t watcher;
        std::uint8_t flags;
    };
    static constexpr std::size_t RecordsPerBlock = 1 << 16;
    static constexpr std::size_t BytesPerBlock = 1 << 20;

    const Record& record(Index i) const { return m_records[i / RecordsPerBlock][i % RecordsPerBlock]; }
    std::uint32_t internFolder(std::string_view path);
    std::uint32_t internProgram(const ChangeProgram& program);
    std::uint64_t storeLeaves(std::string_view leaf1, std::string_view leaf2);
    // The two leaves of a record, where storeLeaves put them.
    std::pair<std::string_view, std::string_view> leaves(const Record& r) const;

    // Blocks rather than one vector: growing never copies what is held, nor needs twice the room.
    std::vector<std::unique_ptr<Record[]>> m_records;
    std::size_t m_count = 0;
    std::vector<std::unique_ptr<char[]>> m_bytes;
    std::size_t m_bytesUsed = 0;       // in the last block
    std::size_t m_bytesSize = 0;       // of the last block (larger than a block for one long record)
    std::deque<std::string> m_folders; // addresses stay put, so the index may view them
    std::unordered_map<std::string_view, std::uint32_t> m_folderIds;
    std::deque<StoredProgram> m_programs; // [0] is NoProgram
    std::unordered_map<std::string, std::uint32_t> m_programIds;
    Index m_announced = 0;
    QTimer m_announce;
};
