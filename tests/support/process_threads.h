// What a process holds, read from /proc: the threads it runs (all, or those of one name), the
// thread stacks it has mapped (a stack may stay mapped after its thread ends, until it is joined
// or reused), the files it has mapped (its executable and every library it loaded), its
// resident memory and its child processes. Without a process id, this process.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <string>

namespace test {

// The /proc folder of process `pid` (0: this process).
inline std::string proc_folder(pid_t pid = 0) { return pid > 0 ? "/proc/" + std::to_string(pid) : "/proc/self"; }

// The threads of process `pid` whose name (as the kernel keeps it, at most 15 bytes) begins with
// `prefix`; with no prefix, all of them.
inline size_t thread_count(const std::string& prefix = {}, pid_t pid = 0) {
    const std::string tasks = proc_folder(pid) + "/task";
    size_t n = 0;
    if (DIR* d = opendir(tasks.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            if (prefix.empty()) {
                ++n;
                continue;
            }
            std::ifstream comm(tasks + "/" + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name.rfind(prefix, 0) == 0) ++n;
        }
        closedir(d);
    }
    return n;
}

// Whether every thread of this process but the calling one is asleep, none of them runnable: the
// others have come to a wait (for work, a lock or a timer) and do nothing until woken.
inline bool other_threads_asleep() {
    const std::string self = std::to_string(gettid());
    bool asleep = true;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.' || e->d_name == self) continue;
            std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
            std::string line;
            std::getline(stat, line);
            const size_t name_end = line.rfind(')');  // the state follows the name in parentheses
            if (name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] != 'S')
                asleep = false;
        }
        closedir(d);
    }
    return asleep;
}

// Mappings of this process that are thread stacks of the default size: anonymous, writable, of
// exactly that size (the guard page below each keeps them apart).
inline size_t thread_stacks() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    std::ifstream in("/proc/self/maps");
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        int name_at = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %*s%n", &from, &to, perms, &name_at) < 3) continue;
        const bool anonymous = line.find_first_not_of(' ', size_t(name_at)) == std::string::npos;
        if (anonymous && std::string(perms) == "rw-p" && to - from == size) ++n;
    }
    return n;
}

// The files process `pid` has mapped, by their full paths.
inline std::set<std::filesystem::path> mapped_files(pid_t pid = 0) {
    std::set<std::filesystem::path> files;
    std::ifstream maps(proc_folder(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos) files.insert(line.substr(slash));
    }
    return files;
}

// The names of the mapped files of process `pid` that begin with one of `prefixes` ("libSDL2"
// for "libSDL2-2.0.so.0"), each given as the prefix it matched.
inline std::set<std::string> mapped_libraries(std::initializer_list<const char*> prefixes, pid_t pid = 0) {
    std::set<std::string> found;
    for (const std::filesystem::path& file : mapped_files(pid)) {
        const std::string name = file.filename().string();
        for (const char* prefix : prefixes)
            if (name.rfind(prefix, 0) == 0) found.insert(prefix);
    }
    return found;
}

// The resident memory of process `pid` in kB (VmRSS), or -1.
inline long resident_kb(pid_t pid = 0) {
    std::ifstream status(proc_folder(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// The child processes of process `pid` (0: this process), by process id, each with its name.
inline std::map<pid_t, std::string> child_processes(pid_t pid = 0) {
    const pid_t parent = pid > 0 ? pid : getpid();
    std::map<pid_t, std::string> children;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string line;
            std::getline(stat, line);
            // "pid (name) state ppid ...": the name may hold spaces and parentheses.
            const size_t open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
            if (std::atol(line.c_str() + close + 4) == parent)
                children[pid_t(std::atol(e->d_name))] = line.substr(open + 1, close - open - 1);
        }
        closedir(d);
    }
    return children;
}

}  // namespace test
