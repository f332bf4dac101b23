#pragma once
// Who the helper works for, worked out before it reads anything else: the window that started it
// (its parent, named on the command line) and the user it acts for (PKEXEC_UID, as pkexec sets it
// from the user who asked). Both are taken only in their exact form: a number of decimal digits and
// nothing else, in range, and for the user an account that exists.

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

struct Caller {
    uid_t uid = 0;
    gid_t gid = 0;
    // The account's groups, its own among them: the user's rights are checked with them.
    std::vector<gid_t> groups;
};

// A decimal number of at most `max`, without sign, blank or leading zero; nullopt otherwise.
std::optional<unsigned long> strictDecimal(const char* text, unsigned long max);

// The window's pid from the helper's arguments (the one argument after its name).
std::optional<pid_t> windowFromArguments(int argc, char** argv, std::string& error);

// The user named by `pkexecUid` (PKEXEC_UID's value, null when unset). False with `error` saying why.
std::optional<Caller> callerFrom(const char* pkexecUid, std::string& error);
