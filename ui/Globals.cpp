/*
 * Definitions: the three window pointers start null, as do all four prompt sounds.
 */
#include "ui/Globals.h"

MainWindow* g_mainWindow = nullptr;
SettingsDialog* g_settingsDialog = nullptr;
HelpWindow* g_helpWindow = nullptr;

PromptSounds g_promptSounds;
