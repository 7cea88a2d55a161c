// Whether the sound server behind SDL's PulseAudio driver answers: a connection of its own, made
// and given up within a time limit on the calling thread, so that a server that has stopped
// answering (stopped, hung) is told from one that is merely slow to ask for sound, without
// anything waiting for it. SDL's own connection would wait without end. See state.h.
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <vector>

#include <SDL.h>

#include "state.h"

namespace waveout::internal {

namespace {

// Runs the loop until `done` holds or `until` has passed; false then.
template <class Done>
bool run_until(pa_mainloop* loop, Clock::time_point until, Done done) {
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        // One round of the loop, its poll bounded by what is left.
        if (pa_mainloop_prepare(loop, int(left)) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
            return false;
    }
    return true;
}

// A connection of the wave output's own to the server, given up at `until`.
struct Connection {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    ServerAnswer answer = ServerAnswer::silent;

    explicit Connection(Clock::time_point until) {
        loop = pa_mainloop_new();
        if (!loop) return;
        context = pa_context_new(pa_mainloop_get_api(loop), "Keyrain");
        if (!context) return;
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            answer = ServerAnswer::gone;
            return;
        }
        run_until(loop, until, [&] {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) answer = ServerAnswer::answers;
            if (!PA_CONTEXT_IS_GOOD(state)) answer = ServerAnswer::gone;
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
    }
    ~Connection() {
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_mainloop_free(loop);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Waits for an operation; false when it has not completed by `until`.
    bool wait(pa_operation* op, Clock::time_point until) {
        if (!op) return false;
        const bool done = run_until(loop, until, [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        if (!done) pa_operation_cancel(op);
        pa_operation_unref(op);
        return done;
    }
};

}  // namespace

bool on_sound_server() {
    const char* driver = SDL_GetCurrentAudioDriver();
    return driver && strcmp(driver, "pulseaudio") == 0;
}

// Before SDL's audio subsystem starts: whether the first driver it tries is the sound server's
// (the one asked for, or SDL's first).
bool starts_on_sound_server() {
    const char* asked = SDL_GetHint(SDL_HINT_AUDIODRIVER);
    if (asked && *asked) return strncmp(asked, "pulseaudio", 10) == 0 && (asked[10] == 0 || asked[10] == ',');
    return SDL_GetNumAudioDrivers() > 0 && strcmp(SDL_GetAudioDriver(0), "pulseaudio") == 0;
}

ServerAnswer probe_sound_server(std::chrono::milliseconds limit) {
    const bool server = SDL_WasInit(SDL_INIT_AUDIO) ? on_sound_server() : starts_on_sound_server();
    if (!server) return ServerAnswer::answers;  // no server to ask
    return Connection(Clock::now() + limit).answer;
}

// SDL's audio thread of a stream waits for the server to ask for sound before it looks whether
// the stream is being closed, and a null sink asks for none for up to two seconds after a stream
// has started: the close would wait that long. The server ends the streams of this process's
// output (SDL's, named kStreamName; a stream ended by the server wakes SDL's thread at once), and
// SDL then closes its side.
ServerAnswer end_own_streams(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    Connection server(until);
    if (server.answer != ServerAnswer::answers) return server.answer;
    struct Found {
        std::set<uint32_t> clients;  // the clients of this process
        std::vector<uint32_t> streams;
    } found;
    // (No std::to_string: its table would be a unique symbol, which keeps a library loaded.)
    char pid[24];
    snprintf(pid, sizeof pid, "%ld", long(getpid()));
    auto client_cb = [](pa_context*, const pa_client_info* i, int eol, void* data) {
        if (eol || !i) return;
        const char* p = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        auto* f = static_cast<std::pair<Found*, const char*>*>(data);
        if (p && strcmp(f->second, p) == 0) f->first->clients.insert(i->index);
    };
    std::pair<Found*, const char*> ask{&found, pid};
    if (!server.wait(pa_context_get_client_info_list(server.context, client_cb, &ask), until))
        return ServerAnswer::silent;
    auto input_cb = [](pa_context*, const pa_sink_input_info* i, int eol, void* data) {
        if (eol || !i) return;
        auto* f = static_cast<Found*>(data);
        const char* name = pa_proplist_gets(i->proplist, PA_PROP_MEDIA_NAME);
        if (f->clients.count(i->client) && name && strcmp(name, kStreamName) == 0) f->streams.push_back(i->index);
    };
    if (!server.wait(pa_context_get_sink_input_info_list(server.context, input_cb, &found), until))
        return ServerAnswer::silent;
    for (uint32_t stream : found.streams)
        if (!server.wait(pa_context_kill_sink_input(server.context, stream, nullptr, nullptr), until))
            return ServerAnswer::silent;
    return ServerAnswer::answers;
}

}  // namespace waveout::internal
