#pragma once
// The start sequence of the program, in steps that main runs in order.

// Titles the application ("Quiverel程序", the caption of every message box), sets its icon and
// desktop entry, gives it the program's look and Qt's texts in Chinese, and has the system's fonts
// read (on a thread, meanwhile) for the windows. The program ends when its main window closes, not
// when its last visible window does.
void initApplication();

// Creates the main window, hidden (it loads the settings), and gives it the minimise-to-tray
// behaviour; the settings dialog and the help window are made by it when first shown.
void createForms();

// Shows the main window and processes events until it closes; returns the exit code. A main window
// closed while it was created (the self-check) ends the program at once, without showing it.
int runForms();

// Closes the main window if still open (which stops both watchers first), stops the prompt player
// and destroys the windows that were made, the main window last.
void destroyForms();
