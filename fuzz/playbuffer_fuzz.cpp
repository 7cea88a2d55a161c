// libFuzzer target: the whole playbuffer path on the virtual device. Each input is handed to the
// command as a byte set; accepted images become voices that play on the virtual device at its
// fast pace. Every few inputs every sound is stopped, and the registry must drain.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "mixer.h"
#include "voices.h"
#include "waveout_virtual.h"

namespace {

bool g_ready = [] { return waveout::virtual_device::select(1, waveout::virtual_device::Pace::fast, false); }();
int g_inputs = 0;

void wait_drained() {
    for (int i = 0; mixer::RegisteredVoices() != 0; ++i) {
        if (i > 20000) std::abort();  // a voice that never ends after stop-all: a hang
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_ready || size > (1u << 20)) return 0;
    const LibraryInfo* info = GetNewInf();
    std::vector<unsigned char> block(8 + size);
    const int32_t one = 1, count = int32_t(size);
    std::memcpy(block.data(), &one, 4);
    std::memcpy(block.data() + 4, &count, 4);
    if (size) std::memcpy(block.data() + 8, data, size);
    Cell result{}, arg{};
    arg.type = MIXER_TYPE_BYTES;
    arg.value.reference = block.data();
    info->commandEntries[5](&result, 1, &arg);
    if (result.value.logical != 0 && result.value.logical != 1) std::abort();
    block.assign(block.size(), 0xEE);  // the caller's image is gone: the voice plays its own copy
    if (++g_inputs % 8 == 0) {
        arg.value.reference = nullptr;
        info->commandEntries[5](&result, 1, &arg);
        if (result.value.logical != 1) std::abort();
        wait_drained();
    }
    return 0;
}
