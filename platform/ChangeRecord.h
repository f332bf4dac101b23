#pragma once
// One translated change as it travels from the worker to the main thread's walk.

#include <cstdint>
#include <string>

enum ChangeAction : std::uint8_t {
    caAdded = 1,
    caRemoved = 2,
    caModified = 3,
    caOldName = 4, // always directly followed by its caNewName record
    caNewName = 5,
    caOverflow = 6, // changes were lost; name is the folder concerned, empty for the watched one
    // Folders beneath the watched one left unwatched on purpose (pseudo file systems such as proc or
    // sysfs): name holds them, '\0' between two (no name holds that byte), count how many.
    caLeftOut = 7,
    // Changes are being reported, but without the programs behind them although that was asked
    // for: count holds a ProgramsUnnamed reason, name the system's own words for stderr.
    caProgramsUnnamed = 8,
    // Changes inside a folder the user the source reports to may not look into: name is the
    // topmost such folder (its own name is one the user can see), count how many changes were left
    // out there since the last such record. Nothing of what changed inside is named.
    caNotShown = 9,
};

// Why a source asked to name the program behind each change cannot (caProgramsUnnamed's count).
enum class ProgramsUnnamed : std::uint32_t {
    Refused = 1,     // the administrator's authorisation was refused or dismissed
    NoHelper = 2,    // pkexec or the privileged helper is not installed
    Unsupported = 3, // the kernel or the container offers no fanotify filesystem marks
    FileSystem = 4,  // the watched folder's file system cannot report file handles
    Failed = 5,      // the helper ended or could not be started
};

// The process behind a change, where the source can tell (the fanotify source).
struct ChangeProgram {
    // 0: not known (the source cannot tell, or the kernel did not say).
    std::int32_t pid = 0;
    // Its name (the kernel's comm), empty unless it was read while the process surely was the one
    // that made the change: a process that had ended, or whose pid was taken again, has none.
    std::string name;
    // Its executable, where that could be read as surely as the name; else empty.
    std::string path;
    // Its parent, read at the same moment and as surely as the name: 0 and empty when not known.
    std::int32_t parentPid = 0;
    std::string parentName;
};

struct ChangeRecord {
    ChangeAction action;
    // The folder configuration the record belongs to; the walk drops records of an older one.
    std::uint64_t generation;
    // Path relative to the watched folder, as the kernel's bytes ("sub/name").
    std::string name;
    // How many folders a caOverflow or caLeftOut stands for; 0 for the one named (the usual case).
    // A caOverflow with a count names the first of several folders that could not be watched.
    std::uint32_t count = 0;
    ChangeProgram program = {};
};
