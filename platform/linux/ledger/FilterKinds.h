#pragma once
// What the documented filter mask asks to be told, decided once for both Linux sources; each turns
// these kinds into its own kernel flags:
//   0x001 file names, 0x002 folder names    entries made, removed and renamed (an entry's own kind
//                                           decides which of the two a name change falls under)
//   0x008 size, 0x010 last write            contents written (one "modified" per kernel event)
//   0x004 attributes, 0x040 creation time,
//   0x100 security                          every change of an entry's status (mode, owner, times,
//                                           extended attributes)
//   0x010 last write, without those three   a change of status only when it set the last-write time
//                                           (a touch): a mode or owner change leaves that time alone
//   0x020 last access                       reads

#include <cstdint>

class FilterKinds {
public:
    constexpr explicit FilterKinds(std::uint32_t mask)
        : m_mask(mask)
    {
    }

    constexpr std::uint32_t mask() const { return m_mask; }
    constexpr bool names(bool isDir) const { return m_mask & (isDir ? FolderNameBit : FileNameBit); }
    constexpr bool anyNames() const { return m_mask & (FileNameBit | FolderNameBit); }
    constexpr bool writes() const { return m_mask & (SizeBit | WriteTimeBit); }
    // Every change of status is told.
    constexpr bool statusChanges() const { return m_mask & (AttributeBit | CreationTimeBit | SecurityBit); }
    // Only a change of status that set the last-write time is told.
    constexpr bool touchesOnly() const { return (m_mask & WriteTimeBit) && !statusChanges(); }
    // The kernel's change-of-status events are needed, for one of the two above.
    constexpr bool readsStatus() const { return statusChanges() || (m_mask & WriteTimeBit); }
    constexpr bool accesses() const { return m_mask & AccessBit; }
    // Nothing the kernel reports would be told.
    constexpr bool none() const { return !anyNames() && !writes() && !readsStatus() && !accesses(); }

private:
    static constexpr std::uint32_t FileNameBit = 0x001;
    static constexpr std::uint32_t FolderNameBit = 0x002;
    static constexpr std::uint32_t AttributeBit = 0x004;
    static constexpr std::uint32_t SizeBit = 0x008;
    static constexpr std::uint32_t WriteTimeBit = 0x010;
    static constexpr std::uint32_t AccessBit = 0x020;
    static constexpr std::uint32_t CreationTimeBit = 0x040;
    static constexpr std::uint32_t SecurityBit = 0x100;

    std::uint32_t m_mask;
};
