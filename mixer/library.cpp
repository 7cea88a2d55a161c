// The library's boundary: the information block returned by GetNewInf (the only export), the
// command entries, the notification handler, and the load and unload entries.
#include <cstring>

#include "engine.h"
#include "mixer.h"
#if !defined(_WIN32)
#include "voices.h"
#endif

namespace mixer {
namespace {

// Texts of the block in GBK. The glosses give each in UTF-8.
// "混音支持库"
constexpr char kName[] = "\xBB\xEC\xD2\xF4\xD6\xA7\xB3\xD6\xBF\xE2";
// "本支持库提供多个音乐文件同时播放的支持。支持 WAV 格式的文件。"
constexpr char kDescription[] =
    "\xB1\xBE\xD6\xA7\xB3\xD6\xBF\xE2\xCC\xE1\xB9\xA9\xB6\xE0\xB8\xF6\xD2\xF4\xC0\xD6\xCE\xC4\xBC\xFE"
    "\xCD\xAC\xCA\xB1\xB2\xA5\xB7\xC5\xB5\xC4\xD6\xA7\xB3\xD6\xA1\xA3\xD6\xA7\xB3\xD6 WAV "
    "\xB8\xF1\xCA\xBD\xB5\xC4\xCE\xC4\xBC\xFE\xA1\xA3";
// "祝您一帆风顺，心想事成！"
constexpr char kOtherInfo[] =
    "\xD7\xA3\xC4\xFA\xD2\xBB\xB7\xAB\xB7\xE7\xCB\xB3\xA3\xAC\xD0\xC4\xCF\xEB\xCA\xC2\xB3\xC9\xA3\xA1";
// "0000播放函数", then the empty entry that ends the list
constexpr char kCategories[] = "0000\xB2\xA5\xB7\xC5\xBA\xAF\xCA\xFD\0";

// Publisher texts.
constexpr char kPublisher[] = "Keyrain";
constexpr char kPostalCode[] = "";
constexpr char kAddress[] = "";
constexpr char kTelephone[] = "";
constexpr char kFax[] = "";
constexpr char kEmail[] = "";
constexpr char kHomePage[] = "";

// Command names: "构造函数", "析构函数", "加载", "加载文件", "播放", "异步播放"
constexpr char kConstruct[] = "\xB9\xB9\xD4\xEC\xBA\xAF\xCA\xFD";
constexpr char kDestruct[] = "\xCE\xF6\xB9\xB9\xBA\xAF\xCA\xFD";
constexpr char kLoad[] = "\xBC\xD3\xD4\xD8";
constexpr char kLoadFile[] = "\xBC\xD3\xD4\xD8\xCE\xC4\xBC\xFE";
constexpr char kPlay[] = "\xB2\xA5\xB7\xC5";
constexpr char kPlayBuffer[] = "\xD2\xEC\xB2\xBD\xB2\xA5\xB7\xC5";
// "本命令可以同时播放多个声音文件，自动混音。"
constexpr char kPlayBufferDescription[] =
    "\xB1\xBE\xC3\xFC\xC1\xEE\xBF\xC9\xD2\xD4\xCD\xAC\xCA\xB1\xB2\xA5\xB7\xC5\xB6\xE0\xB8\xF6\xC9\xF9"
    "\xD2\xF4\xCE\xC4\xBC\xFE\xA3\xAC\xD7\xD4\xB6\xAF\xBB\xEC\xD2\xF4\xA1\xA3";

// Arguments: "数据" / "wave 数据"; "文件" / "一个wave格式文件的文件名";
// "索引" / "婚姻播放器中，所加载的音频数据的索引"; "声音数据" / "要播放的声音文件的数据，支持 WAV
// 格式。当参数为空的时候，停止所有由“异步播放”命令正在播放的声音。"
const ArgInfo kLoadArg[] = {{"\xCA\xFD\xBE\xDD", "wave \xCA\xFD\xBE\xDD", 0, 0, MIXER_TYPE_BYTES, 0, 0}};
const ArgInfo kLoadFileArg[] = {{"\xCE\xC4\xBC\xFE",
                                 "\xD2\xBB\xB8\xF6wave\xB8\xF1\xCA\xBD\xCE\xC4\xBC\xFE\xB5\xC4\xCE\xC4\xBC\xFE\xC3\xFB",
                                 0, 0, MIXER_TYPE_TEXT, 0, 0}};
const ArgInfo kPlayArg[] = {{"\xCB\xF7\xD2\xFD",
                             "\xBB\xE9\xD2\xF6\xB2\xA5\xB7\xC5\xC6\xF7\xD6\xD0\xA3\xAC\xCB\xF9\xBC\xD3\xD4\xD8\xB5\xC4"
                             "\xD2\xF4\xC6\xB5\xCA\xFD\xBE\xDD\xB5\xC4\xCB\xF7\xD2\xFD",
                             0, 0, MIXER_TYPE_INTEGER, 0, 0}};
const ArgInfo kPlayBufferArg[] = {
    {"\xC9\xF9\xD2\xF4\xCA\xFD\xBE\xDD",
     "\xD2\xAA\xB2\xA5\xB7\xC5\xB5\xC4\xC9\xF9\xD2\xF4\xCE\xC4\xBC\xFE\xB5\xC4\xCA\xFD\xBE\xDD\xA3\xAC\xD6\xA7"
     "\xB3\xD6 WAV \xB8\xF1\xCA\xBD\xA1\xA3\xB5\xB1\xB2\xCE\xCA\xFD\xCE\xAA\xBF\xD5\xB5\xC4\xCA\xB1\xBA\xF2\xA3"
     "\xAC\xCD\xA3\xD6\xB9\xCB\xF9\xD3\xD0\xD3\xC9\xA1\xB0\xD2\xEC\xB2\xBD\xB2\xA5\xB7\xC5\xA1\xB1\xC3\xFC\xC1"
     "\xEE\xD5\xFD\xD4\xDA\xB2\xA5\xB7\xC5\xB5\xC4\xC9\xF9\xD2\xF4\xA1\xA3",
     0, 0, MIXER_TYPE_BYTES, 0, 2}};

// name, English name, description, category, flags, result, reserved, level, pictures, arguments
const CommandInfo kCommands[6] = {
    {kConstruct, "construct", nullptr, -1, 0x0200, MIXER_TYPE_NONE, 0, 1, 0, 0, 0, nullptr},
    {kDestruct, "destruct", nullptr, -1, 0x0100, MIXER_TYPE_NONE, 0, 1, 0, 0, 0, nullptr},
    {kLoad, "load", nullptr, -1, 0x8000, MIXER_TYPE_INTEGER, 0, 1, 0, 0, 1, kLoadArg},
    {kLoadFile, "loadfile", nullptr, -1, 0x8000, MIXER_TYPE_INTEGER, 0, 1, 0, 0, 1, kLoadFileArg},
    {kPlay, "play", nullptr, -1, 0x8000, MIXER_TYPE_INTEGER, 0, 1, 0, 0, 1, kPlayArg},
    {kPlayBuffer, "playbuffer", kPlayBufferDescription, 0, 0x8000, MIXER_TYPE_LOGICAL, 0, 1, 0, 0, 1,
     kPlayBufferArg},
};

// The methods of the mixing player type, which the block does not register.
void EmptyMethod(Cell*, int32_t, Cell*) {}

void PlayBufferUnguarded(Cell* result, Cell* args) {
    const void* block = args ? args[0].value.reference : nullptr;
    if (!block) {
        result->value.logical = StopAll();
        return;
    }
    const auto* bytes = static_cast<const unsigned char*>(block);
    uint32_t count;
    std::memcpy(&count, bytes + 4, sizeof count);
    result->value.logical = PlayImage(bytes + 8, count);
}

// The C entry: nothing thrown below crosses it; a failure gives false.
void PlayBuffer(Cell* result, int32_t, Cell* args) {
    try {
        PlayBufferUnguarded(result, args);
    } catch (...) {
        result->value.logical = 0;
    }
}

int32_t OnHostNotify(int32_t message, intptr_t, intptr_t) { return message == MIXER_NOTIFY_HOST_FUNCTION ? 0 : -1; }

const CommandEntry kEntries[6] = {EmptyMethod, EmptyMethod, EmptyMethod, EmptyMethod, EmptyMethod, PlayBuffer};

const LibraryInfo kInfo = {
    MIXER_FORMAT_NUMBER,
    MIXER_IDENTIFIER,
    1,  // version 1.0, build 2
    0,
    2,
    4,  // host 4.0
    0,
    4,  // core runtime 4.0
    0,
    kName,
    1,  // Chinese, GBK
    kDescription,
    0xC0000020u,
    kPublisher,
    kPostalCode,
    kAddress,
    kTelephone,
    kFax,
    kEmail,
    kHomePage,
    kOtherInfo,
    0,
    nullptr,
    1,
    kCategories,
    6,
    kCommands,
    kEntries,
    nullptr,
    nullptr,
    OnHostNotify,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr,
};

// The load and unload entries.
#if defined(_WIN32)
}  // namespace
}  // namespace mixer

// Both notices run under the loader lock and wait for nothing. No voice runs code of this DLL
// (the voices live in the engine beside it, engine_link_win32.cpp), so a FreeLibrary of the
// host's unmaps it at once: its detach signals every voice to stop, and they silence and close
// their outputs on their own threads, then leave the engine. At the process's exit the voices'
// threads are already gone, and nothing is done.
extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) mixer::LocateEngine(self);
    if (reason == DLL_PROCESS_DETACH && !reserved) mixer::StopEngineVoices();
    return TRUE;
}

extern "C" __declspec(dllexport) const LibraryInfo* GetNewInf(void) { return &mixer::kInfo; }
#else
// The unload waits for every voice thread while it holds the dynamic loader's lock, so no voice
// thread may need the loader: the library is bound at load (-z now), and the output is brought
// up on the host's thread (StartVoice), not by a voice.
__attribute__((constructor)) void LibraryLoaded() { CreateRegistry(); }
__attribute__((destructor)) void LibraryUnloaded() { DestroyRegistry(); }

}  // namespace
}  // namespace mixer

extern "C" __attribute__((visibility("default"))) const LibraryInfo* GetNewInf(void) { return &mixer::kInfo; }
#endif
