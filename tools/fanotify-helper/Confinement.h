#pragma once
// How the helper gives up what it holds, in two steps.
//
// becomeCaller, before it reads a byte of its input: it is the calling user from then on (ids and
// groups), holding CAP_SYS_ADMIN (for fanotify_init and the marks), CAP_SETPCAP (to give up the
// rest later) and CAP_DAC_READ_SEARCH (permitted, not in effect), nothing else and no way to more (no
// new privileges, a bounding set of those three, not dumpable), under the set-up's system call
// filter. What it opens then, it opens with that user's rights.
//
// confineForEvents, once the marks are made: CAP_DAC_READ_SEARCH alone, in effect (the events name
// folders by handle, which only it may open), Landlock where the kernel has it (reading folders
// beneath the watched one and the process information that names a program, nothing else), and the
// events' system call filter.

#include "tools/fanotify-helper/Caller.h"

#include <string>

// False with `error` saying why; the helper must not go on then.
bool becomeCaller(const Caller& caller, std::string& error);

// For the marks only, once the request has been checked: CAP_DAC_READ_SEARCH in effect too, so that
// a file system mounted beneath a folder the caller may not search is marked all the same (what
// happens there is then summed up, not silently missing).
bool holdForMarks(std::string& error);

// watchedFd: the watched folder, open. `notice` says what could not be had but is no reason to stop
// (Landlock missing).
bool confineForEvents(int watchedFd, std::string& error, std::string& notice);
