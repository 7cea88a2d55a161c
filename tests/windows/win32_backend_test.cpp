// The Win32 backend's own parts, under Wine: the GBK texts (code page 936) by the shared rules,
// the built-in pictures decoded by WIC, the precise wake-ups and the animation box's steps on
// them, the key codes the animation box hands to the game, and the Song face with its fallback to
// the program's cut. One case a run:
//   win32_backend_test texts | pictures ART_FOLDER | wake-ups | keys | fonts
// Exits 0 when every check holds, 1 (after naming each failed check) otherwise.
#include "win32.h"

#include <objbase.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "animation_box.h"
#include "font_faces.h"
#include "gbk.h"
#include "pictures_wic.h"
#include "precise_timer.h"

namespace {

int g_failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
        ++g_failures;
    }
}

std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

void texts() {
    struct Case {
        const char* gbk;
        const char* utf8;
    };
    // GBK to UTF-8: characters, and each byte that starts no character as one U+FFFD.
    const Case to_utf8[] = {
        {"abc", "abc"},
        {"\xB5\xB1\xC7\xB0\xC1\xB7\xCF\xB0\xA3\xBA", "当前练习："},
        {"&L\xD4\xDD\xA1\xA1\xCD\xA3", "&L暂　停"},
        {"A\x80" "B", "A€B"},                        // GBK's euro sign, its one single byte
        {"\xFF" "a", "\xEF\xBF\xBD" "a"},            // 0xFF leads nothing
        {"\xB5", "\xEF\xBF\xBD"},                    // a lead byte at the end
        {"\xB5" "\x20", "\xEF\xBF\xBD "},            // a lead byte without its trail
        {"\xAA\xA1", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // a user-defined code: no GBK character
    };
    for (const Case& c : to_utf8) {
        const std::string got = ui::gbk_to_utf8(c.gbk);
        check(got == c.utf8, "gbk_to_utf8(" + hex(c.gbk) + ") = " + hex(got) + ", not " + hex(c.utf8));
    }
    // UTF-8 to GBK: characters, and each character GBK lacks (or invalid UTF-8) as one '?'.
    const Case to_gbk[] = {
        {"\xCE\xD2", "我"},
        {"?", "😀"},                       // outside GBK
        {"a\x80" "b", "a€b"},            // the euro sign, as on Linux
        {"?", "한"},                      // Hangul: not GBK's
        {"?", "\xEE\x80\x80"},            // U+E000, a private character, not GBK's
        {"?", "\xC3"},                    // a cut-off character
    };
    for (const Case& c : to_gbk) {
        const std::string got = ui::utf8_to_gbk(c.utf8);
        check(got == c.gbk, "utf8_to_gbk(" + hex(c.utf8) + ") = " + hex(got) + ", not " + hex(c.gbk));
    }
    // Every text of the program survives the way there and back.
    const std::string caption = "Keyrain V1.0   　设计：Morvane";
    check(ui::gbk_to_utf8(ui::utf8_to_gbk(caption)) == caption, "the main window's caption there and back");
    check(ui::win32::narrow(ui::win32::widen(caption)) == caption, "UTF-16 there and back");
}

std::vector<unsigned char> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t alpha(const ui::win32::Pixels& p, int x, int y) { return p.bgra[size_t(y) * p.size.width + x] >> 24; }

void pictures(const std::string& art) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const std::string name = std::string("balloons/") + letter + ".gif";
        auto picture = ui::win32::decode_wic_picture(file_bytes(art + "/" + name));
        check(picture != nullptr, name + " decodes");
        if (!picture) continue;
        check(picture->frames.size() == 2, name + ": two frames");
        if (picture->frames.size() != 2) continue;
        for (size_t i = 0; i < 2; ++i) {
            check(picture->frames[i].size == ui::Size{40, 50}, name + ": frame on the 40 × 50 screen");
            check(picture->delays_ms[i] == 80, name + ": delay of 8 hundredths");
        }
        // Transparent where the background index stands: the corners of the balloon frame; the
        // burst frame (38 × 49 at (1, 1)) leaves the first row and column transparent.
        const auto& balloon = picture->frames[0];
        const auto& burst = picture->frames[1];
        check(alpha(balloon, 0, 0) == 0 && alpha(balloon, 39, 0) == 0, name + ": balloon's corners transparent");
        check(alpha(balloon, 20, 20) == 255, name + ": balloon's middle opaque");
        bool edge_clear = true;
        for (int x = 0; x < 40; ++x) edge_clear = edge_clear && alpha(burst, x, 0) == 0;
        for (int y = 0; y < 50; ++y) edge_clear = edge_clear && alpha(burst, 0, y) == 0;
        check(edge_clear, name + ": burst frame offset by (1, 1)");
        check(balloon.bgra != burst.bgra, name + ": the burst differs from the balloon");
    }
    auto about = ui::win32::decode_wic_picture(file_bytes(art + "/about.png"));
    check(about && about->frames.size() == 1 && about->frames[0].size == ui::Size{140, 113}, "about.png: 140 × 113");
    for (const char* sky : {"startup.jpg", "practice.jpg"}) {
        const ui::win32::Pixels pixels = ui::win32::decode_still(file_bytes(art + "/" + sky));
        check(pixels.size == ui::Size{600, 393}, std::string(sky) + ": 600 × 393");
    }
    check(ui::win32::decode_wic_picture({1, 2, 3}) == nullptr, "bytes that are no picture decode to nothing");
}

// The animation box on its own wake-ups: two sprites of level 9's period set moving 30 ms apart
// each take their first step a period after their own start (not early, and on the whole no
// later than a few milliseconds), seen as the box's window handles its messages.
void box_wake_ups() {
    // A message-only box: the wake-ups and the model need no screen.
    ui::win32::AnimationBox* box = ui::win32::AnimationBox::create(HWND_MESSAGE, ui::Rect{16, 56, 760, 448}, 1);
    check(box != nullptr, "an animation box");
    if (!box) return;
    ui::AnimationModel& model = box->model();
    constexpr int32_t kPeriodMs = 82;
    int64_t started[2] = {}, first_step[2] = {};
    int32_t sprites[2] = {};
    for (int i = 0; i < 2; ++i) {
        sprites[i] = model.create_sprite(nullptr, 100 + 200 * i, 5, true, std::nullopt);
        model.set_direction(sprites[i], 90);  // to the right: it never leaves the field
    }
    const auto start = [&](int i) {
        started[i] = ui::win32::now_us();
        model.start_movement(sprites[i], 1, kPeriodMs);
    };
    start(0);
    const int64_t give_up = started[0] + 3'000'000;
    MSG msg;
    while ((first_step[0] == 0 || first_step[1] == 0) && ui::win32::now_us() < give_up) {
        if (started[1] == 0 && ui::win32::now_us() >= started[0] + 30'000) start(1);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
            for (int i = 0; i < 2; ++i) {
                if (started[i] != 0 && first_step[i] == 0 && model.find(sprites[i])->steps_taken > 0)
                    first_step[i] = ui::win32::now_us();
            }
        }
    }
    for (int i = 0; i < 2; ++i) {
        const int64_t after = first_step[i] - started[i];
        std::printf("box: sprite %d's first step %lld us after its start\n", i + 1, static_cast<long long>(after));
        check(first_step[i] != 0, "sprite " + std::to_string(i + 1) + " takes a first step");
        if (first_step[i] == 0) continue;
        check(after >= kPeriodMs * 1000 - ui::AnimationModel::kEarlyUs - ui::AnimationModel::kShareUs,
              "sprite " + std::to_string(i + 1) + "'s first step comes no earlier than its period (" +
                  std::to_string(after) + " us)");
        check(after < kPeriodMs * 1000 + 20'000,
              "sprite " + std::to_string(i + 1) + "'s first step comes within 20 ms of its period (" +
                  std::to_string(after) + " us)");
    }
    DestroyWindow(box->window());
}

void wake_ups() {
    // Twenty wake-ups on the grid of level 9's period, each armed when the one before arrives, as
    // the animation box arms them; each comes no earlier than its time less the poster's margin,
    // and on the whole no later than a few milliseconds.
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = DefWindowProcW;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = L"WakeUpTest";
    RegisterClassExW(&c);
    HWND window = CreateWindowExW(0, c.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, c.hInstance, nullptr);
    check(window != nullptr, "a message-only window");
    if (!window) return;
    constexpr int64_t kPeriodUs = 82'000;
    constexpr int kSteps = 20;
    const int64_t start = ui::win32::now_us();
    int64_t lateness_sum = 0, latest = 0, earliest = 0;
    int arrived = 0;
    for (int n = 1; n <= kSteps; ++n) {
        const int64_t due = start + n * kPeriodUs;
        ui::win32::arm_wake_up(window, 7, n, due);
        MSG msg;
        const int64_t give_up = due + 2'000'000;
        bool got = false;
        while (!got && ui::win32::now_us() < give_up) {
            if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_POSTMESSAGE) == WAIT_TIMEOUT) continue;
            while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
                if (msg.message == ui::win32::kWakeUpMessage && msg.wParam == 7 && msg.lParam == n) got = true;
            }
        }
        if (!got) break;
        const int64_t lateness = ui::win32::now_us() - due;
        ++arrived;
        lateness_sum += lateness;
        latest = std::max(latest, lateness);
        earliest = std::min(earliest, lateness);
    }
    check(arrived == kSteps, "every wake-up arrives (" + std::to_string(arrived) + " of 20)");
    if (arrived == 0) return;
    const int64_t mean = lateness_sum / arrived;
    std::printf("wake-ups: high resolution %d, mean lateness %lld us, latest %lld us, earliest %lld us\n",
                ui::win32::wake_ups_high_resolution() ? 1 : 0, static_cast<long long>(mean),
                static_cast<long long>(latest), static_cast<long long>(earliest));
    check(earliest >= -1'000, "no wake-up comes more than a millisecond early");
    check(mean < 5'000, "wake-ups come within 5 ms on the whole (mean " + std::to_string(mean) + " us)");
    // A wake-up cancelled before its time never comes.
    ui::win32::arm_wake_up(window, 8, 1, ui::win32::now_us() + 30'000);
    ui::win32::cancel_wake_up(window, 8);
    const int64_t until = ui::win32::now_us() + 120'000;
    bool came = false;
    MSG msg;
    while (ui::win32::now_us() < until) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_POSTMESSAGE);
        while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) came = came || msg.wParam == 8;
    }
    check(!came, "a cancelled wake-up does not come");
    ui::win32::stop_wake_ups();
    DestroyWindow(window);
}

void keys() {
    struct Case {
        WPARAM key;
        int32_t code;
    };
    // Letters and digits as their upper-case characters, the number pad's digits as digits, the
    // other keys outside the characters (function keys would otherwise read as 'p' … 'w').
    const Case cases[] = {
        {'A', 'A'}, {'K', 'K'}, {'Z', 'Z'}, {'0', '0'}, {'9', '9'}, {VK_SPACE, ' '},
        {VK_NUMPAD1, '1'}, {VK_NUMPAD0, '0'},
        {VK_F1, 0x01000000 | VK_F1}, {VK_F4, 0x01000000 | VK_F4}, {VK_F12, 0x01000000 | VK_F12},
        {VK_ESCAPE, 0x01000000 | VK_ESCAPE}, {VK_LEFT, 0x01000000 | VK_LEFT}, {VK_SHIFT, 0x01000000 | VK_SHIFT},
    };
    for (const Case& c : cases) {
        const int32_t got = ui::win32::game_key_code(c.key, 0);
        check(got == c.code, "key " + std::to_string(c.key) + " gives " + std::to_string(got) + ", not " +
                                 std::to_string(c.code));
    }
    // No key but a letter's gives a letter's code, which the game's judging would take as a hit.
    for (WPARAM key = 1; key < 256; ++key) {
        if (key >= 'A' && key <= 'Z') continue;
        const int32_t got = ui::win32::game_key_code(key, 0);
        check(!((got >= 'A' && got <= 'Z') || (got >= 'a' && got <= 'z')),
              "key " + std::to_string(key) + " reads as the letter " + std::to_string(got));
    }
}

void fonts() {
    // The Song face of the layouts: the system's, or else the program's cut from the program
    // folder (this test's folder is the program's); either has the Chinese of the game's texts
    // and is the face really selected, at the layouts' sizes.
    ui::win32::prepare_fonts();
    const std::wstring face = ui::win32::song_face();
    std::printf("fonts: the Song face is %s\n", ui::win32::narrow(face).c_str());
    check(face == L"宋体" || face == L"Keyrain Song", "the Song face is the system's or the program's cut");
    HDC dc = CreateCompatibleDC(nullptr);
    for (int px : {12, 14, 16}) {
        HGDIOBJ old = SelectObject(dc, ui::win32::layout_font("宋体", px));
        wchar_t selected[LF_FACESIZE] = {};
        GetTextFaceW(dc, LF_FACESIZE, selected);
        check(face == selected, "the font of " + std::to_string(px) + " px is the Song face, not " +
                                    ui::win32::narrow(selected));
        const std::wstring text = L"当前练习暂停继续确定取消背景音乐";
        std::vector<WORD> glyphs(text.size());
        GetGlyphIndicesW(dc, text.c_str(), int(text.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
        bool all = true;
        for (WORD g : glyphs) all = all && g != 0xFFFF;
        check(all, "the Song face has the game's Chinese at " + std::to_string(px) + " px");
        SelectObject(dc, old);
    }
    DeleteDC(dc);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "";
    if (which == "texts") {
        texts();
    } else if (which == "pictures" && argc > 2) {
        pictures(argv[2]);
    } else if (which == "wake-ups") {
        box_wake_ups();
        wake_ups();  // ends the waker
    } else if (which == "keys") {
        keys();
    } else if (which == "fonts") {
        fonts();
    } else {
        std::printf("usage: win32_backend_test texts | pictures ART_FOLDER | wake-ups | keys | fonts\n");
        return 2;
    }
    std::printf("%s: %s\n", which.c_str(), g_failures ? "failed" : "ok");
    std::fflush(stdout);
    return g_failures ? 1 : 0;
}
