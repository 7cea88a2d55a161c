// Sound effects: each WAV image is decoded and played once on its own stream of the wave output.
// A worker thread of its own opens, writes and closes the streams, so the UI thread never waits
// for the audio system; the done callback only tells the worker that a stream has played out.
#include "sound_effect.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "waveout.h"

namespace ui {

namespace {

class EffectPlayer;

struct Effect {
    EffectPlayer* owner = nullptr;
    waveout::PcmSound sound;
    WAVEHDR header{};
    HWAVEOUT stream = nullptr;
    bool done = false;
};

class EffectPlayer {
public:
    ~EffectPlayer() {
        {
            std::lock_guard lock(m_);
            if (!worker_.joinable()) return;
            quit_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    void play(const std::vector<unsigned char>& wav) {
        std::lock_guard lock(m_);
        if (quit_) return;
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        jobs_.push_back(wav);
        wake_.notify_all();
    }

private:
    static void on_done(HWAVEOUT, uint32_t message, uintptr_t instance, uintptr_t, uintptr_t) {
        if (message != WOM_DONE) return;
        auto* e = reinterpret_cast<Effect*>(instance);
        EffectPlayer* self = e->owner;
        std::lock_guard lock(self->m_);
        e->done = true;
        self->wake_.notify_all();
    }

    void start(const std::vector<unsigned char>& wav) {
        auto e = std::make_unique<Effect>();
        e->owner = this;
        if (!waveout::LoadWavImage(wav.data(), wav.size(), e->sound) || e->sound.samples.empty()) return;
        if (waveOutGetNumDevs() == 0) return;  // no device: silence
        if (waveOutOpen(&e->stream, WAVE_MAPPER, &e->sound.format, reinterpret_cast<uintptr_t>(&on_done),
                        reinterpret_cast<uintptr_t>(e.get()), CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
            return;
        e->header.lpData = reinterpret_cast<char*>(e->sound.samples.data());
        e->header.dwBufferLength = uint32_t(e->sound.samples.size());
        waveOutPrepareHeader(e->stream, &e->header, sizeof(WAVEHDR));
        if (waveOutWrite(e->stream, &e->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
            finish(*e);
            return;
        }
        std::lock_guard lock(m_);
        playing_.push_back(std::move(e));
    }

    static void finish(Effect& e) {
        waveOutReset(e.stream);  // nothing left when it has played out; at exit, cuts it short
        waveOutUnprepareHeader(e.stream, &e.header, sizeof(WAVEHDR));
        waveOutClose(e.stream);
    }

    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || !jobs_.empty() || any_done(); });
            if (quit_) break;
            std::deque<std::vector<unsigned char>> jobs;
            jobs.swap(jobs_);
            std::vector<std::unique_ptr<Effect>> finished;
            for (auto it = playing_.begin(); it != playing_.end();) {
                if ((*it)->done) {
                    finished.push_back(std::move(*it));
                    it = playing_.erase(it);
                } else {
                    ++it;
                }
            }
            lock.unlock();
            for (auto& e : finished) finish(*e);
            for (auto& wav : jobs) start(wav);
            lock.lock();
        }
        std::deque<std::unique_ptr<Effect>> left;
        left.swap(playing_);
        lock.unlock();
        for (auto& e : left) finish(*e);
    }

    bool any_done() const {
        for (const auto& e : playing_)
            if (e->done) return true;
        return false;
    }

    std::mutex m_;
    std::condition_variable wake_;
    std::deque<std::vector<unsigned char>> jobs_;
    std::deque<std::unique_ptr<Effect>> playing_;
    bool quit_ = false;
    std::thread worker_;
};

EffectPlayer g_player;  // stopped, with every effect closed, when the program ends

}  // namespace

void play_sound_effect(const std::vector<unsigned char>& wav) { g_player.play(wav); }

}  // namespace ui
