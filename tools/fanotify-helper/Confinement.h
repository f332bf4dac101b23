#pragma once
// What the helper keeps once its fanotify group and marks are made: the calling user's identity
// (PKEXEC_UID under pkexec, else the real user), CAP_DAC_READ_SEARCH alone (open_by_handle_at opens
// the folders the events name by their handles), no way to gain more (no new privileges, an empty
// bounding set besides that one capability), not dumpable, and a seccomp filter against what it must
// never do whatever an attacker made of it: run a program, write or change a file, change its
// identity, reach the network, mount, load a module, trace a process or type into a terminal.

#include <string>

// False with `error` saying why; the helper must not go on then.
bool confine(std::string& error);
