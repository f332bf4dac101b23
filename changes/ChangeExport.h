#pragma once
// The shown records written out for other programs: CSV (RFC 4180, UTF-8 with a byte-order mark, so
// that a spreadsheet on Windows reads the Chinese) or JSON Lines (one object per record).

#include "changes/ChangeStore.h"

#include <QString>

#include <optional>
#include <vector>

class QIODevice;

enum class ExportFormat { Csv, JsonLines };

// By the file name's suffix, ignoring case: ".csv" or ".jsonl"; nothing for any other.
std::optional<ExportFormat> exportFormatFor(const QString& fileName);

// Writes the records in the order given, a chunk at a time. The fields and how names that are no
// UTF-8 are kept whole are README.md's "Exported fields". False when the device failed (its
// errorString says why).
bool writeChanges(QIODevice& out, ExportFormat format, const ChangeStore& store,
                  const std::vector<ChangeStore::Index>& records);
