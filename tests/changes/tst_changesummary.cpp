// What a run of kept changes left behind: the net effect per path, renames folded into chains, and
// the folder tree with its counts.

#include "changes/ChangeDigest.h"
#include "changes/ChangeSummary.h"

#include <QTest>

#include <string>

namespace {

// Appends one record and returns its index. The timestamp is the store's size before the add, so
// record n gets time n and times rise with insertion order. The watcher is fixed at 1. A null
// program leaves the record without one, and the tree test expects such a record to be counted
// under ChangeStore::NoProgram.
ChangeStore::Index add(ChangeStore& store, RecordKind kind, std::string_view name1, std::string_view name2 = {},
                       const ChangeProgram* program = nullptr)
{
    return store.add({.utcMSecs = qint64(store.size()),
                      .kind = kind,
                      .watcher = 1,
                      .name1 = name1,
                      .name2 = name2,
                      .program = program});
}

// One change per line: "+ name" added, "- name" removed, "~ name" modified, "> old new" renamed,
// "! folder" a notice of lost changes.
void addScript(ChangeStore& store, const QStringList& script)
{
    // Each line is split on single spaces, so names in a script cannot contain spaces. Every line
    // must carry at least a marker and a first name, because words.at(1) is read unconditionally.
    for (const QString& line : script) {
        const QStringList words = line.split(u' ');
        const std::string name1 = words.at(1).toStdString();
        // The second name is only present for renames and notices; otherwise it stays empty.
        const std::string name2 = words.size() > 2 ? words.at(2).toStdString() : std::string();
        // Overflow is the default, so any marker outside the four cases below, such as "!",
        // becomes a notice of lost changes.
        RecordKind kind = RecordKind::Overflow;
        switch (line.at(0).toLatin1()) {
        case '+':
            kind = RecordKind::Added;
            break;
        case '-':
            kind = RecordKind::Removed;
            break;
        case '~':
            kind = RecordKind::Modified;
            break;
        case '>':
            kind = RecordKind::Renamed;
            break;
        }
        add(store, kind, name1, name2);
    }
}

// Returns the indices 0 to size-1, which selects every record in insertion order. netEffects,
// historyOf and folderTree take this list as their records argument.
std::vector<ChangeStore::Index> allOf(const ChangeStore& store)
{
    std::vector<ChangeStore::Index> all(store.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = ChangeStore::Index(i);
    return all;
}

// Gives the word each expected string starts with. The final empty return is reached only for a
// value the switch does not list.
QString effectWord(NetEffect effect)
{
    switch (effect) {
    case NetEffect::Added:
        return QStringLiteral("added");
    case NetEffect::AddedRemoved:
        return QStringLiteral("added-removed");
    case NetEffect::Modified:
        return QStringLiteral("modified");
    case NetEffect::Removed:
        return QStringLiteral("removed");
    case NetEffect::Renamed:
        return QStringLiteral("renamed");
    }
    return QString();
}

// A linear search on the full path, which in this tree ends with a slash (for example
// "/home/u/w/"). It returns null when no node matches, so callers check the result with QVERIFY
// before using it.
const FolderNode* nodeAt(const FolderTree& tree, const std::string& path)
{
    for (const FolderNode& node : tree.nodes) {
        if (node.path == path)
            return &node;
    }
    return nullptr;
}

// The arguments are added, removed, modified, renamed, in the member order that the aggregate
// initialisation of KindCounts fills.
KindCounts counts(std::uint32_t added, std::uint32_t removed, std::uint32_t modified, std::uint32_t renamed)
{
    return KindCounts{added, removed, modified, renamed};
}

} // namespace

class TestChangeSummary : public QObject {
    Q_OBJECT
private slots:
    void netEffectPerPath_data();
    void netEffectPerPath();
    void treeCountsPerFolderAndProgram();
    void digestSaysWhereThingsWent_data();
    void digestSaysWhereThingsWent();
};

void TestChangeSummary::netEffectPerPath_data()
{
    // Each effect as "kind [from ->] path [its records]", in the order of the paths' first changes.
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("added") << QStringList{"+ /w/a", "~ /w/a"} << QStringList{"added /w/a [0 1]"};
    QTest::newRow("modified") << QStringList{"~ /w/a", "~ /w/a"} << QStringList{"modified /w/a [0 1]"};
    QTest::newRow("removed") << QStringList{"~ /w/a", "- /w/a"} << QStringList{"removed /w/a [0 1]"};
    QTest::newRow("added then removed") << QStringList{"+ /w/a", "- /w/a"} << QStringList{"added-removed /w/a [0 1]"};
    // The path existed before record 0 and exists after record 1, so removing and recreating it
    // nets to a modification. Compare this with the next row, where the path did not exist before
    // and the net effect is added.
    QTest::newRow("removed and made again") << QStringList{"- /w/a", "+ /w/a"} << QStringList{"modified /w/a [0 1]"};
    QTest::newRow("added, removed, made again")
        << QStringList{"+ /w/a", "- /w/a", "+ /w/a"} << QStringList{"added /w/a [0 1 2]"};
    // The chain is folded across an intervening modification: a to b, modify b, b to d/c gives one
    // effect from the first old name to the last new name, and all three records are in its
    // history.
    QTest::newRow("chain folded") << QStringList{"> /w/a /w/b", "~ /w/b", "> /w/b /w/d/c"}
                                  << QStringList{"renamed /w/a -> /w/d/c [0 1 2]"};
    // A rename of a path created in the same run is not reported as a rename; it is an addition
    // under the final name.
    QTest::newRow("added, then renamed") << QStringList{"+ /w/a", "> /w/a /w/b"} << QStringList{"added /w/b [0 1]"};
    // A removal after a rename is reported under the name the path had before the run.
    QTest::newRow("renamed, then removed: the name it had before")
        << QStringList{"> /w/a /w/b", "- /w/b"} << QStringList{"removed /w/a [0 1]"};
    QTest::newRow("added, renamed, removed")
        << QStringList{"+ /w/a", "> /w/a /w/b", "- /w/b"} << QStringList{"added-removed /w/b [0 1 2]"};
    // The path ends at its starting name, so the two renames net to a modification, not a rename.
    QTest::newRow("renamed back") << QStringList{"> /w/a /w/b", "> /w/b /w/a"} << QStringList{"modified /w/a [0 1]"};
    // The former /w/b is reported removed, and the rename gets its own effect. Record 1 is in both
    // histories, so histories can share records.
    QTest::newRow("renamed onto an existing name") << QStringList{"~ /w/b", "> /w/a /w/b", "~ /w/b"}
                                                   << QStringList{"removed /w/b [0 1]", "renamed /w/a -> /w/b [1 2]"};
    QTest::newRow("renamed onto a name already removed")
        << QStringList{"- /w/b", "> /w/a /w/b"} << QStringList{"removed /w/b [0]", "renamed /w/a -> /w/b [1]"};
    // Once /w/a is renamed away, a new /w/a is a separate addition and not part of the rename's
    // chain.
    QTest::newRow("a name given up is free again")
        << QStringList{"> /w/a /w/b", "+ /w/a"} << QStringList{"renamed /w/a -> /w/b [0]", "added /w/a [1]"};
    // A three-way swap. The chain for /w/a runs through /w/t (records 0 and 2), while /w/b's
    // single rename stands alone.
    QTest::newRow("exchanged through a third name")
        << QStringList{"> /w/a /w/t", "> /w/b /w/a", "> /w/t /w/b"}
        << QStringList{"renamed /w/a -> /w/b [0 2]", "renamed /w/b -> /w/a [1]"};
    // Renaming a folder does not carry its entries along, so /w/d/f and /w/e/f are reported as
    // different paths.
    QTest::newRow("a renamed folder's entries are other paths")
        << QStringList{"+ /w/d/f", "> /w/d /w/e", "~ /w/e/f"}
        << QStringList{"added /w/d/f [0]", "renamed /w/d -> /w/e [1]", "modified /w/e/f [2]"};
    // The overflow record at index 1 belongs to no history, so the indices skip it.
    QTest::newRow("notices are no change")
        << QStringList{"+ /w/a", "! /w", "- /w/a"} << QStringList{"added-removed /w/a [0 2]"};
}

// Renders each effect in the textual form the data rows use. The order of netEffects' result must
// match the order of the expected list.
void TestChangeSummary::netEffectPerPath()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, expected);
    ChangeStore store;
    addScript(store, script);
    const std::vector<ChangeStore::Index> records = allOf(store);
    QStringList got;
    for (const PathEffect& effect : netEffects(store, records)) {
        QString text = effectWord(effect.effect) + u' ';
        if (effect.effect == NetEffect::Renamed)
            text += QString::fromStdString(fromOf(store, effect)) + QStringLiteral(" -> ");
        text += QString::fromStdString(pathOf(store, effect)) + QStringLiteral(" [");
        const std::vector<ChangeStore::Index> history = historyOf(store, records, effect);
        // A path effect's count must equal the number of records historyOf returns for it.
        QCOMPARE(std::size_t(effect.count), history.size());
        for (const ChangeStore::Index i : history)
            text += QString::number(i) + (i == history.back() ? QStringLiteral("]") : QStringLiteral(" "));
        got << text;
    }
    QCOMPARE(got, expected);
}

void TestChangeSummary::treeCountsPerFolderAndProgram()
{
    ChangeStore store;
    // Two programs that differ in their first two fields. The records below keep pointers to these
    // locals.
    const ChangeProgram cp{10, "cp", "/usr/bin/cp", 1, "init"};
    const ChangeProgram vim{20, "vim", "/usr/bin/vim", 1, "init"};
    add(store, RecordKind::Added, "/home/u/w/a/1", {}, &cp);
    add(store, RecordKind::Added, "/home/u/w/a/2", {}, &cp);
    add(store, RecordKind::Modified, "/home/u/w/a/b/3", {}, &vim);
    add(store, RecordKind::Removed, "/home/u/w/c/4");
    // A rename counts where the new name is; its old folder gets nothing.
    add(store, RecordKind::Renamed, "/home/u/w/x/5", "/home/u/w/a/b/6", &cp);
    // This overflow names /home/u/w/y/, yet no node for it appears in the path list below, and the
    // root totals leave it out.
    add(store, RecordKind::Overflow, "/home/u/w/y/", "1");
    // programId(i) gives the id the store assigned to record i's program; records 0 and 2 carry cp
    // and vim.
    const std::uint32_t cpId = store.programId(0);
    const std::uint32_t vimId = store.programId(2);

    const FolderTree tree = folderTree(store, allOf(store));
    QCOMPARE(tree.roots, std::vector<int>{0});
    const FolderNode& root = tree.nodes.at(0);
    QCOMPARE(root.name, std::string("/"));
    QCOMPARE(root.path, std::string("/"));
    QCOMPARE(root.parent, -1);
    QCOMPARE(root.own, counts(0, 0, 0, 0));
    // The totals are two additions, one removal, one modification and one rename across the whole
    // tree. The root's own counts are zero because no change lies directly in "/".
    QCOMPARE(root.total, counts(2, 1, 1, 1));
    using ProgramCounts = std::vector<std::pair<std::uint32_t, KindCounts>>;
    // The removal was added without a program, so it is counted under NoProgram. cp holds both
    // additions and the rename, and vim holds the modification.
    QCOMPARE(root.programs,
             (ProgramCounts{{ChangeStore::NoProgram, counts(0, 1, 0, 0)},
                            {cpId, counts(2, 0, 0, 1)},
                            {vimId, counts(0, 0, 1, 0)}}));

    // The chain from the root down to the watched folder, then only folders that hold changes.
    QStringList paths;
    // Each non-root node's path is its parent's path plus its name and a slash, so a name has no
    // slash and every path ends in one.
    for (const FolderNode& node : tree.nodes) {
        paths << QString::fromStdString(node.path);
        if (node.parent >= 0) {
            const FolderNode& parent = tree.nodes.at(std::size_t(node.parent));
            QVERIFY(node.path.starts_with(parent.path));
            QCOMPARE(node.path, parent.path + node.name + "/");
        }
    }
    // /home/u/w/x/ is absent because the rename counts only at its new name. /home/u/w/a/b/
    // follows c/, so the nodes are listed level by level.
    QCOMPARE(paths,
             (QStringList{"/", "/home/", "/home/u/", "/home/u/w/", "/home/u/w/a/", "/home/u/w/c/", "/home/u/w/a/b/"}));

    const FolderNode* w = nodeAt(tree, "/home/u/w/");
    QVERIFY(w);
    // w has two children, a and c, in that order.
    QCOMPARE(w->children.size(), std::size_t(2));
    QCOMPARE(tree.nodes.at(std::size_t(w->children[0])).name, std::string("a"));
    QCOMPARE(tree.nodes.at(std::size_t(w->children[1])).name, std::string("c"));
    const FolderNode* a = nodeAt(tree, "/home/u/w/a/");
    QVERIFY(a);
    QCOMPARE(a->own, counts(2, 0, 0, 0));
    // a itself holds the two cp additions. Its total adds the modification and rename that lie in
    // its child b.
    QCOMPARE(a->total, counts(2, 0, 1, 1));
    const FolderNode* b = nodeAt(tree, "/home/u/w/a/b/");
    QVERIFY(b);
    QCOMPARE(b->own, counts(0, 0, 1, 1));
    // b's per-program counts: cp for the rename whose new name lies in b, and vim for the
    // modification.
    QCOMPARE(b->programs, (ProgramCounts{{cpId, counts(0, 0, 0, 1)}, {vimId, counts(0, 0, 1, 0)}}));
    QCOMPARE(nodeAt(tree, "/home/u/w/c/")->own, counts(0, 1, 0, 0));
}

void TestChangeSummary::digestSaysWhereThingsWent_data()
{
    QTest::addColumn<int>("groupsPerKind");
    QTest::addColumn<QStringList>("lines");
    // With four groups allowed, the three additions under /usr/share/doc/sl/ form one counted
    // line, and /usr/games/sl gets its own line. The two modifications of the status file appear
    // once, the rename chain shows only its ends, and the file added then removed has a line of
    // its own.
    QTest::newRow("a group per folder") << 4
                                        << QStringList{"新增 3 项，位于 /usr/share/doc/sl/",
                                                       "新增: /usr/games/sl",
                                                       "修改: /var/lib/dpkg/status",
                                                       "删除: /etc/gone",
                                                       "重命名: /tmp/a → /tmp/c",
                                                       "新增后删除: /tmp/t"};
    // Too many folders: the deepest are joined into their parents until few enough remain.
    QTest::newRow("one group a kind") << 1
                                      << QStringList{"新增 4 项，位于 /usr/", "修改: /var/lib/dpkg/status",
                                                     "删除: /etc/gone", "重命名: /tmp/a → /tmp/c",
                                                     "新增后删除: /tmp/t"};
}

void TestChangeSummary::digestSaysWhereThingsWent()
{
    QFETCH(int, groupsPerKind);
    QFETCH(QStringList, lines);
    ChangeStore store;
    addScript(store,
              {"+ /usr/share/doc/sl/copyright", "+ /usr/share/doc/sl/changelog.gz", "+ /usr/games/sl",
               "~ /var/lib/dpkg/status", "+ /usr/share/doc/sl/README", "- /etc/gone", "> /tmp/a /tmp/b",
               "> /tmp/b /tmp/c", "+ /tmp/t", "- /tmp/t", "~ /var/lib/dpkg/status"});
    // The digest is built from the net effects, not the raw records, which is why repeated changes
    // to one path give a single line.
    QCOMPARE(effectDigest(store, netEffects(store, allOf(store)), groupsPerKind), lines);
}

QTEST_GUILESS_MAIN(TestChangeSummary)
#include "tst_changesummary.moc"
