#pragma once
// A kept record drawn as the log's text: the lines the log showed when the change came, and the
// tooltip over them.

#include "changes/ChangeStore.h"
#include "log/LogFormat.h"

#include <QString>

// The record's lines, '\n' between two and none at the end: two for a rename, one otherwise.
QString recordLogText(const ChangeStore& store, ChangeStore::Index i, const LogStamp& stamp);
int recordLineCount(RecordKind kind);
// Shown over the record's lines: the program's file, when it was named and read for sure.
QString recordToolTip(const ChangeStore& store, ChangeStore::Index i);
// A kind as the changes window names it: the words of the log's label ("新建", "溢出" …).
QString recordKindLabel(RecordKind kind);
// The program of a record in the form the log's formats take.
ChangeProgram changeProgram(const StoredProgram& program);
