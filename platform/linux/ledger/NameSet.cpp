/*
 * Appends each entry to m_bytes as a three-byte header and its name, and keeps m_slots as a
 * linear-probing table of offsets plus 2, leaving 0 and 1 for empty and removed. Erasing marks the
 * bytes dead and the slot removed. slotFor() grows the table before live plus removed slots pass
 * three in four, and erase() compacts once dead bytes grow large. rebuild() repacks and rehashes,
 * clearing removed slots.
 */
#include "platform/linux/ledger/NameSet.h"

#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

constexpr std::size_t MinSlots = 4;

std::size_t hashOf(std::string_view name)
{
    return std::hash<std::string_view>()(name);
}

// Slots for n entries at a load of at most three in four.
std::size_t slotsFor(std::size_t n)
{
    std::size_t slots = MinSlots;
    // Example: n = 3 needs (3+1)*4 = 16; 4 slots give 12, too few, so 8, whose 24 suffices.
    while (slots * 3 < (n + 1) * 4)
        slots *= 2;
    return slots;
}

} // namespace

NameSet::Entry NameSet::entryAt(std::size_t at) const
{
    const unsigned char* p = m_bytes.data() + at;
    // The length sits little-endian in bytes 1 and 2, so at most 65535.
    const std::size_t length = p[1] | (std::size_t(p[2]) << 8);
    return Entry{std::string_view(reinterpret_cast<const char*>(p + HeaderBytes), length), (p[0] & DirFlag) != 0,
                 (p[0] & DeadFlag) != 0, at + HeaderBytes + length};
}

std::size_t NameSet::slotOf(std::string_view name, std::size_t hash, bool& found) const
{
    const std::size_t mask = m_slots.size() - 1;
    // The first removed slot is kept for an insert to reuse, while the probe still runs on to an
    // empty slot to be sure the name is not held further along.
    std::size_t firstRemoved = SIZE_MAX;
    // The probe ends at an empty slot, which slotFor keeps in the table by holding live plus
    // removed slots to three in four.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint32_t v = m_slots[i];
        if (v == Empty) {
            found = false;
            return firstRemoved != SIZE_MAX ? firstRemoved : i;
        }
        if (v == Removed) {
            if (firstRemoved == SIZE_MAX)
                firstRemoved = i;
            continue;
        }
        if (entryAt(v - 2).name == name) {
            found = true;
            return i;
        }
    }
}

std::optional<std::size_t> NameSet::held(std::string_view name) const
{
    // An empty set may have no slots at all, so there is nothing to probe.
    if (m_live == 0)
        return std::nullopt;
    bool found = false;
    const std::size_t slot = slotOf(name, hashOf(name), found);
    return found ? std::optional<std::size_t>(slot) : std::nullopt;
}

std::optional<bool> NameSet::find(std::string_view name) const
{
    const std::optional<std::size_t> slot = held(name);
    if (!slot)
        return std::nullopt;
    return (m_bytes[m_slots[*slot] - 2] & DirFlag) != 0;
}

void NameSet::append(std::string_view name, bool isDir, std::size_t slot)
{
    if (name.size() > 0xffff)
        throw std::length_error("a name longer than 65535 bytes");
    // The + 2 keeps the offset stored in a slot within 32 bits.
    if (m_bytes.size() + HeaderBytes + name.size() + 2 > UINT32_MAX)
        throw std::length_error("a folder's names beyond 4 GiB");
    const std::size_t at = m_bytes.size();
    m_bytes.resize(at + HeaderBytes + name.size());
    unsigned char* p = m_bytes.data() + at;
    p[0] = isDir ? DirFlag : 0;
    p[1] = static_cast<unsigned char>(name.size() & 0xff);
    p[2] = static_cast<unsigned char>(name.size() >> 8);
    if (!name.empty())
        std::memcpy(p + HeaderBytes, name.data(), name.size());
    if (m_slots[slot] == Removed)
        --m_removedSlots;
    m_slots[slot] = static_cast<std::uint32_t>(at + 2);
    ++m_live;
}

std::size_t NameSet::slotFor(std::string_view name, bool& found)
{
    // Removed slots count too, since probes pass over them. Example: 4 slots with 2 live and 1
    // removed give 16 > 12, so the table is rebuilt to 8 slots.
    if ((m_live + m_removedSlots + 1) * 4 > m_slots.size() * 3)
        rebuild(slotsFor(m_live + 1));
    return slotOf(name, hashOf(name), found);
}

std::optional<bool> NameSet::put(std::string_view name, bool isDir)
{
    bool found = false;
    const std::size_t slot = slotFor(name, found);
    if (found) {
        unsigned char& flags = m_bytes[m_slots[slot] - 2];
        const bool wasDir = flags & DirFlag;
        flags = isDir ? DirFlag : 0;
        return wasDir;
    }
    append(name, isDir, slot);
    return std::nullopt;
}

bool NameSet::add(std::string_view name, bool isDir)
{
    bool found = false;
    const std::size_t slot = slotFor(name, found);
    if (!found)
        append(name, isDir, slot);
    return !found;
}

std::optional<bool> NameSet::erase(std::string_view name)
{
    const std::optional<std::size_t> found = held(name);
    if (!found)
        return std::nullopt;
    const std::size_t slot = *found;
    const std::size_t at = m_slots[slot] - 2;
    unsigned char& flags = m_bytes[at];
    const bool wasDir = flags & DirFlag;
    // The bytes stay until rebuild() packs them away.
    flags = DeadFlag;
    m_deadBytes += HeaderBytes + name.size();
    m_slots[slot] = Removed;
    ++m_removedSlots;
    --m_live;
    // With the last entry gone, both buffers are freed outright.
    if (m_live == 0)
        clear();
    else if (m_deadBytes > 4096 && m_deadBytes * 2 > m_bytes.size())
        rebuild(slotsFor(m_live));
    return wasDir;
}

void NameSet::clear()
{
    m_bytes = {};
    m_slots = {};
    m_live = 0;
    m_removedSlots = 0;
    m_deadBytes = 0;
}

void NameSet::reserve(std::size_t names)
{
    if (slotsFor(names) > m_slots.size())
        rebuild(slotsFor(names));
}

void NameSet::rebuild(std::size_t slots)
{
    if (m_deadBytes > 0) {
        std::vector<unsigned char> packed;
        packed.reserve(m_bytes.size() - m_deadBytes);
        for (std::size_t at = 0; at < m_bytes.size();) {
            const Entry e = entryAt(at);
            if (!e.dead)
                packed.insert(packed.end(), m_bytes.begin() + std::ptrdiff_t(at),
                              m_bytes.begin() + std::ptrdiff_t(e.next));
            at = e.next;
        }
        m_bytes.swap(packed);
        m_deadBytes = 0;
    }
    // Removed markers are not carried over; each live entry is placed by a fresh probe.
    m_slots.assign(slots, Empty);
    m_removedSlots = 0;
    const std::size_t mask = slots - 1;
    for (std::size_t at = 0; at < m_bytes.size();) {
        const Entry e = entryAt(at);
        std::size_t i = hashOf(e.name) & mask;
        while (m_slots[i] != Empty)
            i = (i + 1) & mask;
        m_slots[i] = static_cast<std::uint32_t>(at + 2);
        at = e.next;
    }
}
