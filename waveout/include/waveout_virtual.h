// The virtual output device of the wave output, for tests: it stands in for the sound card
// behind the same waveOut* functions, consumes buffers on the test's command (or at a fast fixed
// pace) and records what every stream did, so playback is checked exactly and without a clock.
// Every function may be called from any thread and from a done callback, except select() and
// unselect(), which wait for the fast pace's thread and so not from a callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "waveout.h"

namespace waveout::virtual_device {

enum class Pace {
    on_command,  // a buffer sounds only when the test calls play()
    fast,        // every open, unpaused stream sounds one buffer about every millisecond
};

// What one stream did, from its open on.
struct StreamLog {
    WAVEFORMATEX format{};
    std::vector<uint32_t> writes;        // the length of every buffer written, in order
    std::vector<unsigned char> written;  // every byte written, in order
    std::vector<unsigned char> played;   // every byte that sounded, in order
    uint32_t queued = 0;                 // buffers written and not yet handed back
    uint32_t most_queued = 0;            // the largest value `queued` had
    uint32_t pauses = 0;
    uint32_t resets = 0;
    bool open = true;
};

// Puts the virtual device in place of the sound card for every stream opened from now on, and
// clears the record. devices: what waveOutGetNumDevs gives (0: no device, every open fails).
// keep_bytes false: the record leaves `written` and `played` empty (for long stress runs).
// False (and nothing changed) while a stream is open.
KEYRAIN_WAVEOUT_API bool select(uint32_t devices = 1, Pace pace = Pace::on_command, bool keep_bytes = true);

// Puts the SDL output device back in place of the virtual one for every stream opened from now
// on, and clears the record. False (and nothing changed) while a stream is open.
KEYRAIN_WAVEOUT_API bool unselect();

// A copy of the record of every stream opened since select(), in the order of opening.
KEYRAIN_WAVEOUT_API std::vector<StreamLog> streams();

// Writes and prepares refused for an invalid (e.g. never opened) stream handle.
KEYRAIN_WAVEOUT_API uint32_t refused_writes();

// The device goes away, as a sound card pulled out or a sound server that ends: every open
// stream hands back all its buffers at once, and every later write to it at once, unplayed.
// Streams opened afterwards play as before.
KEYRAIN_WAVEOUT_API void lose();

// On command: sounds up to `buffers` buffers from the front of the queue of stream `index` (its
// number in streams()); none while it is paused. Gives how many sounded; each is handed back
// with its callback.
KEYRAIN_WAVEOUT_API uint32_t play(size_t index, uint32_t buffers);

}  // namespace waveout::virtual_device
