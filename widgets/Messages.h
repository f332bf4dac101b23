#pragma once

#include <QString>

// The application's title is QGuiApplication::applicationDisplayName(): the application name that
// initApplication sets, unless a display name of its own was set.

// A plain modal box: one OK button, no icon, caption = application title, centred on the screen.
// Object name "ShowMessage".
void showMessage(const QString& text);

// The application's error box: critical icon, application title as caption, the message with "."
// appended when its last character sorts after ".". Object name "ErrorBox".
void showErrorBox(const QString& message);

// The error box's text for `message`: a "." is appended when the last character's code is greater
// than that of "." (so "abc" and "文件" gain one, "abc." and "abc!" do not); an empty message
// stays empty.
QString errorBoxText(const QString& message);
