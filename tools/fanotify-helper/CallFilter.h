#pragma once
// The helper's system call filters: allow-lists, everything else refused with EPERM. The set-up's
// list is the events' list and what setting up needs besides (the marks, giving up capabilities,
// Landlock, the second filter); filters stack, so once the second is loaded the first no longer
// widens anything.
//
// Derived from what the helper calls (strace -f of the suites that run it as a process, every call
// after the filters were loaded): reads and writes of its descriptors; folders opened for listing
// and by handle (read-only, as folders or O_PATH); files opened read-only (the process names;
// Landlock says where); the status and handles of what it holds; memory without new executable
// pages; a signal only to itself, a pidfd on a process's parent and the null signal to test a
// pidfd; and the call that ends it.

#include <string>

enum class CallList { SetUp, Events };

bool allowOnly(CallList list, std::string& error);
