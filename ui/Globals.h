#pragma once
// The program's process-wide objects: its three windows and the four voice prompts.

class TForm1;
class TForm2;
class TForm3;

// Created once in main, in this order, and alive until the program ends.
extern TForm1* Form1;
extern TForm2* Form2;
extern TForm3* Form3;

// The voice prompt of each kind of change: a complete RIFF WAVE image inside the program's own
// resources (never copied, never freed), or null when its resource could not be had.
struct TAlertSounds {
    const unsigned char* new_ = nullptr; // a creation
    const unsigned char* sdel = nullptr; // a deletion
    const unsigned char* mod = nullptr;  // a modification
    const unsigned char* rn = nullptr;   // a rename
};

// Set by the main window's FormCreate.
extern TAlertSounds AlertSounds;
