// Starting the real SDL output leaves the process's signals alone: the game answers SIGINT and
// SIGTERM itself, so SDL must not put handlers of its own in their place.
#include <gtest/gtest.h>

#include <csignal>

#include "waveout.h"

namespace {

void* handler_of(int signal) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    return reinterpret_cast<void*>(now.sa_handler);
}

TEST(SdlSignals, OutputStartLeavesSigintAndSigtermAlone) {
    const int signals[] = {SIGINT, SIGTERM};
    for (int s : signals) ASSERT_EQ(handler_of(s), reinterpret_cast<void*>(SIG_DFL)) << s;
    ASSERT_EQ(waveOutGetNumDevs(), 1u);  // SDL audio is up (the dummy driver of the tests)
    const WAVEFORMATEX f = {WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    for (int s : signals) EXPECT_EQ(handler_of(s), reinterpret_cast<void*>(SIG_DFL)) << s;
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

}  // namespace
