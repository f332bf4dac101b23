#pragma once
// The program's configuration lives in kelpocfg.ini and nowhere else. Qt's file dialogs would keep a
// history of their own in the user's QtProject.conf when they are destroyed; this keeps Qt's
// settings in memory for the run instead.

// Points Qt's user and system settings at a place that can never be created ("/dev/null/…", for
// root too): reading finds nothing, writing fails quietly. Call before any window exists.
void keepQtSettingsOffDisk();
