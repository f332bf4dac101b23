#include "ui/FolderPicker.h"

#include <QDir>
#include <QStandardPaths>

FolderPicker::FolderPicker(QWidget* parent)
    : QFileDialog(parent)
{
    setWindowTitle(QStringLiteral("请选择监视路径"));
    // Qt's own dialog everywhere: the same look, hidden folders and the folder context menu.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
    setFilter(filter() | QDir::Hidden);
    m_chosenFolder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (m_chosenFolder.isEmpty() || !QDir(m_chosenFolder).exists())
        m_chosenFolder = QDir::homePath();
    m_chosenFolder = QDir::toNativeSeparators(m_chosenFolder);
}

bool FolderPicker::choose()
{
    setDirectory(m_chosenFolder);
    if (exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return false;
    // The system's own spelling: backslashes on Windows, as the path fields show every path.
    m_chosenFolder = QDir::toNativeSeparators(chosen.first());
    return true;
}
