#pragma once
// The magic that opens the seal area (platform/selfcheck/SealFormat.h). Plain C, so that a C program can carry
// an area too.
//
// The magic is spelt only by this macro, and the program uses it solely to initialise its seal
// area, so the linked file holds it exactly once. Code that searches a file for the area takes the
// magic from the area in memory, never from a second constant.
#define QUIVEREL_SEAL_MAGIC "\xb7QVRL-SEAL-AREA\x5e"
