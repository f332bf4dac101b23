#pragma once
// What the net effects of a set of records amount to, in a few lines a person reads at a glance:
// "新增 312 项，位于 /usr/share/doc/sl/", "修改: /var/lib/dpkg/status".

#include "changes/ChangeSummary.h"

#include <QString>
#include <QStringList>

// The words for a net effect ("新增", "新增后删除", "修改", "删除", "重命名").
QString netEffectLabel(NetEffect effect);

// One line per group of effects of a kind: effects of one kind are grouped by folder, and groups
// are joined in their parent folder until at most `groupsPerKind` remain; a group of one names its
// path (a rename: both names). Kinds in the order of NetEffect, larger groups first.
QStringList effectDigest(const ChangeStore& store, const std::vector<PathEffect>& effects, int groupsPerKind = 4);
