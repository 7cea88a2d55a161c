// Done callbacks called back into the wave output: a reset or close made from inside a done
// callback keeps the promise that callbacks run one at a time, in the order the buffers finished.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "sound_test_util.h"
#include "wave_stream.h"
#include "waveout.h"
#include "waveout_virtual.h"

using namespace sound_test;
namespace vd = waveout::virtual_device;

namespace {

const WAVEFORMATEX kFormat = {WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};

// Two streams, a and b. The callback of a's first buffer waits until b's buffer has been handed
// back behind it (the test says so once play() has returned), then resets a (its second buffer still queued) and tries to close it; the
// callback of a's last buffer closes a, as a voice ends.
struct Scene {
    HWAVEOUT a = nullptr, b = nullptr;
    Buffer a1{pattern(400, 1)}, a2{pattern(400, 2)}, b1{pattern(400, 3)};
    std::mutex m;
    std::vector<WAVEHDR*> order;
    std::atomic<int> depth{0}, deepest{0};
    std::atomic<bool> in_first{false}, b_played{false}, second_done_at_reset{false};
    std::atomic<MMRESULT> reset_result{99}, early_close{99}, last_close{99};

    static void proc(HWAVEOUT h, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
        auto* s = reinterpret_cast<Scene*>(instance);
        if (msg != WOM_DONE) return;
        const int d = ++s->depth;
        if (d > s->deepest) s->deepest = d;
        auto* header = reinterpret_cast<WAVEHDR*>(p1);
        {
            std::lock_guard lock(s->m);
            s->order.push_back(header);
        }
        if (header == &s->a1.header) {
            s->in_first = true;
            eventually([s] { return s->b_played.load(); });
            s->reset_result = waveOutReset(h);
            s->second_done_at_reset = (s->a2.header.dwFlags & WHDR_DONE) && !(s->a2.header.dwFlags & WHDR_INQUEUE);
            s->early_close = waveOutClose(h);  // a2's callback is still to come
        } else if (header == &s->a2.header) {
            s->last_close = waveOutClose(h);
        }
        --s->depth;
    }
};

TEST(CallbackOrder, ResetFromADoneCallbackDeliversAfterItInTheOrderBuffersFinished) {
    ASSERT_TRUE(vd::select(1, vd::Pace::on_command));
    Scene s;
    for (HWAVEOUT* h : {&s.a, &s.b})
        ASSERT_EQ(waveOutOpen(h, WAVE_MAPPER, &kFormat, reinterpret_cast<uintptr_t>(&Scene::proc),
                              reinterpret_cast<uintptr_t>(&s), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    for (auto [h, buffer] : {std::pair{s.a, &s.a1}, {s.a, &s.a2}, {s.b, &s.b1}}) {
        ASSERT_EQ(waveOutPrepareHeader(h, &buffer->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, &buffer->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(vd::play(0, 1), 1u);
    ASSERT_TRUE(eventually([&] { return s.in_first.load(); }));
    ASSERT_EQ(vd::play(1, 1), 1u);  // b1 finishes while a1's callback runs, ahead of a2's reset
    s.b_played = true;
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(s.m);
        return s.order.size() == 3;
    }));
    EXPECT_EQ(s.reset_result.load(), MMSYSERR_NOERROR);
    EXPECT_TRUE(s.second_done_at_reset) << "the reset hands the buffer back before it returns";
    EXPECT_EQ(s.early_close.load(), WAVERR_STILLPLAYING) << "a callback of the stream was still to come";
    EXPECT_EQ(s.order, (std::vector<WAVEHDR*>{&s.a1.header, &s.b1.header, &s.a2.header}));
    EXPECT_EQ(s.deepest.load(), 1) << "a callback ran inside another";
    ASSERT_TRUE(eventually([&] { return s.last_close != 99; }));
    EXPECT_EQ(s.last_close.load(), MMSYSERR_NOERROR);
    EXPECT_FALSE(vd::streams()[0].open);
    EXPECT_EQ(waveOutClose(s.b), MMSYSERR_NOERROR);
}

}  // namespace
