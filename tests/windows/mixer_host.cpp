// A host of the mixer on Windows, as a platform would be: LoadLibrary("mixer.dll"),
// GetProcAddress "GetNewInf", the information block, and command 5 with its argument cells.
// One case a run (the first argument); it prints what it finds wrong and exits 1, else 0.
// The sound cases read what a private sound server recorded (KEYRAIN_RECORDING, a raw file of
// 16-bit stereo at 48000 Hz, see wine-run.sh) once the sounds are over.
#include <windows.h>
#include <mmsystem.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mixer.h"

namespace {

using Bytes = std::vector<unsigned char>;
int failures = 0;

#define CHECK(cond, ...)                                                     \
    do {                                                                     \
        if (!(cond)) {                                                       \
            ++failures;                                                      \
            std::printf("%s:%d: failed: %s: ", __FILE__, __LINE__, #cond);   \
            std::printf(__VA_ARGS__);                                        \
            std::printf("\n");                                               \
            std::fflush(stdout);                                             \
        }                                                                    \
    } while (0)

double now_ms() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) * 1000.0 / double(f.QuadPart);
}

bool eventually(const std::function<bool()>& done, double ms) {
    const double end = now_ms() + ms;
    for (;;) {
        if (done()) return true;
        if (now_ms() > end) return false;
        Sleep(20);  // a thread snapshot is not cheap under Wine
    }
}

int thread_count() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 e{};
    e.dwSize = sizeof e;
    int n = 0;
    for (BOOL more = Thread32First(snap, &e); more; more = Thread32Next(snap, &e))
        if (e.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snap);
    return n;
}

// The process's open handles, found one by one (Wine's GetProcessHandleCount gives 0).
DWORD handle_count() {
    DWORD n = 0, flags;
    for (uintptr_t h = 4; h < 0x4000; h += 4)
        if (GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags)) ++n;
    return n;
}

// The files of the library: the host-facing one and, beside it, the voices' engine.
const wchar_t* const kLibraryFiles[] = {L"mixer.dll", L"mixer_engine.dll"};

// The folder of this program, where the build puts the library: "...\\".
std::wstring program_folder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring w(path, n);
    return w.substr(0, w.find_last_of(L'\\') + 1);
}

bool loaded(const std::wstring& path) { return GetModuleHandleW(path.c_str()) != nullptr; }

// The host-facing library of `folder` is mapped.
bool mapped(const std::wstring& folder) { return loaded(folder + L"mixer.dll"); }
bool mapped() { return mapped(program_folder()); }

// No file of the library of `folder` is mapped: its voices are gone too.
bool library_gone(const std::wstring& folder) {
    for (const wchar_t* f : kLibraryFiles)
        if (loaded(folder + f)) return false;
    return true;
}
bool library_gone() { return library_gone(program_folder()); }

// A copy of the library's files in a folder of its own under the temporary folder.
std::wstring copy_of_library(const wchar_t* tag) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder =
        std::wstring(temp) + L"keyrain-mixer-" + std::to_wstring(GetCurrentProcessId()) + L"-" + tag + L"\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const wchar_t* f : kLibraryFiles) {
        const std::wstring from = program_folder() + f;
        if (GetFileAttributesW(from.c_str()) != INVALID_FILE_ATTRIBUTES) CopyFileW(from.c_str(), (folder + f).c_str(), FALSE);
    }
    return folder;
}

// Deletes the library's files in `folder`: true when none is left.
bool delete_library(const std::wstring& folder) {
    bool all = true;
    for (const wchar_t* f : kLibraryFiles) {
        const std::wstring path = folder + f;
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES && !DeleteFileW(path.c_str())) all = false;
    }
    return all;
}

void remove_copy(const std::wstring& folder) {
    delete_library(folder);
    RemoveDirectoryW(folder.c_str());
}

// A tone as a WAV image of the accepted form: the plain 44-byte header.
Bytes tone(uint32_t rate, uint16_t channels, uint16_t bits, double hz, double ms, double amplitude = 0.25) {
    const uint32_t frames = uint32_t(rate * ms / 1000.0);
    const uint16_t align = uint16_t(channels * bits / 8);
    const uint32_t data = frames * align;
    Bytes b(44 + data);
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    std::memcpy(&b[0], "RIFF", 4);
    put32(4, 36 + data);
    std::memcpy(&b[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, channels);
    put32(24, rate);
    put32(28, rate * align);
    put16(32, align);
    put16(34, bits);
    std::memcpy(&b[36], "data", 4);
    put32(40, data);
    for (uint32_t i = 0; i < frames; ++i) {
        const double s = amplitude * std::sin(2 * M_PI * hz * i / rate);
        for (uint16_t c = 0; c < channels; ++c) {
            unsigned char* p = &b[44 + size_t(i) * align + size_t(c) * bits / 8];
            if (bits == 8) {
                *p = uint8_t(std::lround(128 + 127 * s));
            } else {
                const int16_t v = int16_t(std::lround(32767 * s));
                std::memcpy(p, &v, 2);
            }
        }
    }
    return b;
}

// A FreeLibrary that has not returned after 5 s ends the run as failed: a watchdog thread of its
// own, started once, before any library is loaded.
volatile double unload_deadline = 0;

DWORD WINAPI watch_unloads(void*) {
    for (;;) {
        Sleep(50);
        const double deadline = unload_deadline;
        if (deadline != 0 && now_ms() > deadline) {
            std::printf("FreeLibrary has not returned after 5 s\n");
            std::fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 4);
        }
    }
}

struct Mixer {
    HMODULE module = nullptr;
    const LibraryInfo* info = nullptr;

    bool load(const std::wstring& path = L"mixer.dll") {
        module = LoadLibraryW(path.c_str());
        if (!module) return false;
        auto get = reinterpret_cast<GetNewInfFunction>(reinterpret_cast<void*>(GetProcAddress(module, "GetNewInf")));
        info = get ? get() : nullptr;
        return info != nullptr;
    }
    // The milliseconds FreeLibrary took.
    double unload() {
        const double t = now_ms();
        unload_deadline = t + 5000;
        FreeLibrary(module);
        unload_deadline = 0;
        module = nullptr;
        info = nullptr;
        return now_ms() - t;
    }
    // Command 5: the block is a 32-bit 1, the 32-bit count, then the bytes; none to stop all.
    int32_t play(const Bytes* image, uint32_t claimed = UINT32_MAX) {
        Bytes block;
        Cell result{}, arg{};
        if (image) {
            block.resize(8 + image->size());
            const uint32_t one = 1, count = claimed == UINT32_MAX ? uint32_t(image->size()) : claimed;
            std::memcpy(&block[0], &one, 4);
            std::memcpy(&block[4], &count, 4);
            if (!image->empty()) std::memcpy(&block[8], image->data(), image->size());
            arg.value.reference = block.data();
        }
        arg.type = MIXER_TYPE_BYTES;
        result.value.integer = 77;  // neither true nor false
        info->commandEntries[MIXER_PLAYBUFFER_INDEX](&result, 1, &arg);
        return result.value.integer;
    }
    int32_t stop_all() { return play(nullptr); }
};

// ---- the recording

struct Recording {
    std::vector<int16_t> left, right;  // 48000 Hz
    static constexpr double kRate = 48000;

    static std::string path() {
        const char* p = std::getenv("KEYRAIN_RECORDING");
        if (!p) return {};
        std::string w = std::string("Z:") + p;
        for (char& c : w)
            if (c == '/') c = '\\';
        return w;
    }
    // Reads what has been recorded so far.
    bool read() {
        FILE* f = std::fopen(path().c_str(), "rb");
        if (!f) return false;
        std::vector<int16_t> all;
        int16_t buf[8192];
        size_t n;
        while ((n = std::fread(buf, 2, 8192, f)) > 0) all.insert(all.end(), buf, buf + n);
        std::fclose(f);
        left.clear();
        right.clear();
        for (size_t i = 0; i + 1 < all.size(); i += 2) {
            left.push_back(all[i]);
            right.push_back(all[i + 1]);
        }
        return true;
    }
    size_t frames() const { return left.size(); }
};

// A stretch of sound between silences of at least `gap_ms`, in frames of the recording.
struct Segment {
    size_t begin, end;
    double ms() const { return (end - begin) * 1000.0 / Recording::kRate; }
};

std::vector<Segment> segments(const std::vector<int16_t>& x, int threshold, double gap_ms = 60) {
    std::vector<Segment> out;
    const size_t gap = size_t(gap_ms * Recording::kRate / 1000);
    size_t last = 0;
    bool open = false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::abs(int(x[i])) < threshold) continue;
        if (open && i - last <= gap) {
            last = i;
            continue;
        }
        if (open) out.back().end = last + 1;
        out.push_back({i, i + 1});
        open = true;
        last = i;
    }
    if (open) out.back().end = last + 1;
    return out;
}

// The pitch over the middle of a segment, from the median time between two rising zero crossings
// (each placed between its two samples). A median, so that a few milliseconds that Wine's sound
// driver drops inside a tone (it zero-fills them) do not pull the figure off as a count would.
double pitch(const std::vector<int16_t>& x, Segment s) {
    const size_t margin = (s.end - s.begin) / 10;
    const size_t b = s.begin + margin, e = s.end - margin;
    std::vector<double> periods;
    double previous = -1;
    for (size_t i = b + 1; i < e; ++i) {
        if (!(x[i - 1] < 0 && x[i] >= 0)) continue;
        const double at = double(i - 1) + double(x[i - 1]) / (double(x[i - 1]) - double(x[i]));
        if (previous >= 0) periods.push_back(at - previous);
        previous = at;
    }
    if (periods.empty()) return 0;
    std::nth_element(periods.begin(), periods.begin() + long(periods.size() / 2), periods.end());
    return Recording::kRate / periods[periods.size() / 2];
}

// How long a segment sounds: its 2 ms windows that hold a sample at or above `threshold`. A gap
// that Wine's driver puts into a stream under load delays what follows but loses nothing of it.
double sounding_ms(const std::vector<int16_t>& x, Segment s, int threshold) {
    const size_t window = Recording::kRate / 500;
    size_t loud = 0;
    for (size_t w = s.begin; w < s.end; w += window) {
        const size_t end = std::min(s.end, w + window);
        for (size_t i = w; i < end; ++i) {
            if (std::abs(int(x[i])) >= threshold) {
                loud += end - w;
                break;
            }
        }
    }
    return double(loud) * 1000.0 / Recording::kRate;
}

// The amplitude (0..1 of full scale) of the component at `hz` in x[b, e).
double amplitude_at(const std::vector<int16_t>& x, size_t b, size_t e, double hz) {
    double re = 0, im = 0;
    for (size_t i = b; i < e; ++i) {
        const double w = 2 * M_PI * hz * double(i - b) / Recording::kRate;
        re += x[i] * std::cos(w);
        im += x[i] * std::sin(w);
    }
    return 2 * std::sqrt(re * re + im * im) / double(e - b) / 32768.0;
}

// Milliseconds, in 10-ms windows, during which the component at `hz` (a multiple of 100) sounds.
double sounding_ms(const std::vector<int16_t>& x, double hz, double at_least) {
    const size_t w = 480;
    int n = 0;
    for (size_t b = 0; b + w <= x.size(); b += w)
        if (amplitude_at(x, b, b + w, hz) >= at_least) ++n;
    return n * 10.0;
}

// The process's threads once they have stopped coming and going.
int settled_threads() {
    int last = thread_count();
    double since = now_ms();
    const double end = since + 5000;
    while (now_ms() < end) {
        Sleep(50);
        const int n = thread_count();
        if (n != last) {
            last = n;
            since = now_ms();
        } else if (now_ms() - since >= 400) {
            break;
        }
    }
    return last;
}

// The threads of the process with the library loaded and idle, once the output has been used:
// Wine keeps a few threads of its own from the first stream on. The sound is silent.
int idle_threads(Mixer& m) {
    const Bytes silence = tone(22050, 1, 16, 440, 50, 0);
    m.play(&silence);
    return settled_threads();
}

// Waits until every voice of the library has ended: the threads are back to `baseline`. It first
// lets the `sounding_ms` of sound still to come play out: a thread snapshot goes through the
// wineserver, which Wine's sound driver needs in time, and taken while sounds play it puts
// dropouts into them.
bool voices_ended(int baseline, double sounding_ms) {
    Sleep(DWORD(sounding_ms));
    return eventually([&] { return thread_count() <= baseline; }, 5000);
}

// Waits for what the sound server still holds to reach the recording.
void let_the_recording_catch_up() { Sleep(700); }

// ---- the cases

void information_block() {
    Mixer m;
    CHECK(m.load(), "LoadLibrary or GetNewInf");
    if (!m.info) return;
    const LibraryInfo* i = m.info;
    auto get = reinterpret_cast<GetNewInfFunction>(reinterpret_cast<void*>(GetProcAddress(m.module, "GetNewInf")));
    CHECK(get() == i, "the same block on every call");
    CHECK(i->formatNumber == 20000101, "%d", i->formatNumber);
    CHECK(std::strcmp(i->identifier, "R699837A9V634o2zUZED7U671249Z090") == 0, "%s", i->identifier);
    CHECK(i->majorVersion == 1 && i->minorVersion == 0 && i->buildNumber == 2, "version");
    CHECK(i->requiredHostMajor == 4 && i->requiredHostMinor == 0, "host version");
    CHECK(i->requiredRuntimeMajor == 4 && i->requiredRuntimeMinor == 0, "runtime version");
    CHECK(std::strcmp(i->name, "\xBB\xEC\xD2\xF4\xD6\xA7\xB3\xD6\xBF\xE2") == 0, "display name");
    CHECK(i->language == 1, "%d", i->language);
    CHECK(std::strncmp(i->description, "\xB1\xBE\xD6\xA7\xB3\xD6\xBF\xE2", 8) == 0 &&
              std::strstr(i->description, " WAV ") != nullptr,
          "description");
    CHECK(i->stateFlags == 0xC0000020u, "%x", i->stateFlags);
    CHECK(std::strcmp(i->otherInfo, "\xD7\xA3\xC4\xFA\xD2\xBB\xB7\xAB\xB7\xE7\xCB\xB3\xA3\xAC\xD0\xC4\xCF\xEB\xCA\xC2"
                                    "\xB3\xC9\xA3\xA1") == 0,
          "other information");
    CHECK(i->dataTypeCount == 0 && i->dataTypes == nullptr, "data types");
    CHECK(i->categoryCount == 1 && std::strcmp(i->categories, "0000\xB2\xA5\xB7\xC5\xBA\xAF\xCA\xFD") == 0 &&
              i->categories[std::strlen(i->categories) + 1] == '\0',
          "categories");
    CHECK(i->commandCount == 6, "%d", i->commandCount);
    const char* english[6] = {"construct", "destruct", "load", "loadfile", "play", "playbuffer"};
    const uint16_t flags[6] = {0x0200, 0x0100, 0x8000, 0x8000, 0x8000, 0x8000};
    for (int c = 0; c < 6; ++c) {
        const CommandInfo& k = i->commands[c];
        CHECK(std::strcmp(k.englishName, english[c]) == 0, "command %d: %s", c, k.englishName);
        CHECK(k.flags == flags[c] && k.level == 1 && k.category == (c == 5 ? 0 : -1), "command %d", c);
        CHECK(k.argCount == (c < 2 ? 0 : 1), "command %d: %d arguments", c, k.argCount);
    }
    const CommandInfo& pb = i->commands[5];
    CHECK(std::strcmp(pb.name, "\xD2\xEC\xB2\xBD\xB2\xA5\xB7\xC5") == 0, "playbuffer's name");
    CHECK(pb.resultType == MIXER_TYPE_LOGICAL && pb.args && pb.args[0].type == MIXER_TYPE_BYTES &&
              pb.args[0].flags == 2,
          "playbuffer's argument");
    CHECK(i->onHostNotify(1, 1234, 0) == 0 && i->onHostNotify(2, 0, 0) == -1 && i->onHostNotify(0, 0, 0) == -1,
          "OnHostNotify");
    for (int c = 0; c < 5; ++c) {  // the empty methods leave the result cell alone
        Cell result{}, arg{};
        result.value.integer = 77;
        i->commandEntries[c](&result, 1, &arg);
        CHECK(result.value.integer == 77, "command %d wrote its result cell", c);
    }
    CHECK(m.stop_all() == 1, "stop-all with nothing playing");
    m.unload();
}

// Images that are refused give false and start no voice.
void refusals() {
    Mixer m;
    CHECK(m.load(), "load");
    const int baseline = idle_threads(m);
    const Bytes good = tone(22050, 1, 16, 440, 100);
    struct Case {
        const char* what;
        Bytes image;
        uint32_t claimed;
    };
    std::vector<Case> cases;
    cases.push_back({"an empty byte set", {}, UINT32_MAX});
    cases.push_back({"43 bytes", Bytes(good.begin(), good.begin() + 43), UINT32_MAX});
    Bytes b = good;
    b[0] = 'R', b[1] = 'I', b[2] = 'F', b[3] = 'X';
    cases.push_back({"RIFX", b, UINT32_MAX});
    b = good;
    b[15] = '_';
    cases.push_back({"WAVEfmt_", b, UINT32_MAX});
    b = good;
    b[16] = 18;
    cases.push_back({"fmt size 18", b, UINT32_MAX});
    b = good;
    b[20] = 3;
    cases.push_back({"format tag 3", b, UINT32_MAX});
    cases.push_back({"a byte count of 40", good, 40});
    for (auto& c : cases) CHECK(m.play(&c.image, c.claimed) == 0, "%s is played", c.what);
    Sleep(200);
    CHECK(thread_count() == baseline, "%s: %d threads, %d before", "refused images", thread_count(), baseline);
    m.unload();
}

struct Format {
    uint32_t rate;
    uint16_t channels, bits;
    double hz;
};

// Each format of the table, one after another: every tone heard for its length, at its pitch.
void formats() {
    const Format table[] = {
        {11025, 1, 8, 300},  {11025, 2, 16, 400}, {22050, 1, 16, 500}, {22050, 2, 8, 600},
        {44100, 1, 8, 700},  {44100, 2, 16, 800}, {48000, 1, 16, 900}, {48000, 2, 8, 1000},
        {11025, 2, 8, 1100}, {22050, 1, 8, 1200}, {44100, 1, 16, 1300}, {48000, 2, 16, 1400},
    };
    const double length_ms = 400;
    Mixer m;
    CHECK(m.load(), "load");
    const int baseline = idle_threads(m);
    for (const Format& f : table) {
        const Bytes t = tone(f.rate, f.channels, f.bits, f.hz, length_ms, 0.5);
        CHECK(m.play(&t) == 1, "%u Hz %u ch %u bit", f.rate, f.channels, f.bits);
        CHECK(voices_ended(baseline, length_ms), "the voice of %u Hz %u bit does not end", f.rate, f.bits);
        Sleep(150);  // a silence between two tones
    }
    m.unload();
    let_the_recording_catch_up();
    Recording r;
    CHECK(r.read(), "no recording");
    const auto segs = segments(r.left, 3000);
    CHECK(segs.size() == std::size(table), "%zu stretches of sound heard, %zu played", segs.size(), std::size(table));
    for (size_t k = 0; k < segs.size() && k < std::size(table); ++k) {
        const Format& f = table[k];
        const double hz = pitch(r.left, segs[k]);
        const double hz_right = pitch(r.right, segs[k]);
        const double heard = sounding_ms(r.left, segs[k], 3000);
        std::printf("%5u Hz %u ch %2u bit: heard %.1f ms (over %.1f ms) at %.1f Hz (left) %.1f Hz (right)\n", f.rate,
                    f.channels, f.bits, heard, segs[k].ms(), hz, hz_right);
        CHECK(std::fabs(heard - length_ms) <= 10.5, "%u Hz %u bit: heard for %.1f ms", f.rate, f.bits, heard);
        CHECK(std::fabs(hz - f.hz) <= f.hz * 0.01, "%u Hz %u bit: pitch %.1f, played %.0f", f.rate, f.bits, hz, f.hz);
    }
}

// Sounds at once are mixed; stop-all silences them; one started right after it plays.
void mixing() {
    Mixer m;
    CHECK(m.load(), "load");
    const int baseline = idle_threads(m);
    const double two[2] = {500, 700};
    const double eight[8] = {300, 400, 600, 800, 900, 1100, 1300, 1500};
    // Two, then eight, each 1 s long.
    for (double hz : two) {
        const Bytes t = tone(44100, 2, 16, hz, 1000, 0.2);
        CHECK(m.play(&t) == 1, "play %.0f", hz);
    }
    CHECK(voices_ended(baseline, 1000), "two voices do not end");
    Sleep(300);
    for (double hz : eight) {
        const Bytes t = tone(22050, 1, 16, hz, 1000, 0.1);
        CHECK(m.play(&t) == 1, "play %.0f", hz);
    }
    CHECK(voices_ended(baseline, 1000), "eight voices do not end");
    Sleep(300);
    // Eight long ones, stopped after 600 ms; a short one right after the stop.
    for (double hz : eight) {
        const Bytes t = tone(22050, 1, 16, hz + 1700, 5000, 0.1);
        CHECK(m.play(&t) == 1, "play %.0f", hz + 1700);
    }
    Sleep(600);
    CHECK(m.stop_all() == 1, "stop-all");
    const Bytes after = tone(44100, 1, 16, 200, 400, 0.3);
    CHECK(m.play(&after) == 1, "play after stop-all");
    CHECK(voices_ended(baseline, 400), "the voices do not end after stop-all");
    m.unload();
    let_the_recording_catch_up();

    Recording r;
    CHECK(r.read(), "no recording");
    const auto segs = segments(r.left, 1500, 150);
    CHECK(segs.size() == 3, "%zu stretches of sound, 3 expected", segs.size());
    if (segs.size() != 3) return;
    auto part = [&](const Segment& s) {
        return std::vector<int16_t>(r.left.begin() + long(s.begin), r.left.begin() + long(s.end));
    };
    const auto a = part(segs[0]), b = part(segs[1]), c = part(segs[2]);
    std::printf("two: %.1f ms, eight: %.1f ms, stopped: %.1f ms\n", segs[0].ms(), segs[1].ms(), segs[2].ms());
    for (double hz : two) {
        const double ms = sounding_ms(a, hz, 0.1);
        std::printf("  two: %.0f Hz for %.0f ms\n", hz, ms);
        CHECK(ms >= 950 && ms <= 1040, "of two, %.0f Hz sounds %.0f ms", hz, ms);
    }
    for (double hz : eight) {
        const double ms = sounding_ms(b, hz, 0.05);
        std::printf("  eight: %.0f Hz for %.0f ms\n", hz, ms);
        CHECK(ms >= 950 && ms <= 1040, "of eight, %.0f Hz sounds %.0f ms", hz, ms);
    }
    // The stopped ones sound for at most the 600 ms before the stop, what the output held and a
    // device buffer (under load Wine starts eight streams late, so they may sound for less); the
    // one after the stop sounds whole.
    for (double hz : eight) {
        const double ms = sounding_ms(c, hz + 1700, 0.05);
        std::printf("  stopped: %.0f Hz for %.0f ms\n", hz + 1700, ms);
        CHECK(ms >= 200 && ms <= 760, "stopped %.0f Hz sounds %.0f ms", hz + 1700, ms);
    }
    const double ms = sounding_ms(c, 200, 0.2);
    std::printf("  after the stop: 200 Hz for %.0f ms\n", ms);
    CHECK(ms >= 380 && ms <= 420, "the sound after stop-all sounds %.0f ms", ms);
}

// What the component at `hz` sounded in the recording beyond the `played_ms` between its start
// and the unload (10-ms windows): its start and its silencing take the same road through the
// output, so this is what was heard after the FreeLibrary beyond the output's own latency.
double heard_after(const Recording& r, double hz, double at_least, double played_ms) {
    return sounding_ms(r.left, hz, at_least) - played_ms;
}

// At most this much of a sound is heard after the FreeLibrary that silences it.
constexpr double kHeardAfterUnloadMs = 50;

// The library of `folder` has left, voices and all, within a second of its FreeLibrary, and the
// process has no more threads than `baseline`.
bool gone_within_a_second(const std::wstring& folder, int baseline) {
    return eventually([&] { return library_gone(folder) && thread_count() <= baseline; }, 1000);
}

// FreeLibrary while sounds of 60 s play returns at once and silences them: the host-facing
// library is unmapped by it, the voices and the rest of the library leave within a second, and
// almost nothing more is heard. Then the library loads and plays again.
void unload_while_playing() {
    int baseline;
    {
        Mixer m;
        CHECK(m.load(), "load");
        idle_threads(m);
        m.unload();
        CHECK(gone_within_a_second(program_folder(), 1 << 30), "the library stays loaded after a silent sound");
        baseline = settled_threads();
    }
    struct Case {
        const char* what;
        int sounds;
        DWORD after_ms;
        double hz;  // of the first sound; the others 100 Hz apart
        double played_ms = 0;
    } cases[] = {{"right after the first start", 1, 0, 1700}, {"one sound", 1, 1000, 1900},
                 {"eight sounds", 8, 1000, 300}};
    for (Case& c : cases) {
        Mixer m;
        CHECK(m.load(), "load");
        std::vector<Bytes> tones;
        for (int k = 0; k < c.sounds; ++k) tones.push_back(tone(22050, 1, 16, c.hz + 100 * k, 60000, 0.1));
        const double start = now_ms();
        for (const Bytes& t : tones) CHECK(m.play(&t) == 1, "%s: play", c.what);
        if (c.after_ms) Sleep(c.after_ms);
        c.played_ms = now_ms() - start;
        const double ms = m.unload();
        std::printf("%s: FreeLibrary took %.1f ms\n", c.what, ms);
        CHECK(ms < 1000, "%s: FreeLibrary took %.0f ms", c.what, ms);
        CHECK(!mapped(), "%s: mixer.dll stays mapped after its FreeLibrary", c.what);
        const double freed = now_ms();
        CHECK(gone_within_a_second(program_folder(), baseline), "%s: 1 s after FreeLibrary: %d threads, %d before; %s",
              c.what, thread_count(), baseline, library_gone() ? "the library has left" : "the library stays loaded");
        std::printf("%s: the voices and the library gone %.0f ms after FreeLibrary\n", c.what, now_ms() - freed);
        Sleep(300);  // a silence between the cases
    }
    Mixer again;
    CHECK(again.load(), "load again");
    const Bytes t = tone(44100, 1, 16, 2100, 300, 0.25);
    CHECK(again.play(&t) == 1, "play again");
    CHECK(voices_ended(baseline, 300), "the sound after the reload does not end");
    again.unload();
    CHECK(!mapped(), "the library stays loaded without a sound");
    let_the_recording_catch_up();
    Recording r;
    CHECK(r.read(), "no recording");
    for (const Case& c : cases) {
        for (int k = 0; k < c.sounds; ++k) {
            const double after = heard_after(r, c.hz + 100 * k, 0.05, c.played_ms);
            std::printf("%s: %.0f Hz played %.0f ms before FreeLibrary, heard %+.0f ms beyond\n", c.what,
                        c.hz + 100 * k, c.played_ms, after);
            CHECK(after <= kHeardAfterUnloadMs, "%s: %.0f Hz heard %.0f ms after FreeLibrary", c.what, c.hz + 100 * k,
                  after);
            if (c.after_ms) CHECK(after >= -200, "%s: %.0f Hz heard %.0f ms short", c.what, c.hz + 100 * k, -after);
        }
    }
    const double ms = sounding_ms(r.left, 2100, 0.1);
    std::printf("after the reload: 2100 Hz heard %.0f ms of 300\n", ms);
    CHECK(std::fabs(ms - 300) <= 20, "the sound after the reload is heard %.0f ms of 300", ms);
}

// The recording of a test in which one library played 700 Hz for `played` ms and was unloaded,
// and another then played 1100 Hz for `other_ms`: the first is silent from its FreeLibrary, the
// other is heard whole.
void check_unloaded_then_other(const char* first, double played, const char* other, double other_ms) {
    let_the_recording_catch_up();
    Recording r;
    CHECK(r.read(), "no recording");
    const double after = heard_after(r, 700, 0.05, played);
    const double ms = sounding_ms(r.left, 1100, 0.1);
    std::printf("%s's 700 Hz heard %+.0f ms beyond its FreeLibrary; %s's 1100 Hz heard %.0f ms of %.0f\n", first,
                after, other, ms, other_ms);
    CHECK(after <= kHeardAfterUnloadMs, "%s's sound heard %.0f ms after FreeLibrary", first, after);
    CHECK(std::fabs(ms - other_ms) <= 20, "%s's sound is heard %.0f ms of %.0f", other, ms, other_ms);
}

// Once the voices are gone after a FreeLibrary, the library's files can be deleted, and a fresh
// copy of them in the same place loads and plays.
void delete_and_reload() {
    const std::wstring folder = copy_of_library(L"fresh");
    Mixer m;
    CHECK(m.load(folder + L"mixer.dll"), "load the copy");
    if (!m.info) return remove_copy(folder);
    const int baseline = idle_threads(m);
    const Bytes long_tone = tone(22050, 1, 16, 700, 60000, 0.1);
    const double start = now_ms();
    CHECK(m.play(&long_tone) == 1, "play");
    Sleep(500);
    const double played = now_ms() - start;
    m.unload();
    const double freed = now_ms();
    const bool deleted = eventually([&] { return delete_library(folder); }, 1000);
    CHECK(deleted, "the library's files cannot be deleted 1 s after FreeLibrary (%s)",
          library_gone(folder) ? "none is mapped" : "still mapped");
    std::printf("the files deleted %.0f ms after FreeLibrary\n", now_ms() - freed);
    CHECK(gone_within_a_second(folder, baseline), "%d threads 1 s after FreeLibrary, %d before", thread_count(),
          baseline);
    Sleep(300);
    copy_of_library(L"fresh");
    Mixer fresh;
    CHECK(fresh.load(folder + L"mixer.dll"), "load the fresh copy");
    if (fresh.info) {
        const Bytes t = tone(44100, 1, 16, 1100, 300, 0.25);
        CHECK(fresh.play(&t) == 1, "play with the fresh copy");
        CHECK(voices_ended(baseline, 300), "the fresh copy's sound does not end");
        fresh.unload();
        CHECK(gone_within_a_second(folder, baseline), "the fresh copy stays loaded");
    }
    remove_copy(folder);
    check_unloaded_then_other("the first", played, "the fresh copy", 300);
}

// A copy of the library from another folder loads and plays while the voices of the first one,
// unloaded, end.
void copy_from_another_path() {
    Mixer first;
    CHECK(first.load(), "load");
    const int baseline = idle_threads(first);
    const std::wstring folder = copy_of_library(L"copy");
    const Bytes long_tone = tone(22050, 1, 16, 700, 60000, 0.1);
    const Bytes short_tone = tone(44100, 1, 16, 1100, 400, 0.25);
    const double start = now_ms();
    CHECK(first.play(&long_tone) == 1, "play the first");
    Sleep(1000);
    Mixer copy;
    CHECK(copy.load(folder + L"mixer.dll"), "load the copy");
    const double played = now_ms() - start;
    first.unload();
    if (copy.info) CHECK(copy.play(&short_tone) == 1, "play the copy");
    CHECK(eventually([] { return library_gone(); }, 1000), "the first library stays loaded 1 s after FreeLibrary");
    CHECK(voices_ended(baseline, 600), "%d threads, %d before", thread_count(), baseline);
    if (copy.info) copy.unload();
    CHECK(gone_within_a_second(folder, baseline), "the copy stays loaded");
    remove_copy(folder);
    check_unloaded_then_other("the first", played, "the copy", 400);
}

// A voice whose format the output refuses stays silent until it is stopped: the unload stops it.
void silent_voice() {
    Mixer m;
    CHECK(m.load(), "load");
    idle_threads(m);
    Bytes refused = tone(22050, 1, 16, 440, 2000);
    std::memset(&refused[24], 0, 8);  // 0 frames and 0 bytes a second
    WAVEFORMATEX f{};
    std::memcpy(&f, &refused[20], 16);
    CHECK(waveOutOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR,
          "the output takes a rate of 0");
    // A refused open starts and ends threads of Wine's at its own pace, so the voice is followed
    // by the library it keeps loaded (its thread holds the engine until its very end), not by the
    // process's threads.
    CHECK(m.play(&refused) == 1, "play");
    Sleep(300);
    CHECK(!library_gone(), "the silent voice has ended on its own");
    const double ms = m.unload();
    CHECK(ms < 1000, "FreeLibrary took %.0f ms", ms);
    CHECK(eventually([] { return library_gone(); }, 1000), "the library stays loaded 1 s after FreeLibrary");
}

// Fifty cycles of a load, a sound of 10 s and an unload at once: each FreeLibrary silences the
// sound, the library leaves within a second, and the process's handles and threads stay flat.
void cycles() {
    int threads5 = 0;
    DWORD handles5 = 0;
    const Bytes t = tone(22050, 1, 16, 440, 10000, 0.1);
    double slowest = 0, slowest_play = 0;
    for (int cycle = 1; cycle <= 50 && failures == 0; ++cycle) {
        Mixer m;
        if (!m.load()) {
            CHECK(false, "cycle %d: load", cycle);
            return;
        }
        const double before = now_ms();
        CHECK(m.play(&t) == 1, "cycle %d: play", cycle);
        slowest_play = std::max(slowest_play, now_ms() - before);
        if (cycle % 2 == 0) Sleep(100);  // every other one unloads once the sound is heard
        slowest = std::max(slowest, m.unload());
        CHECK(!mapped(), "cycle %d: mixer.dll stays mapped after its FreeLibrary", cycle);
        CHECK(eventually([] { return library_gone(); }, 1000), "cycle %d: the library stays loaded", cycle);
        if (cycle == 5) {
            Sleep(200);
            threads5 = thread_count();
            handles5 = handle_count();
        }
    }
    Sleep(200);
    std::printf("slowest play %.1f ms, slowest FreeLibrary %.1f ms; after 5 cycles: %d threads, %lu handles; after 50: %d threads, %lu "
                "handles\n",
                slowest_play, slowest, threads5, (unsigned long)handles5, thread_count(), (unsigned long)handle_count());
    CHECK(slowest < 1000, "a FreeLibrary took %.0f ms", slowest);
    CHECK(thread_count() <= threads5, "threads grew from %d to %d", threads5, thread_count());
    CHECK(handle_count() <= handles5 + 2, "handles grew from %lu to %lu", (unsigned long)handles5,
          (unsigned long)handle_count());
}

// The process ends while eight sounds play, or right after the FreeLibrary that stops them while
// their voices end: it exits at once and cleanly.
void exit_while_playing(bool unloading) {
    Mixer m;
    CHECK(m.load(), "load");
    for (int k = 0; k < 8; ++k) {
        const Bytes t = tone(44100, 2, 16, 300 + 100 * k, 5000, 0.1);
        CHECK(m.play(&t) == 1, "play");
    }
    Sleep(300);
    if (unloading) m.unload();
    std::printf("exiting with eight sounds %s\n", unloading ? "ending" : "playing");
    std::fflush(stdout);
    ExitProcess(failures ? 1 : 0);
}

// With no sound server Wine finds no device: a play still gives true and its voice waits,
// silent, for stop-all; nothing hangs.
void no_device() {
    CHECK(waveOutGetNumDevs() == 0, "%u devices", waveOutGetNumDevs());
    Mixer m;
    CHECK(m.load(), "load");
    const int baseline = settled_threads();  // no stream ever opens here
    const Bytes t = tone(44100, 2, 16, 440, 200);
    CHECK(m.play(&t) == 1, "play without a device");
    Sleep(500);
    CHECK(thread_count() == baseline + 1, "the silent voice: %d threads, %d before", thread_count(), baseline);
    double before = now_ms();
    CHECK(m.stop_all() == 1, "stop-all");
    CHECK(now_ms() - before < 1000, "stop-all took %.0f ms", now_ms() - before);
    CHECK(voices_ended(baseline, 0), "the silent voice does not end at stop-all");
    CHECK(m.play(&t) == 1, "play again");
    Sleep(300);
    const double ms = m.unload();
    CHECK(ms < 1000, "FreeLibrary took %.0f ms", ms);
    CHECK(gone_within_a_second(program_folder(), baseline), "the silent voice does not end at the unload: %s",
          library_gone() ? "the library has left" : "the library stays loaded");
}

// ---- a benchmark (bench/wine_voices.sh): CPU of the whole process per second of sound

double process_cpu_ms() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ms = [](FILETIME t) { return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0; };
    return ms(kernel) + ms(user);
}

void bench() {
    Mixer m;
    if (!m.load()) {
        std::printf("the mixer does not load\n");
        ++failures;
        return;
    }
    const int baseline = idle_threads(m);
    const double seconds = 5;
    std::printf("| voices (44100 Hz, 16 bit, stereo, %.0f s each) | CPU of the Wine process per second of sound |\n",
                seconds);
    std::printf("|---|---|\n");
    // The reference: the process with the library loaded and no sound, for as long.
    double cpu = process_cpu_ms(), t = now_ms();
    Sleep(DWORD(seconds * 1000));
    const double idle = (process_cpu_ms() - cpu) / ((now_ms() - t) / 1000);
    std::printf("| 0 (reference: idle, the output opened once before) | %.1f ms |\n", idle);
    for (int voices : {1, 8}) {
        std::vector<Bytes> tones;
        for (int k = 0; k < voices; ++k) tones.push_back(tone(44100, 2, 16, 300 + 100 * k, seconds * 1000, 0.1));
        cpu = process_cpu_ms();
        t = now_ms();
        for (auto& tn : tones) m.play(&tn);
        Sleep(DWORD(seconds * 1000));  // not polling: a thread snapshot costs more than the voices
        const double used = (process_cpu_ms() - cpu) / ((now_ms() - t) / 1000);
        if (!voices_ended(baseline, 0)) ++failures;
        std::printf("| %d | %.1f ms |\n", voices, used);
    }
    m.unload();
}

}  // namespace

// A fault on any thread (say, one left running in an unmapped library) ends the run as failed,
// with no debugger.
LONG WINAPI on_fault(EXCEPTION_POINTERS* e) {
    std::printf("fault %08lx at %p\n", (unsigned long)e->ExceptionRecord->ExceptionCode,
                e->ExceptionRecord->ExceptionAddress);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

int main(int argc, char** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(on_fault);
    CloseHandle(CreateThread(nullptr, 0, watch_unloads, nullptr, 0, nullptr));
    const std::string which = argc > 1 ? argv[1] : "";
    if (which == "warm-up") return 0;
    if (which == "block") information_block();
    else if (which == "refusals") refusals();
    else if (which == "formats") formats();
    else if (which == "mixing") mixing();
    else if (which == "unload") unload_while_playing();
    else if (which == "delete") delete_and_reload();
    else if (which == "copy") copy_from_another_path();
    else if (which == "silent") silent_voice();
    else if (which == "cycles") cycles();
    else if (which == "exit") exit_while_playing(false);
    else if (which == "exit-unloading") exit_while_playing(true);
    else if (which == "no-device") no_device();
    else if (which == "bench") bench();
    else {
        std::printf("unknown case \"%s\"\n", which.c_str());
        return 2;
    }
    if (which != "bench") std::printf("%s: %d failure(s)\n", which.c_str(), failures);
    return failures ? 1 : 0;
}
