// A real PulseAudio server of a test's own, in a private runtime folder: started and killed by
// the test, reached by this process's SDL (and by pulseaudio-utils' tools) through the
// environment that `use_private_pulse` sets. Its sink is a null sink, which plays into nothing
// but can be recorded from its monitor source "<sink name>.monitor".
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sound_test_util.h"

// Under ThreadSanitizer: the sound server's client libraries share ring buffers between their
// threads (and with the server) through memory that it sees no synchronisation for; they are
// not instrumented.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulsecommon-16.1.so\nrace:libpulse.so.0\n";
}

namespace sound_test {

// Points this process (and the children it starts after) at the server of `dir`, never at a
// user's own one, and keeps libpulse from starting a server by itself.
inline void use_private_pulse(const std::string& dir) {
    std::ofstream(dir + "/client.conf") << "autospawn = no\n";
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    setenv("PULSE_SERVER", ("unix:" + dir + "/native").c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (dir + "/client.conf").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

// A private runtime folder of the test's own, with this process pointed at it
// (use_private_pulse); removed at the end.
struct PulseFolder {
    explicit PulseFolder(const std::string& name)
        : path(::testing::TempDir() + name + "_" + std::to_string(getpid())) {
        mkdir(path.c_str(), 0700);
        use_private_pulse(path);
    }
    ~PulseFolder() { std::filesystem::remove_all(path); }
    PulseFolder(const PulseFolder&) = delete;
    PulseFolder& operator=(const PulseFolder&) = delete;
    const std::string path;
};

class PulseServer {
public:
    // `sink` holds the null sink's module arguments ("sink_name=... rate=..."), empty for its defaults.
    explicit PulseServer(const std::string& dir, const std::string& sink = "") : dir_(dir), sink_(sink) {}
    ~PulseServer() { kill_now(); }

    // Starts the server; false when it does not come up (no such program, refused to start).
    bool start() {
        const std::string socket = dir_ + "/native";
        unlink(socket.c_str());
        std::vector<std::string> env = {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_,
                                        "PULSE_RUNTIME_PATH=" + dir_ + "/run", "PULSE_STATE_PATH=" + dir_ + "/state",
                                        "PATH=/usr/bin:/bin"};
        std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "--use-pid-file=no", "--log-target=file:" + dir_ + "/server.log",
                                         "-L", sink_.empty() ? "module-null-sink" : "module-null-sink " + sink_,
                                         "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {  // the server: silent, and gone with the test whatever becomes of it
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
            execvpe("pulseaudio", argv.data(), envp.data());
            _exit(127);
        }
        if (pid_ < 0) return false;
        struct stat st {};
        const bool up = eventually([&] { return stat(socket.c_str(), &st) == 0; }, std::chrono::seconds(10));
        if (!up) kill_now();
        return up;
    }
    // Frozen, as a server that stops answering, and running again.
    void stop() { kill(pid_, SIGSTOP); }
    void resume() { kill(pid_, SIGCONT); }
    // As a crash: no goodbye to its clients.
    void kill_now() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::string dir_;
    std::string sink_;
    pid_t pid_ = -1;
};

}  // namespace sound_test
