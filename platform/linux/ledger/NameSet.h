#pragma once
// The names of one folder and whether each is a folder, kept compactly: the bytes of every name in
// one buffer, found through an open-addressing table of their offsets. A folder's names then cost
// about their own bytes plus ten each, rather than a hash node and a string each: watching a whole
// system holds the names of hundreds of thousands of entries.
//
// Names are bytes (no terminator needed, none assumed); up to 65535 of them in one name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

class NameSet {
public:
    std::size_t size() const { return m_live; }
    bool empty() const { return m_live == 0; }

    // Whether the entry is a folder, if the set holds it.
    std::optional<bool> find(std::string_view name) const;
    // Holds the entry from now on, as a folder or not; what it held under that name before.
    std::optional<bool> put(std::string_view name, bool isDir);
    // Holds the entry unless it does already; true when it was added.
    bool add(std::string_view name, bool isDir);
    // Lets the entry go; whether it was a folder, if the set held it.
    std::optional<bool> erase(std::string_view name);
    void clear();
    void reserve(std::size_t names);

    // Calls f(name, isDir) for each entry, in the order they were first held (since the last
    // compaction).
    template <typename F> void forEach(F&& f) const
    {
        for (std::size_t at = 0; at < m_bytes.size();) {
            const Entry e = entryAt(at);
            if (!e.dead)
                f(e.name, e.isDir);
            at = e.next;
        }
    }

    // The bytes it holds, for the memory benchmark.
    std::size_t capacityBytes() const { return m_bytes.capacity() + m_slots.capacity() * sizeof(std::uint32_t); }

private:
    // An entry in m_bytes: one byte of flags, two of length (little-endian), the name.
    static constexpr std::uint8_t DirFlag = 1;
    static constexpr std::uint8_t DeadFlag = 2;
    static constexpr std::size_t HeaderBytes = 3;
    // Slot values: 0 empty, 1 a removed entry's, else the entry's offset + 2.
    static constexpr std::uint32_t Empty = 0;
    static constexpr std::uint32_t Removed = 1;

    struct Entry {
        std::string_view name;
        bool isDir;
        bool dead;
        std::size_t next; // the offset after it
    };
    Entry entryAt(std::size_t at) const;
    // The slot that holds name, or where it would go (the first removed slot on its way, else the
    // empty one that ends it); found says which.
    std::size_t slotOf(std::string_view name, std::size_t hash, bool& found) const;
    // The slot of the entry, if the set holds it.
    std::optional<std::size_t> held(std::string_view name) const;
    // As slotOf, with room made for one more entry first.
    std::size_t slotFor(std::string_view name, bool& found);
    void append(std::string_view name, bool isDir, std::size_t slot);
    // A new table for the live entries, their bytes packed again when many were let go.
    void rebuild(std::size_t slots);

    std::vector<unsigned char> m_bytes;
    std::vector<std::uint32_t> m_slots; // a power of two long, or empty
    std::size_t m_live = 0;
    std::size_t m_removedSlots = 0;
    std::size_t m_deadBytes = 0;
};
