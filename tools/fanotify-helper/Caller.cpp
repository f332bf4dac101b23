/*
 * Reads the two inputs the helper trusts, both through the one strict parser: the window's pid
 * from argv and the user id from PKEXEC_UID. For the user, it then looks up the account and
 * gathers its primary and supplementary groups, reporting each failure through `error`.
 */
#include "tools/fanotify-helper/Caller.h"

#include "platform/Diagnostics.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <grp.h>
#include <pwd.h>

std::optional<unsigned long> strictDecimal(const char* text, unsigned long max)
{
    // Rejects text longer than ten digits and any leading zero, although "0" on its own passes.
    if (!text || !*text || std::strlen(text) > 10 || (text[0] == '0' && text[1]))
        return std::nullopt;
    unsigned long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

std::optional<pid_t> windowFromArguments(int argc, char** argv, std::string& error)
{
    // pid_max is at most 2^22.
    const std::optional<unsigned long> pid = argc == 2 ? strictDecimal(argv[1], 1UL << 22) : std::nullopt;
    // Pids 0 and 1 are refused as well as malformed text.
    if (!pid || *pid < 2) {
        error = "the helper is started with the window's process number as its one argument";
        return std::nullopt;
    }
    return static_cast<pid_t>(*pid);
}

std::optional<Caller> callerFrom(const char* pkexecUid, std::string& error)
{
    if (!pkexecUid) {
        error = "PKEXEC_UID is not set: the helper acts only for the user pkexec names";
        return std::nullopt;
    }
    // (uid_t)-1 stands for "no change" in the calls that set ids.
    const std::optional<unsigned long> uid = strictDecimal(pkexecUid, static_cast<uid_t>(-1) - 1UL);
    if (!uid) {
        error = "PKEXEC_UID is not a user id: \"" + std::string(pkexecUid).substr(0, 32) + "\"";
        return std::nullopt;
    }
    Caller caller;
    caller.uid = static_cast<uid_t>(*uid);
    // If 16384 bytes is too small for the entry's strings, getpwuid_r reports ERANGE, `found`
    // stays null, and the error text carries that code.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(caller.uid, &entry, buffer.data(), buffer.size(), &found);
    if (!found) {
        error = "the calling user " + std::to_string(caller.uid) + " has no account" + (rc ? ": " + errorText(rc) : "");
        return std::nullopt;
    }
    caller.gid = found->pw_gid;
    // When the list is too short, getgrouplist returns -1 and sets count to the size needed. For
    // example, a user in 100 groups sets count to 100, and the second try succeeds.
    int count = 64;
    for (int tries = 0; tries < 4; ++tries) {
        caller.groups.resize(static_cast<std::size_t>(count));
        const int before = count;
        if (::getgrouplist(found->pw_name, caller.gid, caller.groups.data(), &count) >= 0) {
            caller.groups.resize(static_cast<std::size_t>(count));
            return caller;
        }
        // If count did not grow, the size is quadrupled instead, so each of the four tries asks
        // for more room.
        if (count <= before)
            count = before * 4;
    }
    error = "cannot read the groups of user " + std::to_string(caller.uid);
    return std::nullopt;
}
