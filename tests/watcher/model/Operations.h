#pragma once
// The operations of the model-based watcher test, their text form and their effect on a real
// folder through plain POSIX calls.
//
// Text form: operations separated by ';', paths relative to the watched folder:
//   mkdir P | touch P (a new file) | write P (appended to a file) | rm P (a file or link) | rmdir P
//   | rmtree P | mv A B | mvout P (to a folder beside the watched one) | mvin P (a folder holding
//   in-f and in-s/in-g, brought in from beside) | xchg A B (renameat2 RENAME_EXCHANGE)
//   | ln P (a symbolic link to a folder outside) | lnover P (such a link made outside and put in P's
//   place: renamed over a file, exchanged with a folder) | lock P (folder mode 000) | unlock P (755)
//   | freeze | thaw (the watcher's process stopped and continued) | settle (waits until the
//   watcher has reported everything so far) | (start) (the watcher starts here; without it, before
//   the first operation)

#include <string>
#include <vector>

namespace model {

enum class Verb {
    Start,
    Freeze,
    Thaw,
    Settle,
    MakeFolder,
    Touch,
    Write,
    Remove,
    RemoveFolder,
    RemoveTree,
    Rename,
    MoveOut,
    MoveIn,
    Exchange,
    Link,
    LinkOver,
    Lock,
    Unlock,
};

struct Operation {
    Verb verb;
    std::string a;
    std::string b;
};

std::string toText(const Operation& op);
// The verb named so in the text form ("mvin"); false for no such name.
bool verbNamed(const std::string& name, Verb& out);
std::string toText(const std::vector<Operation>& ops);
// False, with the offending part in error, for text that is no list of operations.
bool parseOperations(const std::string& text, std::vector<Operation>& out, std::string* error = nullptr);
// The operation needs a folder the watching user cannot read to mean anything (lock, unlock).
bool needsOtherUser(const Operation& op);

// A scratch folder holding the watched folder "w" and its sibling "out" (what moves in comes from
// there, what moves out goes there, links point into it).
class Sandbox {
public:
    explicit Sandbox(std::string base);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    bool valid() const { return m_valid; }
    const std::string& watched() const { return m_watched; }

    // Applies one operation to the disk; false (and nothing recorded) when the system refused it.
    // Start, freeze, thaw and settle concern the watcher, not the disk, and always succeed here.
    bool apply(const Operation& op);
    // Applies the operations up to the first Start (the tree before watching begins), recording in
    // `applied` those the system took; the index after that Start (0 when there is none).
    std::size_t applyUntilStart(const std::vector<Operation>& ops, std::vector<Operation>& applied);

private:
    std::string inside(const std::string& rel) const { return m_watched + "/" + rel; }
    std::string outsideName(const char* stem);

    std::string m_base;
    std::string m_watched;
    std::string m_outside;
    int m_serial = 0;
    bool m_valid = false;
};

// Removes a tree without following links, whatever its folders' modes.
bool removeAll(const std::string& path);

} // namespace model
