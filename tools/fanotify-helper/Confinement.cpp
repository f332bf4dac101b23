#include "tools/fanotify-helper/Confinement.h"

#include "platform/Diagnostics.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/capability.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr cap_value_t Kept = CAP_DAC_READ_SEARCH;

// The user the helper acts for: pkexec names its caller in PKEXEC_UID; run directly, it is the
// real user.
bool callingUser(uid_t& uid, gid_t& gid, std::string& error)
{
    uid = ::getuid();
    if (const char* text = std::getenv("PKEXEC_UID")) {
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(text, &end, 10);
        if (!*text || *end || errno || value >= static_cast<unsigned long>(static_cast<uid_t>(-1))) {
            error = std::string("PKEXEC_UID is not a user id: ") + text;
            return false;
        }
        uid = static_cast<uid_t>(value);
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (!found) {
        error = "the calling user " + std::to_string(uid) + " has no account" + (rc ? ": " + errorText(rc) : "");
        return false;
    }
    gid = found->pw_gid;
    return true;
}

bool dropBounding(std::string& error)
{
    for (cap_value_t c = 0; c <= CAP_LAST_CAP; ++c) {
        if (c != Kept && ::cap_drop_bound(c) != 0 && errno != EINVAL) {
            error = "cannot drop capability " + std::to_string(c) + " from the bounding set: " + errorText(errno);
            return false;
        }
    }
    return true;
}

// Only the kept capability, where the process has it at all, permitted and effective.
bool keepOne(std::string& error)
{
    std::unique_ptr<std::remove_pointer_t<cap_t>, decltype(&::cap_free)> now(::cap_get_proc(), &::cap_free);
    cap_flag_value_t had = CAP_CLEAR;
    if (now)
        ::cap_get_flag(now.get(), Kept, CAP_PERMITTED, &had);
    std::unique_ptr<std::remove_pointer_t<cap_t>, decltype(&::cap_free)> caps(::cap_init(), &::cap_free);
    if (!caps) {
        error = "cannot make a capability set: " + errorText(errno);
        return false;
    }
    if (had == CAP_SET) {
        const cap_value_t list[] = {Kept};
        ::cap_set_flag(caps.get(), CAP_PERMITTED, 1, list, CAP_SET);
        ::cap_set_flag(caps.get(), CAP_EFFECTIVE, 1, list, CAP_SET);
    }
    if (::cap_set_proc(caps.get()) != 0) {
        error = "cannot set the capabilities: " + errorText(errno);
        return false;
    }
    if (::cap_reset_ambient() != 0 && errno != EINVAL) {
        error = "cannot clear the ambient capabilities: " + errorText(errno);
        return false;
    }
    return true;
}

bool becomeCaller(std::string& error)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (!callingUser(uid, gid, error))
        return false;
    if (::geteuid() != 0)
        return true; // started unprivileged: nothing to give up but capabilities
    // Capabilities survive the change of user only with this, and only those then set are kept.
    if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
        error = "cannot become user " + std::to_string(uid) + ": " + errorText(errno);
        return false;
    }
    ::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
    return true;
}

bool deny(scmp_filter_ctx ctx, int syscall, std::string& error, unsigned count = 0, const scmp_arg_cmp* args = nullptr,
          int errorNumber = EPERM)
{
    const int rc = ::seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO(errorNumber), syscall, count, args);
    // A call this system does not know needs no rule.
    if (rc != 0 && rc != -EDOM && rc != -EFAULT) {
        error = "cannot make the system call filter: " + errorText(-rc);
        return false;
    }
    return true;
}

bool denyWithFlag(scmp_filter_ctx ctx, int syscall, unsigned arg, scmp_datum_t flag, std::string& error)
{
    const scmp_arg_cmp cmp = SCMP_CMP(arg, SCMP_CMP_MASKED_EQ, flag, flag);
    return deny(ctx, syscall, error, 1, &cmp);
}

// Everything else stays allowed: the fanotify source's reads and look-ups are many and its own
// business, and a call it needed, refused, would silence the watch rather than harden it.
bool filterCalls(std::string& error)
{
    const scmp_filter_ctx ctx = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) {
        error = "cannot make the system call filter";
        return false;
    }
    std::unique_ptr<void, decltype(&::seccomp_release)> owner(ctx, &::seccomp_release);
    const int never[] = {
        // programs, processes, identities
        SCMP_SYS(execve),
        SCMP_SYS(execveat),
        SCMP_SYS(ptrace),
        SCMP_SYS(process_vm_readv),
        SCMP_SYS(process_vm_writev),
        SCMP_SYS(setuid),
        SCMP_SYS(setgid),
        SCMP_SYS(setreuid),
        SCMP_SYS(setregid),
        SCMP_SYS(setresuid),
        SCMP_SYS(setresgid),
        SCMP_SYS(setgroups),
        SCMP_SYS(setfsuid),
        SCMP_SYS(setfsgid),
        SCMP_SYS(capset),
        SCMP_SYS(unshare),
        SCMP_SYS(setns),
        // files changed
        SCMP_SYS(creat),
        SCMP_SYS(rename),
        SCMP_SYS(renameat),
        SCMP_SYS(renameat2),
        SCMP_SYS(unlink),
        SCMP_SYS(unlinkat),
        SCMP_SYS(mkdir),
        SCMP_SYS(mkdirat),
        SCMP_SYS(rmdir),
        SCMP_SYS(link),
        SCMP_SYS(linkat),
        SCMP_SYS(symlink),
        SCMP_SYS(symlinkat),
        SCMP_SYS(mknod),
        SCMP_SYS(mknodat),
        SCMP_SYS(chmod),
        SCMP_SYS(fchmod),
        SCMP_SYS(fchmodat),
        SCMP_SYS(chown),
        SCMP_SYS(fchown),
        SCMP_SYS(lchown),
        SCMP_SYS(fchownat),
        SCMP_SYS(truncate),
        SCMP_SYS(ftruncate),
        SCMP_SYS(utime),
        SCMP_SYS(utimes),
        SCMP_SYS(utimensat),
        SCMP_SYS(futimesat),
        SCMP_SYS(setxattr),
        SCMP_SYS(lsetxattr),
        SCMP_SYS(fsetxattr),
        SCMP_SYS(removexattr),
        SCMP_SYS(lremovexattr),
        SCMP_SYS(fremovexattr),
        // the network
        SCMP_SYS(socket),
        SCMP_SYS(socketpair),
        SCMP_SYS(connect),
        SCMP_SYS(bind),
        SCMP_SYS(listen),
        SCMP_SYS(accept),
        SCMP_SYS(accept4),
        // the system
        SCMP_SYS(mount),
        SCMP_SYS(umount2),
        SCMP_SYS(pivot_root),
        SCMP_SYS(chroot),
        SCMP_SYS(swapon),
        SCMP_SYS(swapoff),
        SCMP_SYS(reboot),
        SCMP_SYS(kexec_load),
        SCMP_SYS(kexec_file_load),
        SCMP_SYS(init_module),
        SCMP_SYS(finit_module),
        SCMP_SYS(delete_module),
        SCMP_SYS(bpf),
        SCMP_SYS(perf_event_open),
        SCMP_SYS(userfaultfd),
        SCMP_SYS(keyctl),
        SCMP_SYS(add_key),
        SCMP_SYS(request_key),
        SCMP_SYS(fanotify_init),
        SCMP_SYS(io_uring_setup),
        SCMP_SYS(io_uring_enter),
        SCMP_SYS(io_uring_register),
        SCMP_SYS(open_tree),
        SCMP_SYS(move_mount),
        SCMP_SYS(fsopen),
        SCMP_SYS(fsmount),
        SCMP_SYS(fsconfig),
        SCMP_SYS(fspick),
        SCMP_SYS(mount_setattr),
    };
    for (const int call : never) {
        if (!deny(ctx, call, error))
            return false;
    }
    // Their arguments lie in memory, out of a filter's reach. As calls this kernel lacks, the C
    // library falls back to clone and openat, whose flags are looked at below.
    if (!deny(ctx, SCMP_SYS(clone3), error, 0, nullptr, ENOSYS) ||
        !deny(ctx, SCMP_SYS(openat2), error, 0, nullptr, ENOSYS))
        return false;
    // Opening is allowed for reading only; open_by_handle_at takes its flags third.
    for (const scmp_datum_t flag : {scmp_datum_t(O_WRONLY), scmp_datum_t(O_RDWR), scmp_datum_t(O_CREAT),
                                    scmp_datum_t(O_TRUNC), scmp_datum_t(O_APPEND)}) {
        if (!denyWithFlag(ctx, SCMP_SYS(open), 1, flag, error) ||
            !denyWithFlag(ctx, SCMP_SYS(openat), 2, flag, error) ||
            !denyWithFlag(ctx, SCMP_SYS(open_by_handle_at), 2, flag, error))
            return false;
    }
    // A new user namespace would hand it capabilities there; threads stay possible.
    if (!denyWithFlag(ctx, SCMP_SYS(clone), 0, CLONE_NEWUSER, error))
        return false;
    // A signal may be asked whether a process lives (0), never sent.
    const scmp_arg_cmp realSignal = SCMP_CMP(1, SCMP_CMP_NE, 0);
    if (!deny(ctx, SCMP_SYS(kill), error, 1, &realSignal) ||
        !deny(ctx, SCMP_SYS(pidfd_send_signal), error, 1, &realSignal))
        return false;
    // Typing into a terminal it could open for reading.
    for (const scmp_datum_t request : {scmp_datum_t(TIOCSTI), scmp_datum_t(TIOCLINUX)}) {
        const scmp_arg_cmp cmp = SCMP_CMP(1, SCMP_CMP_EQ, request);
        if (!deny(ctx, SCMP_SYS(ioctl), error, 1, &cmp))
            return false;
    }
    const int rc = ::seccomp_load(ctx);
    if (rc != 0) {
        error = "cannot load the system call filter: " + errorText(-rc);
        return false;
    }
    return true;
}

} // namespace

bool confine(std::string& error)
{
    // The bounding set is emptied while CAP_SETPCAP is still held, before the change of user.
    if (::geteuid() == 0 && !dropBounding(error))
        return false;
    if (!becomeCaller(error) || !keepOne(error))
        return false;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        error = "cannot give up new privileges: " + errorText(errno);
        return false;
    }
    // Its capability must not be borrowed through a debugger or a core file.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    return filterCalls(error);
}
