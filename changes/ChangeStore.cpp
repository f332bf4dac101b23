/*
 * Keeps every record compactly in fixed-size blocks. Each name is split at its last separator: the
 * folder is interned once and referred to by id, and the two leaves are written as length-prefixed
 * bytes into large byte blocks. Programs are interned by a key built from all their fields. add
 * fills one record and starts a single-shot timer. When the timer fires, announceNow emits added
 * for every record since the last announcement. clear drops everything and puts back program entry
 * 0.
 */
#include "changes/ChangeStore.h"

#include "changes/NameBytes.h"

#include <cstring>

namespace {

// The name's folder with its last separator, and the rest.
std::pair<std::string_view, std::string_view> splitName(std::string_view name)
{
    // For example, "/a/b.txt" gives "/a/" and "b.txt"; a notice text with no separator is all
    // leaf, with an empty folder.
    const std::size_t at = lastSeparator(name);
    if (at == std::string_view::npos)
        return {std::string_view(), name};
    return {name.substr(0, at + 1), name.substr(at + 1)};
}

std::size_t varintSize(std::size_t n)
{
    // Bytes that putVarint writes for n: one per seven bits, so 127 takes 1 and 300 takes 2.
    std::size_t size = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++size;
    }
    return size;
}

// Low seven bits first, with the high bit set on every byte but the last: 300 is written as 0xAC
// then 0x02.
char* putVarint(char* out, std::size_t n)
{
    while (n >= 0x80) {
        *out++ = char(0x80 | (n & 0x7f));
        n >>= 7;
    }
    *out++ = char(n);
    return out;
}

// Reads back what putVarint wrote, stopping at the first byte whose high bit is clear.
const char* getVarint(const char* in, std::size_t& n)
{
    n = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*in++);
        n |= std::size_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return in;
    }
}

} // namespace

ChangeStore::ChangeStore(QObject* parent)
    : QObject(parent)
{
    // Entry 0 stands for NoProgram, so real program ids start at 1.
    m_programs.emplace_back();
    // A burst of changes is announced once: its listeners then redraw once, not per change.
    m_announce.setSingleShot(true);
    m_announce.setInterval(15);
    connect(&m_announce, &QTimer::timeout, this, &ChangeStore::announceNow);
}

ChangeStore::~ChangeStore() = default;

std::uint32_t ChangeStore::internFolder(std::string_view path)
{
    if (const auto it = m_folderIds.find(path); it != m_folderIds.end())
        return it->second;
    const auto id = std::uint32_t(m_folders.size());
    // The map's key views the kept copy, not `path`, which lies in the caller's change and does
    // not outlive the call.
    const std::string& kept = m_folders.emplace_back(path);
    m_folderIds.emplace(std::string_view(kept), id);
    return id;
}

std::uint32_t ChangeStore::internProgram(const ChangeProgram& p)
{
    // Every field is part of the key: the same pid with another name is another program.
    std::string key;
    key.reserve(p.name.size() + p.path.size() + p.parentName.size() + 24);
    key.append(reinterpret_cast<const char*>(&p.pid), sizeof p.pid);
    key.append(reinterpret_cast<const char*>(&p.parentPid), sizeof p.parentPid);
    for (const std::string* field : {&p.name, &p.path, &p.parentName}) {
        // A length before each text keeps the fields apart: name "ab" with path "c" differs from
        // name "a" with path "bc".
        const auto size = std::uint32_t(field->size());
        key.append(reinterpret_cast<const char*>(&size), sizeof size);
        key += *field;
    }
    if (const auto it = m_programIds.find(key); it != m_programIds.end())
        return it->second;
    const auto id = std::uint32_t(m_programs.size());
    m_programs.push_back(StoredProgram{p.pid, p.name, p.path, p.parentPid, p.parentName});
    m_programIds.emplace(std::move(key), id);
    return id;
}

std::uint64_t ChangeStore::storeLeaves(std::string_view leaf1, std::string_view leaf2)
{
    const std::size_t need = varintSize(leaf1.size()) + leaf1.size() + varintSize(leaf2.size()) + leaf2.size();
    // A new block is taken when the last has too little room, and the rest of the old block goes
    // unused. A record longer than a block gets a block of exactly its size, so a record's leaves
    // never span two blocks.
    if (m_bytes.empty() || m_bytesSize - m_bytesUsed < need) {
        m_bytesSize = std::max(need, BytesPerBlock);
        m_bytes.push_back(std::make_unique_for_overwrite<char[]>(m_bytesSize));
        m_bytesUsed = 0;
    }
    char* out = m_bytes.back().get() + m_bytesUsed;
    // Block 3 at offset 100 becomes 3 << 32 | 100; leaves() unpacks it the same way.
    const std::uint64_t at = std::uint64_t(m_bytes.size() - 1) << 32 | m_bytesUsed;
    // An empty view may hold no pointer at all, which memcpy must not be given.
    out = putVarint(out, leaf1.size());
    if (!leaf1.empty())
        std::memcpy(out, leaf1.data(), leaf1.size());
    // Layout: first length, first leaf, second length, second leaf.
    out = putVarint(out + leaf1.size(), leaf2.size());
    if (!leaf2.empty())
        std::memcpy(out, leaf2.data(), leaf2.size());
    m_bytesUsed += need;
    return at;
}

std::pair<std::string_view, std::string_view> ChangeStore::leaves(const Record& r) const
{
    const char* in = m_bytes[r.leaves >> 32].get() + (r.leaves & 0xffffffffu);
    std::size_t size1 = 0;
    in = getVarint(in, size1);
    const std::string_view leaf1(in, size1);
    std::size_t size2 = 0;
    in = getVarint(in + size1, size2);
    return {leaf1, std::string_view(in, size2)};
}

ChangeStore::Index ChangeStore::add(const Change& change)
{
    // Block 0 holds records 0 to 65535, and record 65536 starts block 1. Fields are left unset by
    // make_unique_for_overwrite; each one is set below.
    if (m_count % RecordsPerBlock == 0)
        m_records.push_back(std::make_unique_for_overwrite<Record[]>(RecordsPerBlock));
    const auto [folder1, leaf1] = splitName(change.name1);
    const auto [folder2, leaf2] = splitName(change.name2);
    Record& r = m_records.back()[m_count % RecordsPerBlock];
    r.time = change.utcMSecs;
    r.folder1 = internFolder(folder1);
    r.folder2 = internFolder(folder2);
    r.leaves = storeLeaves(leaf1, leaf2);
    r.program = change.program ? internProgram(*change.program) : NoProgram;
    r.kind = std::uint8_t(change.kind);
    r.watcher = change.watcher;
    r.flags = change.own ? OwnFlag : 0;
    const auto index = Index(m_count++);
    // Started only when idle, so every add within one interval is announced together.
    if (!m_announce.isActive())
        m_announce.start();
    return index;
}

void ChangeStore::clear()
{
    // Stopped first, so no announcement of dropped records follows the clear.
    m_announce.stop();
    m_records.clear();
    m_count = 0;
    m_bytes.clear();
    m_bytesUsed = m_bytesSize = 0;
    m_folderIds.clear();
    m_folders.clear();
    m_programIds.clear();
    m_programs.clear();
    m_programs.emplace_back();
    m_announced = 0;
    emit cleared();
}

std::uint32_t ChangeStore::folderId(Index i, int which) const
{
    const Record& r = record(i);
    // Any `which` other than 2 reads the first name.
    return which == 2 ? r.folder2 : r.folder1;
}

std::string_view ChangeStore::leaf(Index i, int which) const
{
    const auto pair = leaves(record(i));
    return which == 2 ? pair.second : pair.first;
}

std::string ChangeStore::name(Index i, int which) const
{
    // Folder and leaf together give the name exactly, because splitName kept the separator with
    // the folder.
    std::string text = folder(folderId(i, which));
    text += leaf(i, which);
    return text;
}

void ChangeStore::announceNow()
{
    m_announce.stop();
    if (m_announced == m_count)
        return;
    const Index first = m_announced;
    // Moved on before emitting, so a listener that calls announceNow finds nothing new.
    m_announced = Index(m_count);
    emit added(first, m_announced);
}
