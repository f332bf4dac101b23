#pragma once
// The change event shared by the watcher and every handler of it.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

// Kind of one change. foOverflow reports that changes went unrecorded (the kernel dropped them, or a
// folder could not be watched), so the log is incomplete; foLeftOut that folders beneath the watched
// one are not watched on purpose (the kernel's pseudo file systems: proc, sysfs, cgroup, devpts and
// the like, whose folders stand for processes and devices, not files). Handlers written for the
// first four kinds ignore both.
enum TFileOperation : std::uint8_t {
    foAdded = 0,
    foRemoved = 1,
    foModified = 2,
    foRenamed = 3,
    foOverflow = 4,
    foLeftOut = 5,
    // Programs were asked to be named (namesPrograms) but cannot be: FileName1 says why in the
    // system's words, FileName2 holds the reason's number (ProgramsUnnamed in
    // platform/ChangeRecord.h). Once per start of watching.
    foProgramsUnnamed = 6,
    // Changes inside a folder the user may not look into (programs named through the helper, which
    // acts for the user): FileName1 is the folder's full path, FileName2 how many changes there were
    // left out, in decimal. What changed inside is not named.
    foNotShown = 7,
};

// A short English name of a kind, for diagnostic output and test messages.
constexpr const char* fileOperationName(TFileOperation op)
{
    switch (op) {
    case foAdded:
        return "added";
    case foRemoved:
        return "removed";
    case foModified:
        return "modified";
    case foRenamed:
        return "renamed";
    case foOverflow:
        return "overflow";
    case foLeftOut:
        return "leftout";
    case foProgramsUnnamed:
        return "programsunnamed";
    case foNotShown:
        return "notshown";
    }
    return "unknown";
}

// The change event: kind, full path (old path for a rename; for an overflow the folder whose
// changes went unrecorded: the watched folder, or a subfolder that could not be watched),
// new full path for a rename (empty otherwise). Called on the main thread only.
//
// When watching a tree finds several subfolders that cannot be watched, one foOverflow stands for
// all of them: FileName1 names the first, FileName2 holds how many there are in decimal ("889");
// each is named on stderr. For one folder FileName2 stays empty, as for every other overflow.
// foLeftOut: FileName1 holds the full paths of the folders left out, '\0' between two (no path
// holds that byte, so read as a C string it is the first); FileName2 how many when more than one,
// else empty. Only the topmost are named: nothing below them is looked at.
using TFileDealMethod =
    std::function<void(TFileOperation FileOperation, const std::string& FileName1, const std::string& FileName2)>;

enum TNotifyFilter : std::uint8_t {
    nfFileNameChange = 0,
    nfDirNameChange = 1,
    nfAttributeChange = 2,
    nfSizeChange = 3,
    nfWriteChange = 4,
    nfAccessChange = 5,
    nfCreationDateChange = 6,
    nfSecurityChange = 7,
};

// Set of TNotifyFilter in one byte; bit n stands for the element with ordinal n.
class TNotifyFilters {
public:
    constexpr TNotifyFilters() = default;
    constexpr TNotifyFilters(std::initializer_list<TNotifyFilter> items)
    {
        for (TNotifyFilter f : items)
            m_bits = static_cast<std::uint8_t>(m_bits | (1u << f));
    }
    static constexpr TNotifyFilters fromBits(std::uint8_t bits)
    {
        TNotifyFilters s;
        s.m_bits = bits;
        return s;
    }
    constexpr std::uint8_t bits() const { return m_bits; }
    constexpr bool contains(TNotifyFilter f) const { return (m_bits >> f) & 1u; }
    constexpr bool empty() const { return m_bits == 0; }
    friend constexpr bool operator==(TNotifyFilters, TNotifyFilters) = default;

private:
    std::uint8_t m_bits = 0;
};
