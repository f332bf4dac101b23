#pragma once
// The folder picker of a path field: a modal folder dialog that keeps the folder last confirmed in it
// for the life of its window.

#include <QFileDialog>
#include <QString>

class FolderPicker : public QFileDialog {
    Q_OBJECT
public:
    explicit FolderPicker(QWidget* parent = nullptr);

    // Runs the dialog modal, opened on the folder last confirmed (at first the desktop folder).
    // True when the user confirmed a folder, which then becomes chosenFolder().
    bool choose();

    // The folder last confirmed, as a file-system path; before any, the desktop folder.
    const QString& chosenFolder() const { return m_chosenFolder; }

private:
    QString m_chosenFolder;
};
