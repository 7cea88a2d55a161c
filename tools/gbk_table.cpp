// Turns the table of texts and numbers (UTF-8, "name = "text"" or "name = number" per line) into a
// C++ header: every text as a GBK byte string, every number as a double.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Returns false both when the converter can't be opened and when the text can't be converted;
// `gbk` is assigned only on success.
bool to_gbk(const std::string& utf8, std::string& gbk) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string in = utf8;
    // GBK needs at most two bytes a character and UTF-8 at least one, so twice the input length is
    // enough room.
    std::string out(in.size() * 2 + 4, '\0');
    char* src = in.data();
    size_t src_left = in.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return false;
    // iconv has counted `dst_left` down, so the difference is what it wrote: one three-byte
    // character gets a 10-byte buffer, leaves 8 and yields 2 bytes.
    out.resize(out.size() - dst_left);
    gbk = out;
    return true;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    // A blank string has no first position, which must be caught before `substr`. Stripping '\r'
    // lets tables with Windows line ends parse alike.
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: gbk_table TABLE HEADER\n";
        return 2;
    }
    std::ifstream table(argv[1]);
    if (!table) {
        std::cerr << "gbk_table: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream texts, numbers;
    std::string line;
    int line_no = 0;
    while (std::getline(table, line)) {
        ++line_no;
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        // The first '=' separates, so a text may itself contain '='.
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            std::cerr << argv[1] << ":" << line_no << ": no '='\n";
            return 1;
        }
        std::string name = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            std::string gbk;
            if (!to_gbk(value.substr(1, value.size() - 2), gbk)) {
                std::cerr << argv[1] << ":" << line_no << ": not convertible to GBK\n";
                return 1;
            }
            texts << "inline const std::string " << name << "{\"";
            for (unsigned char c : gbk) {
                char buf[8];
                // Each byte becomes a three-digit octal escape, 0xD6 for example \326, so a quote
                // or backslash among the GBK bytes can't end or alter the literal.
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                texts << buf;
            }
            texts << "\", " << gbk.size() << "};\n";
        } else {
            numbers << "inline constexpr double " << name << " = " << value << ";\n";
        }
    }
    // Opened only after the whole table has been converted, so a bad line leaves an existing
    // header as it was.
    std::ofstream out(argv[2]);
    out << "// Generated from texts.txt: the texts of the game logic as GBK, its numbers as doubles.\n"
        << "#pragma once\n#include <string>\n\nnamespace texts {\n"
        << texts.str() << "}  // namespace texts\n\nnamespace numbers {\n"
        << numbers.str() << "}  // namespace numbers\n";
    return out ? 0 : 1;
}
