#include "ui/SaveLog.h"

#include "log/LogText.h"
#include "widgets/Messages.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QTextDocument>

namespace {

// Writes the whole image; returns an empty string or the reason it failed.
QString writeLogFile(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    // Unbuffered, so a full disk is reported by the write itself rather than lost in a late flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return QStringLiteral("Cannot create file %1: %2").arg(QDir::toNativeSeparators(fileName), file.errorString());
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return QStringLiteral("Unable to write to %1: %2")
                .arg(QDir::toNativeSeparators(fileName), file.errorString());
        done += n;
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("Unable to write to %1: %2").arg(QDir::toNativeSeparators(fileName), file.errorString());
    return {};
}

} // namespace

void SaveMemoToFile(QWidget* parent, QPlainTextEdit* memo, QFileDialog* saveDialog)
{
    // The boxes are the application's own, centred on the screen rather than on a window.
    Q_UNUSED(parent);
    if (!memo || !saveDialog)
        return;
    if (memo->document()->isEmpty()) {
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

    // Read again: changes logged while the dialog was open belong in the file.
    const QString failure = writeLogFile(fileName, logFileBytes(memo->document()->toRawText()));
    if (!failure.isEmpty())
        showErrorBox(failure);
}
