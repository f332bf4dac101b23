#pragma once

#include <QAudioFormat>
#include <QtGlobal>

// What a RIFF WAVE image held in memory contains, as far as playing it is concerned.
struct WaveImage {
    QAudioFormat format;
    const char* samples = nullptr; // first byte of the "data" chunk's contents
    qsizetype size = 0;            // bytes of sample data, a whole number of frames
};

// Reads the header of a complete RIFF WAVE image. The image carries no length of its own beyond
// the RIFF size, so every read is bounded by that size: a chunk that would reach past it makes the
// image invalid. Accepts uncompressed PCM (format tag 1) of 8, 16 or 32 bits with 1 to 8
// channels. Returns false, leaving `out` untouched, for a null or unusable image.
bool parseWaveImage(const unsigned char* image, WaveImage& out);
