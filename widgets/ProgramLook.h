#pragma once
// What the whole application shares, whatever the desktop around it: the skin, the icon and Qt's own
// texts.

#include <QIcon>

// Gives every window, box, dialog, menu and scroll bar of the program its look: the Fusion style, a
// light palette matching the skin with every colour role set (so that no role of a dark desktop
// palette leaks in, also when the desktop switches palettes while the program runs), and the
// skin's style sheet (":/skin.qss") on the application. Call once the application object exists.
void applyProgramLook();

// Qt's own texts (standard buttons such as OK and Cancel, the file dialogs) in Simplified Chinese
// like the rest of the program, whatever the user's locale, from the translation embedded in the
// program (":/translations/qtbase_zh_CN.qm"). Returns false when it cannot be loaded.
bool installChineseQtTexts();

// The program's icon (":/MAINICON", 32 x 32), for its windows and its tray icon.
QIcon programIcon();
