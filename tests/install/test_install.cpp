// The install tree and the Debian package, from the outside: what lies where, the desktop entry,
// the metadata and the manual page under their validators, the package's listing, its declared
// dependencies, lintian's and hardening-check's findings, and the program of each tree started
// from its menu entry under Xvfb (xcb platform, SDL's disk audio driver), closed through the
// window manager's close request, and under a headless Wayland compositor.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QImage>

// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "../support/disk_audio.h"
#include "../support/files.h"
#include "../support/process_threads.h"
#include "../support/window_titles.h"
#include "../support/x_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kPrefix = KEYRAIN_TEST_PREFIX;
const fs::path kDebDir = KEYRAIN_TEST_DEB_DIR;
const fs::path kDebBuild = KEYRAIN_TEST_DEB_BUILD;
const fs::path kBuildProgramFolder = KEYRAIN_RUNTIME_DIR;

const std::string kAppId = KEYRAIN_APP_ID;

// Every file (and link) of an install tree, relative to its prefix.
const std::set<std::string> kTreeFiles = {
    "games/keyrain",
    "lib/keyrain/keyrain",
    "lib/keyrain/keyrain-song.ttf",
    "lib/keyrain/libkeyrain_waveout.so",
    "lib/keyrain/libmixer.so",
    "lib/keyrain/music/1.wav",
    "lib/keyrain/music/2.wav",
    "lib/keyrain/music/3.wav",
    "lib/keyrain/music/4.wav",
    "lib/keyrain/music/5.wav",
    "share/applications/" + kAppId + ".desktop",
    "share/doc/keyrain/changelog.Debian.gz",
    "share/doc/keyrain/copyright",
    "share/icons/hicolor/16x16/apps/keyrain.png",
    "share/icons/hicolor/48x48/apps/keyrain.png",
    "share/icons/hicolor/128x128/apps/keyrain.png",
    "share/icons/hicolor/scalable/apps/keyrain.svg",
    "share/lintian/overrides/keyrain",
    "share/man/man6/keyrain.6.gz",
    "share/man/zh_CN/man6/keyrain.6.gz",
    "share/metainfo/" + kAppId + ".metainfo.xml",
};
const std::vector<std::string> kElfFiles = {"lib/keyrain/keyrain", "lib/keyrain/libmixer.so",
                                            "lib/keyrain/libkeyrain_waveout.so"};

// ---- processes ----

struct Output {
    int status = -1;  // as from waitpid
    std::string text;  // stdout and stderr together
    bool ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

Output run(const std::vector<std::string>& argv) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipefd[1]);
    Output out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buffer, sizeof buffer)) > 0) out.text.append(buffer, size_t(n));
    close(pipefd[0]);
    waitpid(pid, &out.status, 0);
    return out;
}

bool on_path(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// A tool the test cannot do without: its absence fails the test, naming the package.
::testing::AssertionResult have_tool(const std::string& tool, const std::string& package) {
    if (on_path(tool)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "needs " << tool << " (Debian package " << package << ")";
}

using test::read_file;

std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_directory() || it->is_symlink()) files.insert(it->path().lexically_relative(root).string());
    }
    return files;
}

// The value of a key in the [Desktop Entry] group ("Name", or localised: "Name[zh_CN]").
std::string desktop_value(const std::string& entry, const std::string& key) {
    std::smatch m;
    const std::string escaped = std::regex_replace(key, std::regex(R"([\[\]])"), R"(\$&)");
    const std::regex line("(^|\n)" + escaped + "=([^\n]*)");
    return std::regex_search(entry, m, line) ? m[2].str() : std::string();
}

// ---- ELF ----

struct Dynamic {
    bool valid = false;
    std::vector<std::string> needed, runpath, rpath;
};

Dynamic dynamic_section(const fs::path& file) {
    Dynamic d;
    const std::string image = read_file(file);
    if (image.size() < sizeof(Elf64_Ehdr) || image.compare(0, SELFMAG, ELFMAG) != 0 ||
        image[EI_CLASS] != ELFCLASS64)
        return d;
    Elf64_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    auto section = [&](size_t i) {
        Elf64_Shdr sh{};
        const size_t at = eh.e_shoff + i * sizeof(Elf64_Shdr);
        if (i < eh.e_shnum && at + sizeof sh <= image.size()) std::memcpy(&sh, image.data() + at, sizeof sh);
        return sh;
    };
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sh = section(i);
        if (sh.sh_type != SHT_DYNAMIC) continue;
        const Elf64_Shdr strtab = section(sh.sh_link);
        if (sh.sh_offset + sh.sh_size > image.size() || strtab.sh_offset + strtab.sh_size > image.size()) return d;
        auto str = [&](uint64_t off) {
            return off < strtab.sh_size ? std::string(image.c_str() + strtab.sh_offset + off) : std::string();
        };
        for (size_t at = sh.sh_offset; at + sizeof(Elf64_Dyn) <= sh.sh_offset + sh.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn dyn;
            std::memcpy(&dyn, image.data() + at, sizeof dyn);
            if (dyn.d_tag == DT_NULL) break;
            if (dyn.d_tag == DT_NEEDED) d.needed.push_back(str(dyn.d_un.d_val));
            if (dyn.d_tag == DT_RUNPATH) d.runpath.push_back(str(dyn.d_un.d_val));
            if (dyn.d_tag == DT_RPATH) d.rpath.push_back(str(dyn.d_un.d_val));
        }
        d.valid = true;
    }
    return d;
}

// Width and height from a PNG's header chunk.
std::optional<std::pair<uint32_t, uint32_t>> png_size(const fs::path& file) {
    const std::string png = read_file(file);
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
    };
    return std::make_pair(be32(16), be32(20));
}

// ---- the trees ----

struct Tree {
    const char* name;
    fs::path root;  // the prefix: holds bin/, lib/, share/
};

void PrintTo(const Tree& tree, std::ostream* out) { *out << tree.name; }

const Tree kInstalled{"Installed", kPrefix};
const Tree kPackaged{"Packaged", kDebDir / "root" / "usr"};

class InstallTree : public ::testing::TestWithParam<Tree> {
protected:
    fs::path at(const std::string& relative) const { return GetParam().root / relative; }
};

TEST_P(InstallTree, HoldsExactlyTheProgramFolderTheLinkAndTheDesktopFiles) {
    EXPECT_EQ(files_under(GetParam().root), kTreeFiles);
}

TEST_P(InstallTree, CommandWhereDebianKeepsGamesIsALinkToTheProgramFolder) {
    const fs::path command = at("games/keyrain");
    ASSERT_TRUE(fs::is_symlink(command));
    EXPECT_EQ(fs::read_symlink(command), "../lib/keyrain/keyrain");
    EXPECT_EQ(fs::canonical(command), fs::canonical(at("lib/keyrain/keyrain")));
    EXPECT_EQ(access(command.c_str(), X_OK), 0);
}

TEST_P(InstallTree, BinariesFindTheirLibrariesBesideThemselves) {
    for (const std::string& file : kElfFiles) {
        SCOPED_TRACE(file);
        const Dynamic d = dynamic_section(at(file));
        ASSERT_TRUE(d.valid);
        EXPECT_EQ(d.runpath, std::vector<std::string>{"$ORIGIN"});
        EXPECT_TRUE(d.rpath.empty());
        // Every library of the project that it links sits in the same folder.
        for (const std::string& lib : d.needed) {
            if (lib.rfind("libkeyrain", 0) == 0 || lib == "libmixer.so") {
                EXPECT_TRUE(fs::exists(at("lib/keyrain/" + lib))) << lib;
            }
        }
    }
    // The program loads the wave output (and SDL behind it) at the first need, beside itself; the
    // mixer links it, and the loader keeps one of it for both.
    const Dynamic program = dynamic_section(at("lib/keyrain/keyrain"));
    EXPECT_EQ(std::find(program.needed.begin(), program.needed.end(), "libkeyrain_waveout.so"), program.needed.end());
    const Dynamic mixer = dynamic_section(at("lib/keyrain/libmixer.so"));
    EXPECT_NE(std::find(mixer.needed.begin(), mixer.needed.end(), "libkeyrain_waveout.so"), mixer.needed.end());
}

TEST_P(InstallTree, IconsHaveTheSizesOfTheirFolders) {
    for (uint32_t size : {16u, 48u, 128u}) {
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        const auto got = png_size(at("share/icons/hicolor/" + dir + "/apps/keyrain.png"));
        ASSERT_TRUE(got.has_value()) << dir;
        EXPECT_EQ(*got, std::make_pair(size, size)) << dir;
    }
    EXPECT_NE(read_file(at("share/icons/hicolor/scalable/apps/keyrain.svg")).find("<svg"), std::string::npos);
}

TEST_P(InstallTree, DesktopEntryPassesItsValidator) {
    ASSERT_TRUE(have_tool("desktop-file-validate", "desktop-file-utils"));
    const Output out = run({"desktop-file-validate", at("share/applications/" + kAppId + ".desktop")});
    EXPECT_TRUE(out.ok()) << out.text;
    // Not even a hint.
    EXPECT_EQ(out.text, "");
}

TEST_P(InstallTree, MetadataPassesItsValidatorWithTheTree) {
    ASSERT_TRUE(have_tool("appstreamcli", "appstream"));
    const Output file = run({"appstreamcli", "validate", "--no-net", "--strict",
                             at("share/metainfo/" + kAppId + ".metainfo.xml")});
    EXPECT_TRUE(file.ok()) << file.text;
    // The tree check also ties the metadata to its desktop entry. It reads a system's root, with
    // the tree as its usr/.
    const fs::path system = fs::path(::testing::TempDir()) / ("keyrain_root_" + std::to_string(getpid()));
    fs::remove_all(system);
    fs::create_directories(system);
    fs::create_directory_symlink(fs::absolute(GetParam().root), system / "usr");
    const Output tree = run({"appstreamcli", "validate-tree", "--no-net", "--strict", system});
    EXPECT_TRUE(tree.ok()) << tree.text;
    EXPECT_NE(tree.text.find(kAppId + ".metainfo.xml"), std::string::npos) << tree.text;
    fs::remove_all(system);
}

TEST_P(InstallTree, MenuEntryAndMetadataNameTheCommandTheIconAndEachOther) {
    const std::string entry = read_file(at("share/applications/" + kAppId + ".desktop"));
    EXPECT_EQ(desktop_value(entry, "Name"), "Keyrain");
    EXPECT_EQ(desktop_value(entry, "Exec"), "keyrain");
    EXPECT_TRUE(fs::exists(at("games/" + desktop_value(entry, "Exec"))));
    EXPECT_EQ(desktop_value(entry, "Icon"), "keyrain");
    // One main category, so that the menu shows the game once.
    EXPECT_EQ(desktop_value(entry, "Categories"), "Game;ArcadeGame;");
    // The menu speaks the player's language too.
    for (const char* key : {"Name", "GenericName", "Comment", "Keywords"}) {
        const std::string chinese = desktop_value(entry, key + std::string("[zh_CN]"));
        EXPECT_FALSE(chinese.empty()) << key;
        EXPECT_TRUE(std::any_of(chinese.begin(), chinese.end(), [](char c) { return c & 0x80; })) << key << ": " << chinese;
    }

    const std::string meta = read_file(at("share/metainfo/" + kAppId + ".metainfo.xml"));
    EXPECT_NE(meta.find("<id>" + kAppId + "</id>"), std::string::npos);
    EXPECT_NE(meta.find("<launchable type=\"desktop-id\">" + kAppId + ".desktop</launchable>"), std::string::npos);
    EXPECT_NE(meta.find("<icon type=\"stock\">keyrain</icon>"), std::string::npos);
    EXPECT_NE(meta.find("<binary>keyrain</binary>"), std::string::npos);
    EXPECT_NE(meta.find("<project_license>MIT</project_license>"), std::string::npos);
    // Name, summary and description in English and in Chinese.
    for (const char* tag : {"name", "summary", "p"}) {
        EXPECT_NE(meta.find("<" + std::string(tag) + ">"), std::string::npos) << tag;
        EXPECT_NE(meta.find("<" + std::string(tag) + " xml:lang=\"zh_CN\">"), std::string::npos) << tag;
    }
}

// Compressed files read as their content.
std::string content(const fs::path& file) {
    return file.extension() == ".gz" ? run({"gzip", "-dc", file}).text : read_file(file);
}

TEST_P(InstallTree, NoFileNamesAFolderOfTheMachineThatBuiltIt) {
    // The source and build trees, and the prefix a build is configured with by default (the
    // package is built so, and installed under /usr).
    const std::vector<std::string> folders = {KEYRAIN_SOURCE_DIR, KEYRAIN_BUILD_DIR, kDebBuild.string(),
                                              "/usr/local"};
    for (const std::string& file : files_under(GetParam().root)) {
        if (fs::is_symlink(at(file))) continue;
        const std::string text = content(at(file));
        for (const std::string& folder : folders) {
            EXPECT_EQ(text.find(folder), std::string::npos) << file << " names " << folder;
        }
    }
}

TEST_P(InstallTree, NamesNoWebAddressButTheRealOnesOfItsFormats) {
    const std::set<std::string> known = {
        "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",  // copyright
        "http://www.w3.org/2000/svg",                                          // the SVG icon
    };
    const std::regex address(R"(https?://[^\s"'<>]+)");
    for (const std::string& file : files_under(GetParam().root)) {
        if (fs::is_symlink(at(file))) continue;
        const std::string text = content(at(file));
        for (auto it = std::sregex_iterator(text.begin(), text.end(), address); it != std::sregex_iterator(); ++it) {
            EXPECT_TRUE(known.count(it->str())) << file << ": " << it->str();
        }
    }
}

// The English page and its Chinese translation, each with the start of its whatis line.
TEST_P(InstallTree, ManualPagesRenderWithoutWarningsAndNameTheGame) {
    ASSERT_TRUE(have_tool("man", "man-db"));
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"share/man/man6/keyrain.6.gz", "keyrain - typing-practice game"},
        {"share/man/zh_CN/man6/keyrain.6.gz", "keyrain - 指法练习游戏"},
    };
    for (const auto& [file, whatis_start] : pages) {
        SCOPED_TRACE(file);
        const fs::path page = at(file);
        ASSERT_TRUE(fs::exists(page));
        // As lintian renders it, and on a narrow terminal too; only the warnings reach the output.
        for (const char* width : {"80", "56"}) {
            const Output warnings = run(
                {"sh", "-c", "LC_ALL=C.UTF-8 MANWIDTH=$1 man --warnings -E UTF-8 -l -Tutf8 -Z \"$0\" >/dev/null", page,
                 width});
            EXPECT_TRUE(warnings.ok()) << warnings.text;
            EXPECT_EQ(warnings.text, "") << "at width " << width;
        }
        const Output whatis = run({"lexgrog", page});
        EXPECT_NE(whatis.text.find("\"" + whatis_start), std::string::npos) << whatis.text;
    }
}

TEST_P(InstallTree, CopyrightFileCarriesTheLicenceOfTheSourceTree) {
    const std::string copyright = read_file(at("share/doc/keyrain/copyright"));
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
    EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 The Keyrain developers\nLicense: Expat\n"), std::string::npos);
    // Every line of the licence text, after the copyright line of LICENSE, as one line of the
    // copyright file's licence paragraph.
    std::stringstream license(read_file(fs::path(KEYRAIN_SOURCE_DIR) / "LICENSE"));
    bool body = false;
    for (std::string line; std::getline(license, line);) {
        if (body && !line.empty()) {
            EXPECT_NE(copyright.find("\n " + line + "\n"), std::string::npos) << line;
        }
        body = body || line.rfind("Copyright (c) 2026 The Keyrain developers", 0) == 0;
    }
    EXPECT_TRUE(body);
}

INSTANTIATE_TEST_SUITE_P(, InstallTree, ::testing::Values(kInstalled, kPackaged),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the Debian package ----

fs::path the_deb() {
    for (const auto& e : fs::directory_iterator(kDebDir)) {
        if (e.path().extension() == ".deb") return e.path();
    }
    return {};
}

TEST(DebianPackage, ListsTheInstallTreeUnderUsrOwnedByRoot) {
    ASSERT_TRUE(have_tool("dpkg-deb", "dpkg"));
    const fs::path deb = the_deb();
    ASSERT_FALSE(deb.empty());
    const Output list = run({"dpkg-deb", "-c", deb});
    ASSERT_TRUE(list.ok()) << list.text;

    // drwxr-xr-x root/root         0 2026-12-20 05:20 ./usr/bin/
    // lrwxrwxrwx root/root         0 2026-12-20 05:20 ./usr/games/keyrain -> ../lib/keyrain/keyrain
    const std::regex row(R"(^([-dl][-rwxsStT]{9}) (\S+)\s+\d+ \S+ \S+ \./(\S*?)( -> (\S+))?$)");
    std::set<std::string> files;
    std::map<std::string, std::string> modes, links;
    std::stringstream lines(list.text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, row)) << line;
        EXPECT_EQ(m[2].str(), "root/root") << line;
        const std::string path = m[3].str();
        if (m[1].str()[0] == 'd') {
            EXPECT_TRUE(path.empty() || path == "usr/" || path.rfind("usr/", 0) == 0) << line;
            continue;
        }
        ASSERT_EQ(path.rfind("usr/", 0), 0u) << line;
        files.insert(path.substr(4));
        modes[path.substr(4)] = m[1].str();
        if (m[5].matched) links[path.substr(4)] = m[5].str();
    }
    EXPECT_EQ(files, kTreeFiles);
    EXPECT_EQ(links, (std::map<std::string, std::string>{{"games/keyrain", "../lib/keyrain/keyrain"}}));
    EXPECT_EQ(modes["lib/keyrain/keyrain"], "-rwxr-xr-x");
    EXPECT_EQ(modes["lib/keyrain/music/1.wav"], "-rw-r--r--");
    EXPECT_EQ(modes["share/applications/" + kAppId + ".desktop"], "-rw-r--r--");
}

// A field of the package's control file.
std::string control_field(const fs::path& deb, const std::string& name) {
    std::string value = run({"dpkg-deb", "-f", deb, name}).text;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

// "a (>= 1), b | c" as [[a], [b, c]]: each group a list of alternatives, by package name.
std::vector<std::vector<std::string>> relation_groups(const std::string& field) {
    std::vector<std::vector<std::string>> groups;
    std::stringstream relations(field);
    for (std::string group; std::getline(relations, group, ',');) {
        std::vector<std::string> names;
        std::stringstream alternatives(group);
        for (std::string alternative; std::getline(alternatives, alternative, '|');) {
            std::stringstream words(alternative);
            std::string name;
            words >> name;
            names.push_back(name);
        }
        groups.push_back(names);
    }
    return groups;
}

bool installed_here(const std::string& package) {
    return run({"dpkg-query", "-W", "-f=${Status}", package}).text == "install ok installed";
}

// dpkg-shlibdeps found nothing to warn about: it takes the program's two private libraries for
// what they are, libraries of the package itself, and looks for no package of them.
TEST(DebianPackage, BuildsWithoutAWarningOfDpkgShlibdeps) {
    const std::string log = read_file(kDebDir / "build-deb.log");
    ASSERT_NE(log.find("CPack: - package:"), std::string::npos) << log;
    std::stringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.find("dpkg-shlibdeps: warning"), std::string::npos) << line;
    }
}

TEST(DebianPackage, DeclaresTheDebianRuntimePackagesItNeeds) {
    ASSERT_TRUE(have_tool("dpkg-deb", "dpkg"));
    const fs::path deb = the_deb();
    ASSERT_FALSE(deb.empty());
    auto field = [&](const std::string& name) { return control_field(deb, name); };
    EXPECT_EQ(field("Package"), "keyrain");
    EXPECT_EQ(field("Version"), "1.0-1");
    EXPECT_EQ(field("Section"), "games");
    EXPECT_EQ(field("Architecture") + "\n", run({"dpkg", "--print-architecture"}).text);

    // Depends: "libc6 (>= 2.34), libqt6widgets6 (>= 6.1.2), ..., fonts-arphic-uming | fonts-wqy-zenhei"
    const auto depends = relation_groups(field("Depends"));
    const auto recommends = relation_groups(field("Recommends"));
    auto declared = [](const auto& groups, const std::vector<std::string>& names) {
        return std::find(groups.begin(), groups.end(), names) != groups.end();
    };
    EXPECT_TRUE(declared(depends, {"libqt6widgets6"})) << field("Depends");
    EXPECT_TRUE(declared(depends, {"libsdl2-2.0-0"})) << field("Depends");
    EXPECT_TRUE(declared(depends, {"fonts-arphic-uming", "fonts-wqy-zenhei"})) << field("Depends");
    EXPECT_TRUE(declared(depends, {"libstdc++6"})) << field("Depends");
    EXPECT_TRUE(declared(depends, {"qt6-translations-l10n"})) << field("Depends");
    EXPECT_TRUE(declared(recommends, {"qt6-wayland"})) << field("Recommends");
    // Every group names real packages: one of its alternatives is installed on this machine.
    for (const auto* groups : {&depends, &recommends}) {
        for (const auto& names : *groups) {
            EXPECT_TRUE(std::any_of(names.begin(), names.end(), installed_here)) << names.front();
            EXPECT_NE(names.front(), "keyrain");
        }
    }
}

TEST(DebianPackage, HasNoMaintainerScriptsSoRemovingItLeavesNothing) {
    ASSERT_TRUE(have_tool("dpkg-deb", "dpkg"));
    const fs::path deb = the_deb();
    ASSERT_FALSE(deb.empty());
    const fs::path control = fs::path(::testing::TempDir()) / ("keyrain_control_" + std::to_string(getpid()));
    fs::remove_all(control);
    const Output out = run({"dpkg-deb", "-e", deb, control});
    ASSERT_TRUE(out.ok()) << out.text;
    EXPECT_EQ(files_under(control), (std::set<std::string>{"control", "md5sums"}));
    fs::remove_all(control);
}

TEST(DebianPackage, ChangelogIsOfThePackagesVersion) {
    ASSERT_TRUE(have_tool("dpkg-parsechangelog", "dpkg-dev"));
    const fs::path deb = the_deb();
    ASSERT_FALSE(deb.empty());
    const fs::path changelog = fs::path(::testing::TempDir()) / ("keyrain_changelog_" + std::to_string(getpid()));
    std::ofstream(changelog) << content(kPackaged.root / "share/doc/keyrain/changelog.Debian.gz");
    for (const char* name : {"Source", "Version"}) {
        const Output out = run({"dpkg-parsechangelog", "-l", changelog, "-S", name});
        EXPECT_EQ(out.text, control_field(deb, name == std::string("Source") ? "Package" : name) + "\n") << name;
    }
    fs::remove(changelog);
}

TEST(DebianPackage, LintianFindsNothingThatIsNotOverriddenWithAReason) {
    ASSERT_TRUE(have_tool("lintian", "lintian"));
    const fs::path deb = the_deb();
    ASSERT_FALSE(deb.empty());
    // Every tag lintian knows, pedantic and experimental ones too; an overridden tag is not shown,
    // an override that matches nothing is.
    const Output out = run({"lintian", "--pedantic", "--display-info", "--display-experimental", "--fail-on", "none", deb});
    EXPECT_TRUE(out.ok()) << out.text;
    std::stringstream lines(out.text);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(std::regex_search(line, std::regex("^[EWIXPC]: "))) << line;
    }
    // Each override follows a comment that gives its reason.
    std::stringstream overrides(read_file(kPackaged.root / "share/lintian/overrides/keyrain"));
    std::string previous;
    for (std::string line; std::getline(overrides, line); previous = line) {
        if (line.rfind("keyrain: ", 0) == 0) {
            EXPECT_EQ(previous.rfind("# ", 0), 0u) << line;
        }
    }
}

// The ELF files of the package, relative to its root.
std::vector<std::string> packaged_binaries() {
    std::vector<std::string> binaries;
    for (const std::string& file : files_under(kPackaged.root)) {
        if (!fs::is_symlink(kPackaged.root / file) && read_file(kPackaged.root / file).compare(0, SELFMAG, ELFMAG) == 0)
            binaries.push_back(file);
    }
    return binaries;
}

TEST(DebianPackage, EveryBinaryPassesHardeningCheck) {
    ASSERT_TRUE(have_tool("hardening-check", "devscripts"));
    const std::vector<std::string> binaries = packaged_binaries();
    EXPECT_EQ(std::set<std::string>(binaries.begin(), binaries.end()),
              std::set<std::string>(kElfFiles.begin(), kElfFiles.end()));
    for (const std::string& file : binaries) {
        // PIE, stack protector, fortify, RELRO and BIND_NOW: the hardening of Debian 12's
        // dpkg-buildflags, which has no control-flow protection.
        const Output out = run({"hardening-check", "--nocfprotection", "--verbose", kPackaged.root / file});
        if (out.ok()) continue;
        // Fortify checks a call at run time only where the compiler knows the size of the buffer
        // written and cannot prove the call fits; hardening-check counts every other call as
        // unprotected and fails a binary that has no checked call. Whether fortify was on is seen
        // in the build (the next test). Any other missing feature is a failure.
        std::stringstream lines(out.text);
        for (std::string line; std::getline(lines, line);) {
            if (line.find(": no") == std::string::npos || line.find("(ignored)") != std::string::npos) continue;
            EXPECT_NE(line.find("Fortify Source functions: no, only unprotected functions found!"), std::string::npos)
                << file << ":\n" << out.text;
        }
    }
}

TEST(DebianPackage, EverySourceIsCompiledWithDebiansHardeningFlags) {
    ASSERT_TRUE(have_tool("dpkg-buildflags", "dpkg-dev"));
    // The flags as packaging/build-deb asks for them, in the source tree.
    auto flags = [](const std::string& name) {
        const Output out = run({"sh", "-c", "cd \"$0\" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get $1",
                                KEYRAIN_SOURCE_DIR, name});
        std::vector<std::string> words;
        std::stringstream in(out.text);
        for (std::string word; in >> word;) words.push_back(word);
        return words;
    };
    std::vector<std::string> wanted = flags("CPPFLAGS");
    for (const std::string& flag : flags("CXXFLAGS")) wanted.push_back(flag);
    ASSERT_NE(std::find(wanted.begin(), wanted.end(), "-D_FORTIFY_SOURCE=2"), wanted.end());
    // compile_commands.json:   "command": "/usr/bin/c++ ... -c /.../waveout.cpp",
    std::stringstream commands(read_file(kDebBuild / "compile_commands.json"));
    int count = 0;
    for (std::string line; std::getline(commands, line);) {
        if (line.find("\"command\": ") == std::string::npos) continue;
        ++count;
        const std::string command = line + " ";
        for (const std::string& flag : wanted) {
            EXPECT_NE(command.find(" " + flag + " "), std::string::npos) << flag << " missing from\n" << line;
        }
        EXPECT_EQ(command.find("-U_FORTIFY_SOURCE"), std::string::npos) << line;
    }
    EXPECT_GT(count, 0);
}

// ---- the program of each tree, under Xvfb ----

// The command of the tree's desktop entry, as the menu runs it: a bare name, looked up on a PATH
// with the tree's games/ first; empty (and a failure) when the entry names no such command.
std::string menu_command(const Tree& tree) {
    const std::string entry = read_file(tree.root / "share/applications" / (kAppId + ".desktop"));
    const std::string exec = desktop_value(entry, "Exec");
    if (exec.empty() || exec.find_first_of("/ %") != std::string::npos) {
        ADD_FAILURE() << "Exec=" << exec;
        return {};
    }
    return exec;
}
std::string menu_path(const Tree& tree) {
    return (tree.root / "games").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
}

class Program : public ::testing::TestWithParam<Tree> {
protected:
    void SetUp() override {
        ASSERT_TRUE(have_tool("Xvfb", "xvfb"));
        ASSERT_TRUE(x_.start_server()) << "Xvfb did not start";
        scratch_ = fs::path(::testing::TempDir()) / ("keyrain_install_" + std::to_string(getpid()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
    }

    void TearDown() override {
        x_.stop_all();
        if (!HasFailure()) fs::remove_all(scratch_);
    }

    // The program from its menu entry, on this X server, playing to the audio file, in the
    // scratch folder with its output in scratch/program.log.
    void start_from_menu_entry() {
        const std::string command = menu_command(GetParam());
        ASSERT_FALSE(command.empty());
        ASSERT_TRUE(x_.start(command, scratch_, scratch_ / "program.log",
                             {{"PATH", menu_path(GetParam())},
                              {"QT_QPA_PLATFORM", "xcb"},
                              {"SDL_AUDIODRIVER", "disk"},
                              {"SDL_DISKAUDIOFILE", audio_file().string()},
                              {"LD_LIBRARY_PATH", ""}}));
        pid_ = x_.pid();
    }

    fs::path audio_file() const { return scratch_ / "audio.raw"; }
    std::string log() const { return read_file(scratch_ / "program.log"); }
    test::XClient& client() const { return x_.client(); }
    std::set<fs::path> mapped_files() const { return test::mapped_files(pid_); }

    // None of sound at start-up; the wave output from the program's own folder once a practice
    // starts (its sound effects), and its own mixer once a tune is asked for.
    void expect_binds_its_own_libraries(Window main) {
        const fs::path folder = fs::canonical(GetParam().root / "lib/keyrain");
        // The about box opened and closed again: the event loop has gone well past the first paint.
        client().strike(main, XK_F1);
        ASSERT_NE(x_.wait_for_window(test::kAboutTitle), None) << log();
        client().request_close(x_.window_titled(test::kAboutTitle));
        ASSERT_TRUE(x_.wait_for([&] { return x_.window_titled(test::kAboutTitle) == None; })) << "the about box stayed open";
        EXPECT_EQ(test::mapped_libraries({"libkeyrain_waveout.so", "libmixer.so", "libSDL2"}, pid_),
                  std::set<std::string>{})
            << "sound loaded at start-up";

        client().strike(main, XK_a, ControlMask);  // a practice of the middle row
        EXPECT_TRUE(x_.wait_for([&] { return mapped_files().count(folder / "libkeyrain_waveout.so") > 0; }))
            << "no wave output for the practice's pops";
        EXPECT_EQ(mapped_files().count(folder / "libmixer.so"), 0u) << "the mixer bound with no tune asked for";

        client().strike(main, XK_F3);
        const Window dialog = x_.wait_for_window(test::kMusicTitle);
        ASSERT_NE(dialog, None) << log();
        client().click(dialog, 80 + 36, 168 + 16);
        EXPECT_TRUE(x_.wait_for([&] { return mapped_files().count(folder / "libmixer.so") > 0; }))
            << "the program did not bind its mixer";
        const std::set<fs::path> files = mapped_files();
        EXPECT_TRUE(files.count(folder / "keyrain"));
        for (const fs::path& f : files) {
            EXPECT_NE(f.string().rfind(kBuildProgramFolder.string() + "/", 0), 0u) << f << " is from the build tree";
        }
    }

    // Closes the main window and expects the program to end with status 0.
    void close_and_expect_a_clean_end(Window main) {
        client().request_close(main);
        x_.wait_for([] { return false; });  // until it ends (or the deadline passes)
        ASSERT_TRUE(WIFEXITED(x_.status())) << "still running or killed: " << x_.status() << "\n" << log();
        EXPECT_EQ(WEXITSTATUS(x_.status()), 0) << log();
    }

    test::XProgram x_;
    fs::path scratch_;
    pid_t pid_ = -1;  // the program's, as started
};

TEST_P(Program, StartsFromItsMenuEntryWithItsOwnMixerAndEndsWhenItsWindowCloses) {
    start_from_menu_entry();
    const Window main = x_.wait_for_window(test::kMainTitle);
    ASSERT_NE(main, None) << log();
    expect_binds_its_own_libraries(main);

    close_and_expect_a_clean_end(main);
}

TEST_P(Program, PlaysATuneOfItsMusicFolderAndEndsWhileItPlays) {
    start_from_menu_entry();
    const Window main = x_.wait_for_window(test::kMainTitle);
    ASSERT_NE(main, None) << log();
    EXPECT_FALSE(test::audio_heard(audio_file())) << "music before any was chosen";

    // F3 opens the background music dialog; its OK button (72 x 32 at 80, 168 of the dialog's
    // client area) confirms it with no box checked, which plays tune 1.
    client().strike(main, XK_F3);
    const Window dialog = x_.wait_for_window(test::kMusicTitle);
    ASSERT_NE(dialog, None) << log();
    client().click(dialog, 80 + 36, 168 + 16);
    ASSERT_TRUE(x_.wait_for([&] { return x_.window_titled(test::kMusicTitle) == None; })) << "the dialog stayed open";
    EXPECT_TRUE(x_.wait_for([&] { return test::audio_heard(audio_file()); })) << "no tune was heard\n" << log();

    close_and_expect_a_clean_end(main);
}

TEST_P(Program, GivesItsWindowTheMarkOfItsMenuIcon) {
    start_from_menu_entry();
    const Window main = x_.wait_for_window(test::kMainTitle);
    ASSERT_NE(main, None) << log();
    // _NET_WM_ICON: for each size the window offers, its width, its height and its pixels (ARGB),
    // each a 32-bit item that Xlib hands over as a long.
    std::string icon;
    ASSERT_TRUE(x_.wait_for([&] { return !(icon = client().property(main, "_NET_WM_ICON", XA_CARDINAL)).empty(); })) << log();
    std::vector<unsigned long> items(icon.size() / sizeof(long));
    std::memcpy(items.data(), icon.data(), items.size() * sizeof(long));

    QImage menu(QString::fromStdString((GetParam().root / "share/icons/hicolor/16x16/apps/keyrain.png").string()));
    ASSERT_FALSE(menu.isNull());
    menu = menu.convertToFormat(QImage::Format_ARGB32);
    bool compared = false;
    for (size_t at = 0; at + 2 <= items.size() && !compared;) {
        const size_t width = items[at], height = items[at + 1];
        ASSERT_LE(at + 2 + width * height, items.size());
        if (width == size_t(menu.width()) && height == size_t(menu.height())) {
            for (int y = 0; y < menu.height(); ++y)
                for (int x = 0; x < menu.width(); ++x) {
                    const QRgb shown = QRgb(items[at + 2 + size_t(y) * width + size_t(x)]);
                    const QRgb drawn = menu.pixel(x, y);
                    // Where both are see-through, the colour does not count.
                    if (qAlpha(shown) == 0 && qAlpha(drawn) == 0) continue;
                    ASSERT_EQ(shown, drawn) << "pixel " << x << ", " << y;
                }
            compared = true;
        }
        at += 2 + width * height;
    }
    EXPECT_TRUE(compared) << "the window offers no icon of " << menu.width() << " x " << menu.height();
    close_and_expect_a_clean_end(main);
}

INSTANTIATE_TEST_SUITE_P(, Program, ::testing::Values(kInstalled, kPackaged),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the program of each tree, on a headless Wayland compositor ----

// What the program's own Wayland connection sends and receives, as WAYLAND_DEBUG writes it:
//   [1234.567]  -> xdg_wm_base@3.get_xdg_surface(new id xdg_surface@13, wl_surface@7)
//   [1234.567]  -> xdg_surface@13.get_toplevel(new id xdg_toplevel@14)
//   [1234.567]  -> xdg_toplevel@14.set_title("Keyrain V1.0 ...")
//   [1234.567]  -> wl_surface@7.attach(wl_buffer@20, 0, 0)
//   [1234.567] wl_surface@7.enter(wl_output@10)
// Read as it grows; the window titled so is shown once its surface has had a picture attached and
// the compositor has put it on an output.
class WaylandLog {
public:
    WaylandLog(fs::path file, std::string title) : file_(std::move(file)), title_(std::move(title)) {}

    bool window_shown() {
        const std::string text = read_file(file_);
        size_t at = done_;
        for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) line(text.substr(at, end - at));
        done_ = at;
        return attached_ && entered_;
    }
    std::string app_id() const {
        const auto it = app_id_of_toplevel_.find(main_);
        return it == app_id_of_toplevel_.end() ? std::string() : it->second;
    }

private:
    void line(const std::string& l) {
        std::smatch m;
        static const std::regex xdg_surface_request(R"re(-> xdg_wm_base@\d+\.get_xdg_surface\(new id xdg_surface@(\d+), wl_surface@(\d+)\))re");
        static const std::regex toplevel_request(R"re(-> xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\))re");
        static const std::regex title_request(R"re(-> xdg_toplevel@(\d+)\.set_title\("(.*)"\))re");
        static const std::regex app_id_request(R"re(-> xdg_toplevel@(\d+)\.set_app_id\("(.*)"\))re");
        static const std::regex attach_request(R"re(-> wl_surface@(\d+)\.attach\(wl_buffer@)re");
        static const std::regex enter_event(R"re(\] wl_surface@(\d+)\.enter\(wl_output@)re");
        if (l.find("xdg_") == std::string::npos && l.find("wl_surface@") == std::string::npos) return;
        if (std::regex_search(l, m, xdg_surface_request)) {
            surface_of_xdg_[m[1]] = m[2];
        } else if (std::regex_search(l, m, toplevel_request)) {
            xdg_of_toplevel_[m[2]] = m[1];
        } else if (std::regex_search(l, m, title_request) && m[2] == title_) {
            main_ = m[1];
            surface_ = surface_of_xdg_[xdg_of_toplevel_[main_]];
        } else if (std::regex_search(l, m, app_id_request)) {
            app_id_of_toplevel_[m[1]] = m[2];
        } else if (std::regex_search(l, m, attach_request) && m[1] == surface_) {
            attached_ = true;
        } else if (std::regex_search(l, m, enter_event) && m[1] == surface_ && attached_) {
            entered_ = true;
        }
    }

    fs::path file_;
    std::string title_;
    size_t done_ = 0;
    std::map<std::string, std::string> surface_of_xdg_, xdg_of_toplevel_, app_id_of_toplevel_;
    std::string main_, surface_;
    bool attached_ = false, entered_ = false;
};

class WaylandProgram : public ::testing::TestWithParam<Tree> {
protected:
    void SetUp() override {
        if (!on_path("weston")) GTEST_SKIP() << "weston is not installed (Debian package weston)";
        scratch_ = fs::path(::testing::TempDir()) / ("keyrain_wayland_" + std::to_string(getpid()));
        fs::remove_all(scratch_);
        // The compositor's socket lives in a runtime folder of its own, private as the protocol wants.
        runtime_ = scratch_ / "runtime";
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all);
        socket_ = "keyrain-" + std::to_string(getpid());
        ASSERT_TRUE(weston_.start("weston", scratch_, scratch_ / "weston.log",
                                  {{"XDG_RUNTIME_DIR", runtime_.string()}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}},
                                  {"--backend=headless-backend.so", "--socket=" + socket_, "--idle-time=0",
                                   "--no-config"}));
        // Up once its socket is there.
        if (!weston_.wait_for([&] { return fs::exists(runtime_ / socket_); })) {
            weston_.stop(SIGTERM);
            GTEST_SKIP() << "weston could not start here:\n" << read_file(scratch_ / "weston.log");
        }
    }

    void TearDown() override {
        program_.stop(SIGTERM);
        weston_.stop(SIGTERM);
        if (!HasFailure()) fs::remove_all(scratch_);
    }

    fs::path scratch_, runtime_;
    std::string socket_;
    test::ChildProcess weston_, program_;
};

TEST_P(WaylandProgram, ShowsItsMainWindowNativelyUnderItsDesktopId) {
    const fs::path protocol = scratch_ / "program.log";
    const std::string command = menu_command(GetParam());
    ASSERT_FALSE(command.empty());
    ASSERT_TRUE(program_.start(command, scratch_, protocol,
                               {{"PATH", menu_path(GetParam())},
                                {"LD_LIBRARY_PATH", ""},
                                {"XDG_RUNTIME_DIR", runtime_.string()},
                                {"WAYLAND_DISPLAY", socket_},
                                {"QT_QPA_PLATFORM", "wayland"},
                                {"WAYLAND_DEBUG", "client"},
                                {"SDL_AUDIODRIVER", "dummy"}}));
    WaylandLog log(protocol, test::kMainTitle);
    ASSERT_TRUE(program_.wait_for([&] { return log.window_shown(); })) << read_file(protocol).substr(0, 20000);
    // A desktop finds the menu entry, and its icon, by this name.
    EXPECT_EQ(log.app_id(), kAppId);
    EXPECT_TRUE(fs::exists(GetParam().root / "share/applications" / (log.app_id() + ".desktop")));
}

INSTANTIATE_TEST_SUITE_P(, WaylandProgram, ::testing::Values(kInstalled, kPackaged),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
