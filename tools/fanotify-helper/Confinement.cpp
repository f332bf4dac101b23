/*
 * Takes the helper's privileges down in three steps that run in this order. becomeCaller trims the
 * bounding set, switches to the caller's ids and groups while keeping capabilities, raises
 * CAP_SYS_ADMIN and CAP_SETPCAP, clears ambient capabilities, forbids new privileges and installs
 * the set-up call filter. holdForMarks then raises CAP_DAC_READ_SEARCH too. confineForEvents keeps
 * only CAP_DAC_READ_SEARCH, adds Landlock and installs the events filter. Each step rebuilds the
 * capability sets with holdOnly, which grants only what is already permitted.
 */
#include "tools/fanotify-helper/Confinement.h"

#include "platform/Diagnostics.h"
#include "tools/fanotify-helper/CallFilter.h"
#include "tools/fanotify-helper/Landlock.h"

#include <cerrno>
#include <initializer_list>
#include <memory>

#include <grp.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

using Caps = std::unique_ptr<std::remove_pointer_t<cap_t>, decltype(&::cap_free)>;

// Everything but `kept` leaves the bounding set, so that no later change can bring it back.
bool boundTo(std::initializer_list<cap_value_t> kept, std::string& error)
{
    // A capability number the running kernel does not know makes the drop fail with EINVAL, so
    // that case is skipped rather than treated as an error.
    for (cap_value_t c = 0; c <= CAP_LAST_CAP; ++c) {
        bool keep = false;
        for (const cap_value_t k : kept)
            keep = keep || k == c;
        if (!keep && ::cap_drop_bound(c) != 0 && errno != EINVAL) {
            error = "cannot drop capability " + std::to_string(c) + " from the bounding set: " + errorText(errno);
            return false;
        }
    }
    return true;
}

// Exactly `permitted`, of which `effective` in effect, where the process holds them at all.
bool holdOnly(std::initializer_list<cap_value_t> permitted, std::initializer_list<cap_value_t> effective,
              std::string& error)
{
    // The new set starts empty, so every capability left out of `permitted` is cleared, and so is
    // the whole inheritable set.
    Caps now(::cap_get_proc(), &::cap_free);
    Caps caps(::cap_init(), &::cap_free);
    if (!now || !caps) {
        error = "cannot read the capabilities: " + errorText(errno);
        return false;
    }
    for (const cap_value_t c : permitted) {
        cap_flag_value_t had = CAP_CLEAR;
        ::cap_get_flag(now.get(), c, CAP_PERMITTED, &had);
        // A capability that is not permitted is skipped, because asking cap_set_proc to raise it
        // would fail. Started unprivileged, the set stays empty and all is cleared.
        if (had != CAP_SET)
            continue;
        ::cap_set_flag(caps.get(), CAP_PERMITTED, 1, &c, CAP_SET);
        for (const cap_value_t e : effective) {
            if (e == c)
                ::cap_set_flag(caps.get(), CAP_EFFECTIVE, 1, &c, CAP_SET);
        }
    }
    if (::cap_set_proc(caps.get()) != 0) {
        error = "cannot set the capabilities: " + errorText(errno);
        return false;
    }
    return true;
}

bool inEffect(cap_value_t c)
{
    Caps now(::cap_get_proc(), &::cap_free);
    cap_flag_value_t value = CAP_CLEAR;
    return now && ::cap_get_flag(now.get(), c, CAP_EFFECTIVE, &value) == 0 && value == CAP_SET;
}

} // namespace

bool becomeCaller(const Caller& caller, std::string& error)
{
    // The bounding set is trimmed first, while CAP_SETPCAP is still in effect as root. Groups and
    // gid change before the uid, because CAP_SETGID is lost once the uid is no longer 0.
    if (::geteuid() == 0) {
        if (!boundTo({CAP_SYS_ADMIN, CAP_SETPCAP, CAP_DAC_READ_SEARCH}, error))
            return false;
        // Capabilities survive the change of user only with this, and only those then set are kept.
        if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || ::setgroups(caller.groups.size(), caller.groups.data()) != 0 ||
            ::setresgid(caller.gid, caller.gid, caller.gid) != 0 ||
            ::setresuid(caller.uid, caller.uid, caller.uid) != 0) {
            error = "cannot become user " + std::to_string(caller.uid) + ": " + errorText(errno);
            return false;
        }
        ::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
    } else if (::getuid() != caller.uid) {
        // Not started through pkexec: it acts for nobody but the user who ran it.
        error = "the helper runs as user " + std::to_string(::getuid()) + ", not as the calling user " +
            std::to_string(caller.uid);
        return false;
    }
    // After setresuid the effective set is empty even with KEEPCAPS, so this raises the two
    // capabilities again from the permitted set.
    if (!holdOnly({CAP_SYS_ADMIN, CAP_SETPCAP, CAP_DAC_READ_SEARCH}, {CAP_SYS_ADMIN, CAP_SETPCAP}, error))
        return false;
    // EINVAL means this kernel has no ambient capabilities, so there is nothing to clear.
    if (::cap_reset_ambient() != 0 && errno != EINVAL) {
        error = "cannot clear the ambient capabilities: " + errorText(errno);
        return false;
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        error = "cannot give up new privileges: " + errorText(errno);
        return false;
    }
    // Its capabilities must not be borrowed through a debugger or a core file.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // The filter is installed last, so the prctl and capability calls above are not limited by it.
    return allowOnly(CallList::SetUp, error);
}

bool holdForMarks(std::string& error)
{
    return holdOnly({CAP_SYS_ADMIN, CAP_SETPCAP, CAP_DAC_READ_SEARCH},
                    {CAP_SYS_ADMIN, CAP_SETPCAP, CAP_DAC_READ_SEARCH}, error);
}

bool confineForEvents(int watchedFd, std::string& error, std::string& notice)
{
    // Started without privilege, there is nothing to bound and no right to.
    if (inEffect(CAP_SETPCAP) && !boundTo({CAP_DAC_READ_SEARCH}, error))
        return false;
    if (!holdOnly({CAP_DAC_READ_SEARCH}, {CAP_DAC_READ_SEARCH}, error))
        return false;
    std::string detail;
    // Landlock needs no privilege here, because no new privileges was already set in becomeCaller.
    switch (restrictFiles(watchedFd, detail)) {
    case LandlockResult::Applied:
        break;
    case LandlockResult::Unavailable:
        notice = detail + ": what the helper may read is bounded by its capability and system call filter only";
        break;
    case LandlockResult::Failed:
        error = "cannot restrict the helper's files: " + detail;
        return false;
    }
    return allowOnly(CallList::Events, error);
}
