// The longest file of each kind the sound module reads: a longer one is refused from its length,
// before any of it is read. The client bounds a downloaded sound by the same figure.
#pragma once
#include "sound/snd_sets.h"

// A sample (WAV or ".adp") is one channel: 64 MB holds 11 minutes of 16-bit samples at 48 kHz
// (46 as 4-bit ADPCM), beyond any effect or line of speech.
static const int SND_SAMPLE_FILE_MAX = 64 << 20;
// A music piece's channel is 4-bit ADPCM: 16 MB holds 11 minutes at 48 kHz; decoded, the
// piece's two channels take 128 MB.
static const int SND_MUSIC_PIECE_FILE_MAX = 16 << 20;
// A music set: its header and the most records its count byte gives (127), each with two names
// at their longest and its fixed fields and extra bytes at theirs.
static const int SND_MUSIC_SET_FILE_MAX = 9 + 127 * (2 * SND_MUSIC_NAME + 12 + 127);
// An ambient set file: its header, every wave name and every set of each kind the module keeps,
// each name at its longest and each set with all its one-shots.
static const int SND_AMBIENT_FILE_MAX =
    17 + SND_AMBIENT_MAX_WAVES * SND_AMBIENT_NAME +
    AMBIENT_KINDS * SND_AMBIENT_MAX_SETS * (SND_AMBIENT_NAME + 14 + 2 * SND_AMBIENT_MAX_SHOTS + 6);
// A map's ".eal" holds one 56-byte listener in a RIFF file; 64 kB leaves room for the other
// small chunks an editor writes beside it.
static const int SND_REVERB_FILE_MAX = 64 << 10;
