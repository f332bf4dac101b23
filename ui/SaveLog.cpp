#include "ui/SaveLog.h"

#include "log/LogText.h"
#include "ui/LogView.h"
#include "widgets/Messages.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>

#include <algorithm>

namespace {

// Lines converted and written at a time: a million-line log is never one string.
constexpr int LinesPerChunk = 4096;

// Writes the memo's lines, each followed by CR LF (the last one too, which makes the closing CR LF);
// returns an empty string or the reason it failed.
QString writeLogFile(const QString& fileName, const LogLines& lines)
{
    QFile file(fileName);
    // Unbuffered, so a full disk is reported by the write itself rather than lost in a late flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return QStringLiteral("Cannot create file %1: %2").arg(QDir::toNativeSeparators(fileName), file.errorString());
    for (int first = 0; first < lines.count(); first += LinesPerChunk) {
        // A chunk's text ends without a line break; logFileBytes adds its CR LF.
        const QByteArray bytes = logFileBytes(lines.text(first, std::min(lines.count(), first + LinesPerChunk)));
        qint64 done = 0;
        while (done < bytes.size()) {
            const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
            if (n <= 0)
                return QStringLiteral("Unable to write to %1: %2")
                    .arg(QDir::toNativeSeparators(fileName), file.errorString());
            done += n;
        }
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("Unable to write to %1: %2").arg(QDir::toNativeSeparators(fileName), file.errorString());
    return {};
}

} // namespace

void SaveMemoToFile(QWidget* parent, LogView* memo, QFileDialog* saveDialog)
{
    // The boxes are the application's own, centred on the screen rather than on a window.
    Q_UNUSED(parent);
    if (!memo || !saveDialog)
        return;
    memo->catchUp();
    if (memo->isEmpty()) {
        showMessage(QStringLiteral("还没有记录，你希望保存为空白文件？"));
        return;
    }
    if (saveDialog->exec() != QDialog::Accepted)
        return;
    const QStringList chosen = saveDialog->selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return;
    const QString fileName = chosen.first();
    // Offer the same name next time.
    saveDialog->selectFile(fileName);

    // Changes logged while the dialog was open belong in the file.
    memo->catchUp();
    const QString failure = writeLogFile(fileName, memo->lines());
    if (!failure.isEmpty())
        showErrorBox(failure);
}
