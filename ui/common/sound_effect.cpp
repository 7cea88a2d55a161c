// Sound effects: each WAV image is read (by the mixer's reader of plain PCM images, which reads
// the built-in pop) and played once on its own stream of the wave output.
// A worker thread of its own loads the wave output at the first need, then opens, writes and
// closes the streams, so the UI thread never waits for the audio system; the done callback only
// tells the worker that a stream has played out.
//
// The wave output is loaded by the backend (wave_out_loader.h). On Linux the program does not link
// it: it and SDL with the sound system's libraries come in with dlopen when sound is first needed
// (here, or when the mixer is bound), so a run that plays nothing never maps them. Both find the same library, which the loader keeps once per process:
// the effects and the mixer share its one output device. Released (no practice under way), the
// worker lets its handle go once the last effect has played, and the library goes unless the
// mixer holds it.
//
// Threads: play, prepare and release come from the UI thread; the worker alone loads, calls and
// unloads the wave output (`wave_`, `library_`, `load_tried_` are the worker's); on_done runs on
// the wave output's callback thread, which the unload ends (the worker holds no lock meanwhile).
// `m_` guards the jobs, the warm-up and release requests, the playing effects and their done
// flags, and quit_.
#include "sound_effect.h"

#include <cstdlib>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform.h"
#include "wav_image.h"
#include "wave_out_loader.h"

namespace ui {

namespace {

class EffectPlayer;

struct Effect {
    ~Effect() { std::free(samples); }
    EffectPlayer* owner = nullptr;
    WAVEFORMATEX format{};
    uint32_t sample_bytes = 0;
    unsigned char* samples = nullptr;  // ReadWavImage's copy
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
        start_worker_locked();
        jobs_.push_back(wav);
        wake_.notify_all();
    }

    void prepare() {
        std::lock_guard lock(m_);
        if (quit_) return;
        start_worker_locked();
        warm_up_ = true;
        release_ = false;
        wake_.notify_all();
    }

    void release() {
        std::lock_guard lock(m_);
        if (quit_ || !worker_.joinable()) return;
        release_ = true;
        warm_up_ = false;
        wake_.notify_all();
    }

private:
    void start_worker_locked() {
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    }

    static void on_done(HWAVEOUT, uint32_t message, uintptr_t instance, uintptr_t, uintptr_t) {
        if (message != WOM_DONE) return;
        auto* e = reinterpret_cast<Effect*>(instance);
        EffectPlayer* self = e->owner;
        std::lock_guard lock(self->m_);
        e->done = true;
        self->wake_.notify_all();
    }

    // On the worker: the wave output loaded at the first need since the last unload; false when
    // it cannot be (it is not tried again until the next unload).
    bool wave_out_ready() {
        if (!load_tried_) {
            load_tried_ = true;
            library_ = load_wave_out(wave_);
        }
        return library_ != nullptr;
    }

    // On the worker, with no effect playing: the wave output let go, and the memory that it and
    // SDL freed given back.
    void unload_wave_out() {
        if (library_) {
            ui::unload_wave_out(library_);
            library_ = nullptr;
            wave_ = WaveOut{};
            give_back_freed_memory_now();
        }
        load_tried_ = false;
    }

    void start(const std::vector<unsigned char>& wav) {
        auto e = std::make_unique<Effect>();
        e->owner = this;
        if (wav.size() > UINT32_MAX ||
            !mixer::ReadWavImage(wav.data(), uint32_t(wav.size()), e->format, e->sample_bytes, e->samples) ||
            e->sample_bytes == 0)
            return;
        if (wave_.get_num_devs() == 0) return;  // no device: silence
        if (wave_.open(&e->stream, WAVE_MAPPER, &e->format, reinterpret_cast<uintptr_t>(&on_done),
                       reinterpret_cast<uintptr_t>(e.get()), CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
            return;
        e->header.lpData = reinterpret_cast<char*>(e->samples);
        e->header.dwBufferLength = e->sample_bytes;
        wave_.prepare(e->stream, &e->header, sizeof(WAVEHDR));
        if (wave_.write(e->stream, &e->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
            finish(*e);
            return;
        }
        std::lock_guard lock(m_);
        playing_.push_back(std::move(e));
    }

    void finish(Effect& e) {
        wave_.reset(e.stream);  // nothing left when it has played out; at exit, cuts it short
        wave_.unprepare(e.stream, &e.header, sizeof(WAVEHDR));
        wave_.close(e.stream);
    }

    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            wake_.wait(lock, [this] {
                return quit_ || warm_up_ || !jobs_.empty() || any_done() ||
                       (release_ && playing_.empty() && load_tried_);
            });
            if (quit_) break;
            std::deque<std::vector<unsigned char>> jobs;
            jobs.swap(jobs_);
            const bool warm_up = warm_up_;
            warm_up_ = false;
            std::vector<std::unique_ptr<Effect>> finished;
            for (auto it = playing_.begin(); it != playing_.end();) {
                if ((*it)->done) {
                    finished.push_back(std::move(*it));
                    it = playing_.erase(it);
                } else {
                    ++it;
                }
            }
            // Effects asked for after the release still play: the release waits for them.
            const bool unload = release_ && playing_.empty() && jobs.empty();
            if (unload) release_ = false;
            lock.unlock();
            for (auto& e : finished) finish(*e);
            if (unload) {
                unload_wave_out();
            } else if ((warm_up || !jobs.empty()) && wave_out_ready()) {
                // Asking for the devices brings the audio system up and opens the output device.
                if (warm_up) wave_.get_num_devs();
                for (auto& wav : jobs) start(wav);
            }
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
    bool warm_up_ = false;
    bool release_ = false;
    bool quit_ = false;
    std::thread worker_;
    // the worker's own
    WaveOut wave_;
    void* library_ = nullptr;
    bool load_tried_ = false;
};

EffectPlayer g_player;  // stopped, with every effect closed, when the program ends

}  // namespace

void play_sound_effect(const std::vector<unsigned char>& wav) { g_player.play(wav); }

void prepare_sound_effects() { g_player.prepare(); }

void release_sound_effects() { g_player.release(); }

}  // namespace ui
