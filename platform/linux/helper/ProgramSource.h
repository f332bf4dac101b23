#pragma once
// The window's side of watching with the programs named: a change source that starts the privileged
// helper (through pkexec unless the window already runs as root), hands it the folder and options,
// and reads its records. Where the helper cannot be had, it watches with inotify and reports once,
// as caProgramsUnnamed, why the programs are not named.

#include "platform/ChangeSource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Says once, on stderr and as a caProgramsUnnamed record, why the programs are not named.
void tellProgramsUnnamed(ProgramsUnnamed reason, const std::string& detail, std::uint64_t generation,
                         std::vector<ChangeRecord>& out);

std::unique_ptr<ChangeSource> createProgramSource(std::string root, bool subTree, std::uint32_t mask,
                                                  std::uint64_t generation, std::vector<ChangeRecord>& out);

// Tests start the helper through a stand-in launcher (or none: launcher empty) and a helper of their
// choosing; an empty helper restores the normal choice.
void setHelperLaunchForTests(std::string launcher, std::string helper);
