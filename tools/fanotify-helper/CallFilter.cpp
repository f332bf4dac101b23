#include "tools/fanotify-helper/CallFilter.h"

#include "platform/Diagnostics.h"

#include <cerrno>
#include <initializer_list>
#include <memory>

#include <fcntl.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

class Filter {
public:
    Filter()
        : m_ctx(::seccomp_init(SCMP_ACT_ERRNO(EPERM)), &::seccomp_release)
    {
    }
    bool ok() const { return m_ctx && m_error.empty(); }
    const std::string& error() const { return m_error; }

    void allow(int call, std::initializer_list<scmp_arg_cmp> args = {})
    {
        if (!m_ctx || !m_error.empty())
            return;
        const int rc = ::seccomp_rule_add_array(m_ctx.get(), SCMP_ACT_ALLOW, call, static_cast<unsigned>(args.size()),
                                                args.size() ? args.begin() : nullptr);
        // A call this system does not have needs no rule.
        if (rc != 0 && rc != -EDOM && rc != -EFAULT)
            m_error = "cannot make the system call filter: " + errorText(-rc);
    }
    // The call with argument `arg` equal to each of `values` in turn.
    void allowEach(int call, unsigned arg, std::initializer_list<scmp_datum_t> values)
    {
        for (const scmp_datum_t v : values)
            allow(call, {SCMP_CMP(arg, SCMP_CMP_EQ, v)});
    }

    bool load()
    {
        if (!ok())
            return false;
        const int rc = ::seccomp_load(m_ctx.get());
        if (rc != 0)
            m_error = "cannot load the system call filter: " + errorText(-rc);
        return rc == 0;
    }

private:
    std::unique_ptr<void, decltype(&::seccomp_release)> m_ctx;
    std::string m_error;
};

// Flags that would write, make, truncate or append; O_TMPFILE's own bit makes a file.
constexpr scmp_datum_t Writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);

void allowEvents(Filter& f)
{
    // Its input, its output and stderr, the fanotify group, and the folders and files it opens.
    for (const int call :
         {SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(close), SCMP_SYS(lseek), SCMP_SYS(getdents64), SCMP_SYS(poll),
          SCMP_SYS(ppoll), SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(fstatfs),
          SCMP_SYS(readlink), SCMP_SYS(readlinkat), SCMP_SYS(name_to_handle_at), SCMP_SYS(faccessat2)})
        f.allow(call);
    // Read-only opens; Landlock says where, and a file is read nowhere but in /proc.
    f.allow(SCMP_SYS(openat), {SCMP_CMP(2, SCMP_CMP_MASKED_EQ, Writing, 0)});
    // By handle: folders (listed) and O_PATH anchors only, never a file's contents.
    f.allow(SCMP_SYS(open_by_handle_at), {SCMP_CMP(2, SCMP_CMP_MASKED_EQ, Writing | O_DIRECTORY, O_DIRECTORY)});
    f.allow(SCMP_SYS(open_by_handle_at), {SCMP_CMP(2, SCMP_CMP_MASKED_EQ, Writing | O_PATH, O_PATH)});
    f.allowEach(SCMP_SYS(fcntl), 1, {F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_DUPFD_CLOEXEC});
    // How much the fanotify group holds; no other request (a terminal's TIOCSTI among them).
    f.allowEach(SCMP_SYS(ioctl), 1, {FIONREAD});
    // Memory, never executable.
    for (const int call : {SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise)})
        f.allow(call);
    f.allow(SCMP_SYS(mmap), {SCMP_CMP(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)});
    f.allow(SCMP_SYS(mprotect), {SCMP_CMP(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)});
    // Whether a pidfd's process is still the one: the null signal, never a real one.
    f.allow(SCMP_SYS(pidfd_send_signal), {SCMP_CMP(1, SCMP_CMP_EQ, 0)});
    // A pidfd of its own on the parent of the process behind a change, held while the parent's name
    // is read; without flags, as neither a thread's pidfd nor a non-blocking one is needed.
    f.allow(SCMP_SYS(pidfd_open), {SCMP_CMP(1, SCMP_CMP_EQ, 0)});
    // A signal to itself (abort), to no other process.
    f.allow(SCMP_SYS(tgkill), {SCMP_CMP(0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid()))});
    for (const int call : {SCMP_SYS(getpid), SCMP_SYS(getppid), SCMP_SYS(gettid), SCMP_SYS(clock_gettime),
                           SCMP_SYS(gettimeofday), SCMP_SYS(futex), SCMP_SYS(getrandom), SCMP_SYS(rt_sigprocmask),
                           SCMP_SYS(rt_sigreturn), SCMP_SYS(restart_syscall), SCMP_SYS(exit), SCMP_SYS(exit_group)})
        f.allow(call);
}

void allowSetUp(Filter& f)
{
    allowEvents(f);
    // The request and the folder that comes with it.
    f.allow(SCMP_SYS(recvmsg));
    f.allow(SCMP_SYS(fanotify_init));
    f.allow(SCMP_SYS(fanotify_mark));
    // Giving up capabilities, Landlock, and the second filter.
    f.allow(SCMP_SYS(capget));
    f.allow(SCMP_SYS(capset));
    f.allowEach(
        SCMP_SYS(prctl), 0,
        {PR_SET_PDEATHSIG, PR_CAPBSET_DROP, PR_CAPBSET_READ, PR_SET_NO_NEW_PRIVS, PR_GET_SECUREBITS, PR_CAP_AMBIENT});
    f.allow(SCMP_SYS(landlock_create_ruleset));
    f.allow(SCMP_SYS(landlock_add_rule));
    f.allow(SCMP_SYS(landlock_restrict_self));
    f.allow(SCMP_SYS(seccomp));
}

} // namespace

bool allowOnly(CallList list, std::string& error)
{
    Filter f;
    if (list == CallList::SetUp)
        allowSetUp(f);
    else
        allowEvents(f);
    if (!f.load()) {
        error = f.error().empty() ? std::string("cannot make the system call filter") : f.error();
        return false;
    }
    return true;
}
