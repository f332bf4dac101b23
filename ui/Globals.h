#pragma once
// The program's process-wide objects: its three windows and the four voice prompts.

class HelpWindow;
class MainWindow;
class SettingsDialog;

// The main window is created at start, the other two by it when first shown (null until then); each
// is created once and alive until the program ends.
extern MainWindow* g_mainWindow;
extern SettingsDialog* g_settingsDialog;
extern HelpWindow* g_helpWindow;

// The voice prompt of each kind of change: a complete RIFF WAVE image inside the program's own
// resources (never copied, never freed), or null when its resource could not be had.
struct PromptSounds {
    const unsigned char* added = nullptr;    // a creation (":/WAVE/NEW")
    const unsigned char* removed = nullptr;  // a deletion (":/WAVE/SDEL")
    const unsigned char* modified = nullptr; // a modification (":/WAVE/MOD")
    const unsigned char* renamed = nullptr;  // a rename (":/WAVE/RN")
};

// Set by the main window as it loads its settings.
extern PromptSounds g_promptSounds;
