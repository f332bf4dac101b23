// Which source watches a folder: inotify, or fanotify when the programs behind changes are to be
// named (in this process when it runs as root, else through the privileged helper).
#include "platform/ChangeSource.h"
#include "platform/linux/fanotify/FanotifySource.h"
#include "platform/linux/helper/ProgramSource.h"
#include "platform/linux/inotify/InotifySource.h"

#include <unistd.h>

std::unique_ptr<ChangeSource> createChangeSource(std::string root, bool subTree, std::uint32_t mask,
                                                 std::uint64_t generation, std::vector<ChangeRecord>& out,
                                                 bool namePrograms)
{
    if (namePrograms) {
        // A process that runs as root holds what fanotify needs already: no helper stands between.
        if (geteuid() != 0)
            return createProgramSource(std::move(root), subTree, mask, generation, out);
        FanotifyStart start = createFanotifySource(root, subTree, mask, generation, out);
        if (start.source)
            return std::move(start.source);
        tellProgramsUnnamed(start.reason, start.detail, generation, out);
    }
    return std::make_unique<InotifySource>(std::move(root), subTree, mask, generation, out);
}
