// Whether the sound server behind SDL's PulseAudio driver answers: a connection of its own, made
// and given up within a time limit on the calling thread, so that a server that has stopped
// answering (stopped, hung) is told from one that is merely slow to ask for sound, without
// anything waiting for it. SDL's own connection would wait without end. See state.h.
#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <string.h>

#include <SDL.h>

#include "state.h"

namespace waveout::internal {

ServerAnswer probe_sound_server(std::chrono::milliseconds limit) {
    const char* driver = SDL_GetCurrentAudioDriver();
    if (!driver || strcmp(driver, "pulseaudio") != 0) return ServerAnswer::answers;  // no server to ask
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return ServerAnswer::silent;
    ServerAnswer answer = ServerAnswer::silent;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Keyrain");
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        answer = ServerAnswer::gone;
    } else if (context) {
        const auto until = Clock::now() + limit;
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                answer = ServerAnswer::answers;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) {
                answer = ServerAnswer::gone;
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
            if (left <= 0) break;
            // One round of the loop, its poll bounded by what is left of the limit.
            if (pa_mainloop_prepare(loop, int(left)) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                break;
        }
        pa_context_disconnect(context);
    }
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    return answer;
}

}  // namespace waveout::internal
