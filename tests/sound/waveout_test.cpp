// The wave output's promises, checked on its virtual device.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "sound_test_util.h"
#include "wave_stream.h"
#include "waveout.h"
#include "waveout_virtual.h"

using namespace sound_test;
namespace vd = waveout::virtual_device;

namespace {

// Drives the waveOut calls against a virtual device and checks return codes, header flags, done
// callbacks and the bytes played. Each test first selects a device count and a pace, which is
// refused while a stream is open, so every stream must be closed before the next select. On the
// on_command pace buffers sound when the test calls play; on the fast pace they sound by
// themselves. Callbacks may arrive later, so tests wait for them or rely on reset and close to
// have delivered them.
WAVEFORMATEX pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
    // Multiplied before the division: 2 channels of 16 bits give 4 bytes a frame, and 44100 of
    // those make 176400 bytes a second.
    const uint16_t block = uint16_t(channels * bits / 8);
    return {WAVE_FORMAT_PCM, channels, rate, rate * block, block, bits, 0};
}

// Records the callbacks; a callback also looks at the device record, which would deadlock if
// callbacks ran under the wave output's lock.
struct Recorder {
    std::mutex m;
    std::vector<WAVEHDR*> done;
    std::atomic<int> calls{0};

    static void proc(HWAVEOUT, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
        auto* r = reinterpret_cast<Recorder*>(instance);
        (void)vd::streams();
        // Taken only after the device record has been read, so this lock is never held while
        // waiting for the wave output's.
        std::lock_guard lock(r->m);
        if (msg == WOM_DONE) r->done.push_back(reinterpret_cast<WAVEHDR*>(p1));
        ++r->calls;
    }
    size_t count() {
        std::lock_guard lock(m);
        return done.size();
    }
};

TEST(WaveOut, PrepareWritePlayInOrderUnprepare) {
    ASSERT_TRUE(vd::select(1, vd::Pace::on_command));
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
    Recorder r;
    HWAVEOUT h = open_stream(r, pcm(2, 44100, 16));
    Buffer a(pattern(1000, 1)), b(pattern(3, 2)), c(pattern(4096, 3));
    EXPECT_EQ(waveOutWrite(h, &a.header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    for (Buffer* x : {&a, &b, &c}) {
        ASSERT_EQ(waveOutPrepareHeader(h, &x->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_TRUE(x->header.dwFlags & WHDR_PREPARED);
        ASSERT_EQ(waveOutWrite(h, &x->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // Nothing sounds before play on this pace, so all three buffers are surely still queued here,
    // and the refused close must leave the stream usable.
    EXPECT_EQ(waveOutUnprepareHeader(h, &a.header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(h), WAVERR_STILLPLAYING);
    EXPECT_EQ(vd::play(0, 3), 3u);
    ASSERT_TRUE(eventually([&] { return r.count() == 3; }));
    EXPECT_EQ(r.done, (std::vector<WAVEHDR*>{&a.header, &b.header, &c.header}));
    // 1000 + 3 + 4096 = 5099 bytes; 3 bytes are no whole 4-byte frame, yet no padding may follow
    // them.
    Bytes all = a.data;
    all.insert(all.end(), b.data.begin(), b.data.end());
    all.insert(all.end(), c.data.begin(), c.data.end());
    EXPECT_EQ(vd::streams()[0].played, all);  // one after another, nothing between
    for (Buffer* x : {&a, &b, &c}) {
        EXPECT_TRUE(x->header.dwFlags & WHDR_DONE);
        EXPECT_EQ(waveOutUnprepareHeader(h, &x->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_FALSE(x->header.dwFlags & WHDR_PREPARED);
    }
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutPause(h), MMSYSERR_INVALHANDLE);
}

TEST(WaveOut, ResetReturnsEveryBufferBeforeItReturnsAndCloseEndsTheCallbacks) {
    ASSERT_TRUE(vd::select(1, vd::Pace::on_command));
    Recorder r;
    HWAVEOUT h = open_stream(r, pcm(1, 8000, 8));
    std::vector<Buffer> buffers;
    // All buffers are added before any header is handed over, because growth moves them and
    // changes the header addresses. lpData stays right, since a moved vector keeps its storage.
    for (int i = 0; i < 8; ++i) buffers.emplace_back(pattern(100, i));
    for (auto& x : buffers) {
        waveOutPrepareHeader(h, &x.header, sizeof(WAVEHDR));
        waveOutWrite(h, &x.header, sizeof(WAVEHDR));
    }
    EXPECT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
    EXPECT_EQ(vd::play(0, 1), 0u);  // paused: nothing sounds
    EXPECT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
    EXPECT_EQ(vd::play(0, 3), 3u);  // three callbacks on their way ...
    EXPECT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    // No wait here: 3 sounded and 5 unsounded buffers must be back already, yet only the 3 count
    // as played, 3 * 100 = 300 bytes.
    EXPECT_EQ(r.count(), 8u);  // ... and every buffer back, with its callback, at the return
    for (auto& x : buffers) EXPECT_FALSE(x.header.dwFlags & WHDR_INQUEUE);
    EXPECT_EQ(vd::streams()[0].played.size(), 300u);

    // Buffers sounded just before the close: their callbacks have all run when close returns.
    for (int i = 0; i < 4; ++i) waveOutWrite(h, &buffers[i].header, sizeof(WAVEHDR));
    // The four were written again without a new prepare, as a reset leaves their headers prepared.
    vd::play(0, 4);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    const int calls = r.calls;
    // 8 + 4; calls counts messages of every kind, so an open or close message would push it past
    // 12.
    EXPECT_EQ(calls, 12);
}

TEST(WaveOut, RefusedFormatsAndNoDevice) {
    ASSERT_TRUE(vd::select(1, vd::Pace::on_command));
    Recorder r;
    // Rates past 768 kHz are no PCM in use.
    // Below 1 kHz every buffer would become many seconds of device frames.
    WAVEFORMATEX bad[] = {pcm(2, 44100, 24), pcm(3, 44100, 16), pcm(0, 44100, 16), pcm(2, 0, 16), pcm(1, 8000, 8),
                          pcm(2, 768001, 16), pcm(1, 0x7FFFFFFF, 8), pcm(1, 999, 8), pcm(1, 1, 8)};
    bad[4].wFormatTag = 3;
    // The limits themselves are accepted: 768000 and 1000 open, while 768001 and 999 in the list
    // above are refused.
    for (const WAVEFORMATEX& f : {pcm(2, 768000, 16), pcm(1, 1000, 8)}) {
        HWAVEOUT h = nullptr;
        ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR) << f.nSamplesPerSec;
        EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    }
    WAVEFORMATEX misaligned = pcm(2, 44100, 16);
    misaligned.nBlockAlign = 3;
    for (const WAVEFORMATEX& f : bad) {
        // Starts non-null so that the check below shows a refused open clearing the handle.
        HWAVEOUT h = reinterpret_cast<HWAVEOUT>(1);
        EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
        EXPECT_EQ(h, nullptr);
    }
    HWAVEOUT h = nullptr;
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &misaligned, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);

    // Succeeds only because each stream opened above has been closed.
    ASSERT_TRUE(vd::select(0, vd::Pace::on_command));
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    const WAVEFORMATEX good = pcm(2, 44100, 16);
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &good, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    Buffer x(pattern(10, 1));
    EXPECT_EQ(waveOutPrepareHeader(nullptr, &x.header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(x.header.dwFlags, 0u);
    EXPECT_EQ(vd::refused_writes(), 1u);
}

TEST(WaveOut, SelectRefusedWhileAStreamIsOpen) {
    ASSERT_TRUE(vd::select(1, vd::Pace::fast));
    Recorder r;
    HWAVEOUT h = open_stream(r, pcm(1, 8000, 16));
    // The refusal must also leave the fast pace in force, or the buffer below would never sound,
    // as nothing here calls play.
    EXPECT_FALSE(vd::select(1, vd::Pace::on_command));
    Buffer x(pattern(64, 1));
    waveOutPrepareHeader(h, &x.header, sizeof(WAVEHDR));
    waveOutWrite(h, &x.header, sizeof(WAVEHDR));
    ASSERT_TRUE(eventually([&] { return r.count() == 1; }));  // the fast pace sounds it by itself
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(vd::select(1, vd::Pace::on_command));
}

}  // namespace
