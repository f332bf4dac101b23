#pragma once
// Folder names and the settings file hold the system's own bytes, in the locale's 8-bit encoding;
// the widgets hold QString. These two convert between them.

#include <QString>

#include <string>

QString fromLocalBytes(const std::string& bytes);
std::string toLocalBytes(const QString& text);
