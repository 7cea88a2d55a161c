// The host's program folder text and file reading, which finds the real program folder behind
// that text.
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "gbk.h"
#include "host.h"
#include "program_folder.h"

namespace ui {
namespace {

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path path_of_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The program folder as the game's GBK text; characters GBK lacks show as '?' in it.
const host::Text& program_folder_text() {
    static const host::Text text = utf8_to_gbk(utf8_of(program_folder()));
    return text;
}

// A game path ("\\" between folders) as a path of the file system. A path that begins with the
// program folder's text goes to the real program folder, whose name the text may not hold.
std::filesystem::path local_path(const host::Text& path) {
    const host::Text& folder = program_folder_text();
    const bool in_program_folder = !folder.empty() && path.compare(0, folder.size(), folder) == 0 &&
                                   (path.size() == folder.size() || path[folder.size()] == '\\');
    const host::Text rest = in_program_folder ? path.substr(folder.size()) : path;
    std::string tail = gbk_to_utf8(rest);
    for (char& c : tail) {
        if (c == '\\') c = '/';
    }
    if (!in_program_folder) return path_of_utf8(tail);
    std::filesystem::path local = program_folder();
    local += path_of_utf8(tail);
    return local;
}

}  // namespace

}  // namespace ui

namespace host {

Text program_folder() { return ui::program_folder_text(); }

Bytes read_file(const Text& path) {
    const std::filesystem::path local = ui::local_path(path);
    std::error_code error;
    if (!std::filesystem::is_regular_file(local, error)) return {};
    std::ifstream in(local, std::ios::binary);
    if (!in) return {};
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return {};
    return bytes;
}

}  // namespace host
