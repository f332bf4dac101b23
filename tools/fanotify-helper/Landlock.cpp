#include "tools/fanotify-helper/Landlock.h"

#include "platform/Diagnostics.h"
#include "platform/linux/OwnedFd.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The ruleset's attributes as the kernel reads them: the size passed says which fields are there
// (16 bytes from ABI 4, 24 from ABI 6), so a newer kernel is used fully whatever the headers know.
struct RulesetAttr {
    std::uint64_t handledFs;
    std::uint64_t handledNet;
    std::uint64_t scoped;
};

// The access rights of each ABI version, as the kernel numbers them.
constexpr std::uint64_t FsAbi1 = (1ULL << 13) - 1; // execute ... make symbolic link
constexpr std::uint64_t FsRefer = 1ULL << 13;      // ABI 2
constexpr std::uint64_t FsTruncate = 1ULL << 14;   // ABI 3
constexpr std::uint64_t FsIoctlDev = 1ULL << 15;   // ABI 5
constexpr std::uint64_t NetBindConnectTcp = 3;     // ABI 4
constexpr std::uint64_t ScopeSocketSignal = 3;     // ABI 6: abstract sockets and signals
constexpr std::uint64_t ReadFile = 1ULL << 2;
constexpr std::uint64_t ReadDir = 1ULL << 3;

bool addBeneath(int ruleset, int folder, std::uint64_t access, std::string& detail)
{
    landlock_path_beneath_attr rule{};
    rule.allowed_access = access;
    rule.parent_fd = folder;
    if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
        detail = "landlock_add_rule: " + errorText(errno);
        return false;
    }
    return true;
}

} // namespace

LandlockResult restrictFiles(int watchedFd, std::string& detail)
{
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) {
        detail = errno == EOPNOTSUPP ? "Landlock is turned off in this kernel" : "this kernel has no Landlock";
        return LandlockResult::Unavailable;
    }
    RulesetAttr attr{FsAbi1, 0, 0};
    std::size_t size = sizeof(std::uint64_t);
    if (abi >= 2)
        attr.handledFs |= FsRefer;
    if (abi >= 3)
        attr.handledFs |= FsTruncate;
    if (abi >= 5)
        attr.handledFs |= FsIoctlDev;
    if (abi >= 4) {
        attr.handledNet = NetBindConnectTcp;
        size = 2 * sizeof(std::uint64_t);
    }
    if (abi >= 6) {
        attr.scoped = ScopeSocketSignal;
        size = sizeof attr;
    }
    OwnedFd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0)));
    if (ruleset.get() < 0) {
        detail = "landlock_create_ruleset: " + errorText(errno);
        return LandlockResult::Failed;
    }
    OwnedFd proc(::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (proc.get() < 0) {
        detail = "cannot open /proc: " + errorText(errno);
        return LandlockResult::Failed;
    }
    if (!addBeneath(ruleset.get(), watchedFd, ReadDir, detail) ||
        !addBeneath(ruleset.get(), proc.get(), ReadFile, detail))
        return LandlockResult::Failed;
    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) {
        detail = "landlock_restrict_self: " + errorText(errno);
        return LandlockResult::Failed;
    }
    return LandlockResult::Applied;
}
