// The game's binding of the mixer: found by folder, checked by its block, called through index 5.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "mixer_binding.h"
#include "sound_test_util.h"
#include "waveout_virtual.h"

using namespace sound_test;
namespace vd = waveout::virtual_device;
namespace mb = ui::mixer_binding;

namespace {

class Binding : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(vd::select(1, vd::Pace::on_command)); }
    void TearDown() override { mb::unbind(); }
};

TEST_F(Binding, RefusesWhatIsNotTheMixer) {
    for (const char* folder : {FAKE_WRONG_ID_DIR, FAKE_WRONG_FORMAT_DIR, "/nonexistent", ""}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(mb::bind_from(folder));
        const Bytes image = wav_image(1, 8000, 8, pattern(10, 1));
        EXPECT_FALSE(mb::playbuffer(&image));  // silent
        const std::string path = std::string(folder) + "/libmixer.so";
        EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);  // and not kept loaded
    }
}

TEST_F(Binding, PlaysStopsAndUnloads) {
    ASSERT_TRUE(mb::bind_from(KEYRAIN_RUNTIME_DIR));
    const Bytes sound = pattern(300000, 3);
    const Bytes image = wav_image(2, 22050, 16, sound);
    EXPECT_TRUE(mb::playbuffer(&image));
    ASSERT_TRUE(eventually([] { return vd::streams().size() == 1 && vd::streams()[0].queued == 20; }));
    EXPECT_EQ(vd::streams()[0].format.nSamplesPerSec, 22050u);
    EXPECT_EQ(vd::streams()[0].written, Bytes(sound.begin(), sound.begin() + 20 * 8192));
    const Bytes empty;
    EXPECT_FALSE(mb::playbuffer(&empty));
    EXPECT_TRUE(mb::playbuffer(nullptr));  // stop every sound
    ASSERT_TRUE(eventually([] { return !vd::streams()[0].open; }));

    EXPECT_TRUE(mb::playbuffer(&image));
    ASSERT_TRUE(eventually([] { return vd::streams().size() == 2 && vd::streams()[1].queued == 20; }));
    mb::unbind();  // stops and waits for the sound still playing
    EXPECT_FALSE(vd::streams()[1].open);
    const std::string path = std::string(KEYRAIN_RUNTIME_DIR) + "/libmixer.so";
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_FALSE(mb::playbuffer(&image));
}

TEST_F(Binding, BindFindsNoLibraryBesideTheTests) {
    // The tests run from a folder of their own, without the mixer beside them.
    EXPECT_FALSE(mb::bind());
}

}  // namespace
