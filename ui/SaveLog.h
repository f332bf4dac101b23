#pragma once
// "保存记录": saves the log memo to a text file chosen in the save dialog.

class LogView;
class QFileDialog;
class QWidget;

// An empty memo gets the plain box "还没有记录，你希望保存为空白文件？" and nothing else; changes the
// store holds and has not yet announced count as the memo's. Otherwise the save dialog (configured
// by its owner) runs modal; on acceptance the memo's text as it is then, with the changes logged
// meanwhile, is written in the locale's encoding with CR LF line breaks and one closing CR LF. A
// file that cannot be created or written is reported in the error box with its real cause. The
// memo, the process's current directory and every other state stay as they were.
void SaveMemoToFile(QWidget* parent, LogView* memo, QFileDialog* saveDialog);
