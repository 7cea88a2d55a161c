// A program run by a test as a child process of its own, with its output (stdout and stderr) in a
// log file: started, watched until it ends, and ended with the test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "wait.h"

namespace test {

class ChildProcess {
public:
    static constexpr std::chrono::milliseconds kDeadline = std::chrono::seconds(20);

    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Runs `command` (a path, or a name looked up on the PATH) with `args` in `folder`, its output
    // in `log`; `environment` sets variables, or unsets those given an empty value. Stops the
    // program started before. False when it could not be started.
    bool start(const std::string& command, const std::filesystem::path& folder, const std::filesystem::path& log,
               const std::vector<std::pair<std::string, std::string>>& environment = {},
               const std::vector<std::string>& args = {}) {
        stop();
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Gone with the test, should the test itself be killed.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(126);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            // A test run as a background job inherits SIGINT ignored, which a program may keep:
            // whatever this test's own shell left ignored, only those of ignore_signals are.
            for (int signal : {SIGHUP, SIGINT, SIGTERM}) ::signal(signal, SIG_DFL);
            for (int signal : ignored_) ::signal(signal, SIG_IGN);
            for (const auto& [name, value] : environment) {
                if (value.empty())
                    unsetenv(name.c_str());
                else
                    setenv(name.c_str(), value.c_str(), 1);
            }
            std::vector<char*> argv{const_cast<char*>(command.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            if (chdir(folder.c_str()) != 0) _exit(126);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        status_ = -1;
        return pid_ > 0;
    }

    // The signals the programs started from now on inherit as ignored, as from a shell (nohup
    // leaves SIGHUP ignored, a background job SIGINT).
    void ignore_signals(std::vector<int> ignored) { ignored_ = std::move(ignored); }

    pid_t pid() const { return pid_; }
    // Whether the program has ended (or never ran); its status, as from waitpid, in status().
    bool ended() {
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
        return pid_ <= 0;
    }
    int status() const { return status_; }
    bool exited_with_zero() const { return WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }

    // Waits until `done` holds or `deadline` passes; false also when the program has ended first
    // and `done` does not hold then.
    template <class Condition>
    bool wait_for(Condition done, std::chrono::milliseconds deadline = kDeadline) {
        bool gone = false;
        const bool held =
            eventually([&] { return done() || (gone = ended()); }, deadline, std::chrono::milliseconds(20));
        return held && (!gone || done());
    }

    // Sends `signal` and waits for the program's end (or the deadline); the time it took.
    std::chrono::milliseconds end_with(int signal, std::chrono::milliseconds deadline = kDeadline) {
        const auto sent = std::chrono::steady_clock::now();
        if (pid_ > 0) kill(pid_, signal);
        wait_for([] { return false; }, deadline);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    }

    // Ends the program with `signal` if it still runs, and waits for it.
    void stop(int signal = SIGKILL) {
        if (pid_ > 0) {
            kill(pid_, signal);
            waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
    }

private:
    std::vector<int> ignored_;
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace test
