// Writes the seed corpus of the fuzz targets: real WAV forms, the canonical ones and the odd ones
// the reader has rules for. Usage: keyrain_fuzz_seeds <folder>
#include <fstream>
#include <string>

#include "sound_test_util.h"

using namespace sound_test;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    auto write = [&](const std::string& name, const Bytes& b) {
        std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    };
    write("u8_mono_11025.wav", wav_image(1, 11025, 8, pattern(300, 1)));
    write("s16_stereo_44100.wav", wav_image(2, 44100, 16, pattern(9000, 2)));
    write("pop_u8_stereo_24000.wav", wav_image(2, 24000, 8, pattern(5542, 3)));
    write("header_only.wav", wav_image(1, 8000, 8, {}));
    Bytes list = wav_image(2, 22050, 16, pattern(64, 4));
    std::memcpy(&list[36], "LIST", 4);
    write("list_at_36.wav", list);
    Bytes big_claim = wav_image(1, 8000, 8, pattern(16, 5));
    put32(big_claim, 40, 0xFFFFFFFFu);
    write("claims_4gib.wav", big_claim);
    Bytes odd = wav_image(2, 44100, 16, pattern(8193, 6));
    write("s16_stereo_8193.wav", odd);
    return 0;
}
