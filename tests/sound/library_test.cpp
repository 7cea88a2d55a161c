// The mixer library as a host sees it: loaded with dlopen, its information block, its commands.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "mixer.h"
#include "sound_test_util.h"
#include "waveout_virtual.h"
#include "../support/process_threads.h"

using namespace sound_test;
namespace vd = waveout::virtual_device;

namespace {

// The same path serves to load the library and, with RTLD_NOLOAD, to ask later whether it is still
// in the process, so both must name one file.
const std::string kLibrary = std::string(KEYRAIN_RUNTIME_DIR) + "/libmixer.so";

// Gives UTF-8 text in GBK, the encoding the library's texts are compared in. A GBK character takes
// at most two bytes and a UTF-8 one at least one, so twice the input always has room. iconv moves
// the pointers and counts down what is left, and the difference is the length: "0000播放函数" is 16
// bytes in, the buffer 36, 24 stay unused, 12 remain.
std::string gbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* o = out.data();
    size_t out_left = out.size();
    iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

using test::thread_count;
using test::thread_stacks;

// Gives each test a freshly loaded library and a newly selected virtual device. Tests reach the
// library through the block that GetNewInf returns and watch the outcome through vd::streams(),
// which belongs to this program's side and can still be read after the library is unloaded.
class Library : public ::testing::Test {
protected:
    void SetUp() override {
        // Selected before anything can play. On this pace a buffer is finished only when a test
        // calls vd::play, so a full queue stays full and the tests can wait for exact counts.
        ASSERT_TRUE(vd::select(1, vd::Pace::on_command));
        handle = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto get = reinterpret_cast<GetNewInfFunction>(dlsym(handle, "GetNewInf"));
        ASSERT_NE(get, nullptr);
        info = get();
        ASSERT_NE(info, nullptr);
    }
    void TearDown() override {
        // A test that unloads the library itself sets handle to null, which keeps it from being
        // closed a second time here.
        if (handle) dlclose(handle);
    }

    // Calls command `index` with a byte-set argument (nullptr: omitted); gives the result cell.
    Cell call(int index, const Bytes* bytes, Cell result = Cell{}) {
        // The block is a local that must outlive the command, which gets only a pointer into it.
        // An omitted argument is a null reference, while an empty byte set is a real block without
        // data; playbuffer answers the two differently, so they must not be merged.
        Bytes block = byte_set_block(bytes ? *bytes : Bytes{});
        Cell arg{};
        arg.type = MIXER_TYPE_BYTES;
        arg.value.reference = bytes ? block.data() : nullptr;
        info->commandEntries[index](&result, 1, &arg);
        return result;
    }
    // The result cell starts zeroed, so a 1 can only have been written by the command.
    int32_t playbuffer(const Bytes* bytes) { return call(5, bytes).value.logical; }

    void* handle = nullptr;
    // Points at the library's own data: not to be used once handle is closed.
    const LibraryInfo* info = nullptr;
};

TEST_F(Library, InformationBlock) {
    const LibraryInfo& i = *info;
    EXPECT_EQ(i.formatNumber, 0x01312D65);
    EXPECT_STREQ(i.identifier, "R699837A9V634o2zUZED7U671249Z090");
    EXPECT_EQ(i.majorVersion, 1);
    EXPECT_EQ(i.minorVersion, 0);
    EXPECT_EQ(i.buildNumber, 2);
    EXPECT_EQ(i.requiredHostMajor, 4);
    EXPECT_EQ(i.requiredHostMinor, 0);
    EXPECT_EQ(i.requiredRuntimeMajor, 4);
    EXPECT_EQ(i.requiredRuntimeMinor, 0);
    // gbk gives a std::string, so this compares the characters; two plain char pointers would be
    // compared by address, hence EXPECT_STREQ for the identifier.
    EXPECT_EQ(i.name, gbk("混音支持库"));
    EXPECT_EQ(i.language, 1);
    EXPECT_EQ(i.description, gbk("本支持库提供多个音乐文件同时播放的支持。支持 WAV 格式的文件。"));
    EXPECT_EQ(i.stateFlags, 0xC0000020u);
    for (const char* p : {i.publisherName, i.publisherPostalCode, i.publisherAddress, i.publisherTelephone,
                          i.publisherFax, i.publisherEmail, i.publisherHomePage})
        EXPECT_NE(p, nullptr);
    EXPECT_EQ(i.otherInfo, gbk("祝您一帆风顺，心想事成！"));
    EXPECT_EQ(i.dataTypeCount, 0);
    EXPECT_EQ(i.dataTypes, nullptr);
    EXPECT_EQ(i.categoryCount, 1);
    // The categories are zero-terminated strings laid end to end, and std::string stops at the
    // first zero. Here the text is 12 bytes with its zero at index 12, so the next entry begins at
    // 13.
    EXPECT_EQ(std::string(i.categories), gbk("0000播放函数"));
    EXPECT_EQ(i.categories[std::strlen(i.categories) + 1], '\0');  // the empty entry that ends the list
    EXPECT_EQ(i.commandCount, 6);
    EXPECT_NE(i.commands, nullptr);
    EXPECT_NE(i.commandEntries, nullptr);
    EXPECT_EQ(i.reserved1, nullptr);
    EXPECT_EQ(i.reserved2, nullptr);
    EXPECT_NE(i.onHostNotify, nullptr);
    EXPECT_EQ(i.reserved3, nullptr);
    EXPECT_EQ(i.reserved4, nullptr);
    EXPECT_EQ(i.constantCount, 0);
    EXPECT_EQ(i.constants, nullptr);
    EXPECT_EQ(i.reserved5, nullptr);
    // The five methods share one entry; playbuffer has its own.
    for (int k = 1; k < 5; ++k) EXPECT_EQ(i.commandEntries[k], i.commandEntries[0]);
    EXPECT_NE(i.commandEntries[5], i.commandEntries[0]);
}

TEST_F(Library, CommandTable) {
    struct Expected {
        const char* name;
        const char* english;
        const char* description;
        int16_t category;
        uint16_t flags;
        uint32_t result;
        const char* arg_name;
        const char* arg_description;
        uint32_t arg_type;
        int32_t arg_flags;
    };
    // Rows stand in command order: a row's position is the index used with commandEntries, so
    // playbuffer must stay last, at 5.
    const Expected table[6] = {
        {"构造函数", "construct", nullptr, -1, 0x0200, 0, nullptr, nullptr, 0, 0},
        {"析构函数", "destruct", nullptr, -1, 0x0100, 0, nullptr, nullptr, 0, 0},
        {"加载", "load", nullptr, -1, 0x8000, 0x80000301u, "数据", "wave 数据", 0x80000005u, 0},
        {"加载文件", "loadfile", nullptr, -1, 0x8000, 0x80000301u, "文件", "一个wave格式文件的文件名", 0x80000004u, 0},
        {"播放", "play", nullptr, -1, 0x8000, 0x80000301u, "索引", "婚姻播放器中，所加载的音频数据的索引", 0x80000301u, 0},
        {"异步播放", "playbuffer", "本命令可以同时播放多个声音文件，自动混音。", 0, 0x8000, 0x80000002u, "声音数据",
         "要播放的声音文件的数据，支持 WAV 格式。当参数为空的时候，停止所有由“异步播放”命令正在播放的声音。",
         0x80000005u, 2},
    };
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const CommandInfo& c = info->commands[k];
        const Expected& e = table[k];
        EXPECT_EQ(c.name, gbk(e.name));
        EXPECT_STREQ(c.englishName, e.english);
        if (e.description) {
            ASSERT_NE(c.description, nullptr);
            EXPECT_EQ(c.description, gbk(e.description));
        } else {
            EXPECT_EQ(c.description, nullptr);
        }
        EXPECT_EQ(c.category, e.category);
        EXPECT_EQ(c.flags, e.flags);
        EXPECT_EQ(c.resultType, e.result);
        EXPECT_EQ(c.reserved, 0);
        EXPECT_EQ(c.level, 1);
        EXPECT_EQ(c.pictureIndex, 0);
        EXPECT_EQ(c.pictureCount, 0);
        // A command without an argument has a null args pointer, so the checks on args[0] below
        // must be skipped.
        if (!e.arg_name) {
            EXPECT_EQ(c.argCount, 0);
            EXPECT_EQ(c.args, nullptr);
            continue;
        }
        ASSERT_EQ(c.argCount, 1);
        ASSERT_NE(c.args, nullptr);
        EXPECT_EQ(c.args[0].name, gbk(e.arg_name));
        EXPECT_EQ(c.args[0].description, gbk(e.arg_description));
        EXPECT_EQ(c.args[0].pictureIndex, 0);
        EXPECT_EQ(c.args[0].pictureCount, 0);
        EXPECT_EQ(c.args[0].type, e.arg_type);
        EXPECT_EQ(c.args[0].defaultValue, 0);
        EXPECT_EQ(c.args[0].flags, e.arg_flags);
    }
}

TEST_F(Library, OnlyGetNewInfIsExportedAndTheBlockIsStable) {
    auto get = reinterpret_cast<GetNewInfFunction>(dlsym(handle, "GetNewInf"));
    EXPECT_EQ(get(), get());
    // dlsym wants the linker's names, so the C++ functions are asked for in mangled form.
    for (const char* hidden : {"_ZN5mixer12StopAllVoicesEv", "_ZN5mixer14ShutdownVoicesEv", "PlayBuffer", "OnHostNotify"})
        EXPECT_EQ(dlsym(handle, hidden), nullptr) << hidden;
}

TEST_F(Library, OnHostNotifyAnswers) {
    EXPECT_EQ(info->onHostNotify(1, reinterpret_cast<intptr_t>(&thread_count), 0), 0);
    for (int32_t message : {0, 2, 3, -1, 1000}) EXPECT_EQ(info->onHostNotify(message, 0, 0), -1) << message;
}

TEST_F(Library, MethodsLeaveTheResultAsTheHostGaveIt) {
    Cell given;
    // A fill that is not zero makes a stray write of zero visible too, which a cleared cell would
    // hide.
    std::memset(&given, 0xA5, sizeof given);
    const Bytes image = wav_image(1, 8000, 8, pattern(100, 1));
    for (int k = 0; k < 5; ++k) {
        Cell r = call(k, &image, given);
        EXPECT_EQ(std::memcmp(&r, &given, sizeof r), 0) << k;
    }
    // The methods were handed a playable image, yet none of them may have opened a stream.
    EXPECT_TRUE(vd::streams().empty());
}

TEST_F(Library, PlaybufferWritesOnlyTheFirstWordOfTheResult) {
    Cell given;
    std::memset(&given, 0xA5, sizeof given);
    const Bytes image = wav_image(1, 8000, 8, pattern(100, 1));
    // Covers both a start and a stop. The cast gives the list one element type; a bare nullptr
    // beside &image would not compile.
    for (const Bytes* arg : {&image, static_cast<const Bytes*>(nullptr)}) {
        Cell r = call(5, arg, given);
        EXPECT_EQ(r.value.logical, 1);
        EXPECT_EQ(std::memcmp(reinterpret_cast<char*>(&r) + 4, reinterpret_cast<char*>(&given) + 4, sizeof r - 4), 0);
    }
}

TEST_F(Library, PlaybufferStartsStopsAndRefuses) {
    const Bytes first = pattern(300000, 1), second = pattern(300000, 2);
    EXPECT_EQ(playbuffer(nullptr), 1);  // nothing plays: true, nothing changes
    const Bytes a = wav_image(1, 11025, 8, first);
    ASSERT_EQ(playbuffer(&a), 1);
    // 300000 bytes make 37 buffers of 8192, more than the 20 a voice keeps queued, so the sound
    // cannot run out before it is stopped.
    ASSERT_TRUE(eventually([] { return vd::streams().size() == 1 && vd::streams()[0].queued == 20; }));
    const Bytes b = wav_image(1, 22050, 8, second);
    ASSERT_EQ(playbuffer(&b), 1);  // one more voice, both play
    ASSERT_TRUE(eventually([] { return vd::streams().size() == 2 && vd::streams()[1].queued == 20; }));

    const Bytes empty;
    Bytes refused = a;
    // Spoils the last letter of the RIFF tag and leaves the rest of the image as it was.
    refused[3] = 'X';
    EXPECT_EQ(playbuffer(&empty), 0);  // an empty byte set is no stop request
    EXPECT_EQ(playbuffer(&refused), 0);
    for (const auto& s : vd::streams()) {
        EXPECT_TRUE(s.open);
        EXPECT_EQ(s.pauses, 0u);
    }
    EXPECT_EQ(vd::streams().size(), 2u);

    EXPECT_EQ(playbuffer(nullptr), 1);  // omitted: every sound stops
    ASSERT_TRUE(eventually([] {
        auto all = vd::streams();
        return std::none_of(all.begin(), all.end(), [](auto& s) { return s.open; });
    }));
    // No buffer was played, so none came free for a twenty-first: exactly the first 163840 bytes
    // were written.
    EXPECT_EQ(vd::streams()[0].written, Bytes(first.begin(), first.begin() + 20 * 8192));
    for (const auto& s : vd::streams()) EXPECT_EQ(s.resets, 1u);
}

TEST_F(Library, UnloadWhilePlayingReturnsAfterEveryVoiceThreadHasEnded) {
    for (int i = 0; i < 3; ++i) {
        const Bytes image = wav_image(2, 11025 * (i + 1), 16, pattern(400000, i));
        ASSERT_EQ(playbuffer(&image), 1);
    }
    ASSERT_TRUE(eventually([] {
        auto all = vd::streams();
        return all.size() == 3 && std::all_of(all.begin(), all.end(), [](auto& s) { return s.queued == 20; });
    }));
    const size_t playing = thread_count();  // the three voice threads among them
    ASSERT_EQ(dlclose(handle), 0);
    handle = nullptr;
    for (const auto& s : vd::streams()) {  // each voice has closed its stream before the unload returned
        EXPECT_FALSE(s.open);
        EXPECT_EQ(s.resets, 1u);
    }
    EXPECT_EQ(dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);  // really gone
    EXPECT_TRUE(eventually([&] { return thread_count() <= playing - 3; }));
}

TEST_F(Library, EndedVoicesLeaveNoThreadBehind) {
    // 3000 bytes fit in one buffer, so a single vd::play ends the sound.
    const Bytes image = wav_image(1, 22050, 16, pattern(3000, 1));
    auto all_closed = [](size_t n) {
        auto all = vd::streams();
        return all.size() == n && std::none_of(all.begin(), all.end(), [](auto& s) { return s.open; });
    };
    // The idle figure: once one sound has come and gone (the wave output's own threads are up)
    // and its voice's thread has ended, one thread fewer than while it played.
    ASSERT_EQ(playbuffer(&image), 1);
    ASSERT_TRUE(eventually([] { return vd::streams().size() == 1 && vd::streams()[0].queued == 1; }));
    const size_t playing_threads = thread_count();
    ASSERT_EQ(vd::play(0, 1), 1u);
    ASSERT_TRUE(eventually([&] { return all_closed(1) && thread_count() <= playing_threads - 1; }));
    // Selecting again also starts the stream list afresh, which is why the count awaited below is
    // 200 and not 201.
    ASSERT_TRUE(vd::select(1, vd::Pace::fast, false));  // its pump is one of the idle threads
    const size_t idle_threads = thread_count();
    const size_t idle_stacks = thread_stacks();

    // Long enough on the fast pace (30 buffers) that all are still playing when the last starts.
    const Bytes longer = wav_image(1, 22050, 16, pattern(30 * 8192, 2));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(playbuffer(&longer), 1);
    ASSERT_TRUE(eventually([&] { return all_closed(200); }));
    // Every voice thread gone within a second, with no further call. The C library keeps up to
    // 40 MB of freed stacks for threads to come (four of 8 MB), and one thread may wait to be
    // joined by the next voice that ends.
    EXPECT_TRUE(eventually([&] { return thread_count() == idle_threads; }, std::chrono::seconds(1)))
        << thread_count() << " threads against " << idle_threads;
    // The allowance of five is the four stacks the C library may keep plus the one thread that may
    // still wait to be joined.
    EXPECT_TRUE(eventually([&] { return thread_stacks() <= idle_stacks + 5; }, std::chrono::seconds(1)))
        << thread_stacks() << " thread stacks mapped against " << idle_stacks;
}

TEST_F(Library, LostDeviceEndsItsVoicesAndALaterPlayOpensTheOutputAgain) {
    const Bytes tune = wav_image(2, 44100, 16, pattern(400000, 4));  // 49 buffers
    ASSERT_EQ(playbuffer(&tune), 1);
    ASSERT_TRUE(eventually([] { return vd::streams().size() == 1 && vd::streams()[0].queued == 20; }));
    ASSERT_EQ(vd::play(0, 3), 3u);
    vd::lose();  // nothing will ever play the other buffers
    // The voice ends as if it had played out: its stream closes with no stop and no reset.
    EXPECT_TRUE(eventually([] { return !vd::streams()[0].open; }, std::chrono::seconds(1)));
    // A stopped voice shows one reset, so zero tells this ending apart from a stop.
    EXPECT_EQ(vd::streams()[0].resets, 0u);
    EXPECT_EQ(vd::streams()[0].played.size(), 3u * 8192);
    // A later play opens the output again and plays as before.
    ASSERT_EQ(playbuffer(&tune), 1);
    ASSERT_TRUE(eventually([] { return vd::streams().size() == 2 && vd::streams()[1].queued == 20; }));
    EXPECT_EQ(vd::play(1, 20), 20u);
    // The samples start after the 44 header bytes. Of the 49 buffers 20 are played here and 29
    // remain, so the voice is still busy when the library is unloaded.
    EXPECT_EQ(vd::streams()[1].played, Bytes(tune.begin() + 44, tune.begin() + 44 + 20 * 8192));
    const auto t = std::chrono::steady_clock::now();
    ASSERT_EQ(dlclose(handle), 0);  // stops the second while it plays
    handle = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(1));
}

}  // namespace
