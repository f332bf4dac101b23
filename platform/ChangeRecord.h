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
};
