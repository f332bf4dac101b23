#pragma once
// The program's look: one style sheet from the resources for every window.

class QWidget;

// Gives `window` and everything in it the program's style sheet (":/skin.qss"); a missing sheet
// leaves the platform's look.
void ApplySkin(QWidget* window);
