/*
 * Turns one kept record back into the log's text, its tooltip and its kind's label. recordLogText
 * reads the record's time, kind and both names, and hands each notice kind to its own formatter.
 * The four change kinds share one change line, and get a program suffix when programs were being
 * named. Records without a named program get an empty tooltip.
 */
#include "changes/ChangeLines.h"

ChangeProgram changeProgram(const StoredProgram& p)
{
    return ChangeProgram{p.pid, p.name, p.exe, p.parentPid, p.parentName};
}

int recordLineCount(RecordKind kind)
{
    return kind == RecordKind::Renamed ? 2 : 1;
}

QString recordLogText(const ChangeStore& store, ChangeStore::Index i, const LogStamp& stamp)
{
    const QString when = stamp.at(store.time(i));
    const RecordKind kind = store.kind(i);
    const std::string name1 = store.name(i, 1);
    const std::string name2 = store.name(i, 2);
    switch (kind) {
    case RecordKind::Overflow:
        return overflowLogText(when, name1, name2);
    case RecordKind::LeftOut:
        return leftOutLogText(when, name1, name2);
    case RecordKind::NotShown:
        return notShownLogText(when, name1, name2);
    case RecordKind::ProgramsUnnamed:
        return programsUnnamedLogText(when, name2);
    case RecordKind::Stopped:
        return stoppedLogText(when, name1);
    case RecordKind::Added:
    case RecordKind::Removed:
    case RecordKind::Modified:
    case RecordKind::Renamed:
        break;
    }
    // The four change kinds have the same ordinals as TFileOperation, so the cast gives the log's
    // own operation for the change.
    const auto op = TFileOperation(kind);
    QString text = changeLogText(op, when, name1, name2);
    // A record stored without a program holds NoProgram; its line ends without any program suffix,
    // as the log's line did.
    if (store.named(i))
        text += programLogSuffix(op, changeProgram(store.program(store.programId(i))), store.own(i));
    return text;
}

QString recordToolTip(const ChangeStore& store, ChangeStore::Index i)
{
    if (!store.named(i))
        return QString();
    // An empty tooltip when no program was named, so nothing shows over those lines.
    return programToolTip(changeProgram(store.program(store.programId(i))));
}

QString recordKindLabel(RecordKind kind)
{
    switch (kind) {
    case RecordKind::Added:
        return QStringLiteral("新建");
    case RecordKind::Removed:
        return QStringLiteral("删除");
    case RecordKind::Modified:
        return QStringLiteral("修改");
    case RecordKind::Renamed:
        return QStringLiteral("重命名");
    case RecordKind::Overflow:
        return QStringLiteral("溢出");
    case RecordKind::LeftOut:
        return QStringLiteral("略过");
    case RecordKind::ProgramsUnnamed:
        return QStringLiteral("提示");
    case RecordKind::NotShown:
        return QStringLiteral("未列出");
    case RecordKind::Stopped:
        return QStringLiteral("停止");
    }
    // Reached only for a value outside the enum's kinds.
    return QString();
}
