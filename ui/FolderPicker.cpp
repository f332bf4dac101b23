#include "ui/FolderPicker.h"

#include <QDir>
#include <QStandardPaths>

TRzSelectFolderDialog::TRzSelectFolderDialog(QWidget* parent)
    : QFileDialog(parent)
{
    setWindowTitle(QStringLiteral("请选择监视路径"));
    // Qt's own dialog everywhere: the same look, hidden folders and the folder context menu.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
    setFilter(filter() | QDir::Hidden);
    FSelectedPathName = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (FSelectedPathName.isEmpty() || !QDir(FSelectedPathName).exists())
        FSelectedPathName = QDir::homePath();
    FSelectedPathName = QDir::toNativeSeparators(FSelectedPathName);
}

bool TRzSelectFolderDialog::Execute()
{
    setDirectory(FSelectedPathName);
    if (exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return false;
    // The system's own spelling: backslashes on Windows, as the path fields show every path.
    FSelectedPathName = QDir::toNativeSeparators(chosen.first());
    return true;
}
