// What this process holds in threads, read from /proc: the threads it runs, and the thread stacks
// it has mapped (a stack may stay mapped after its thread ends, until it is joined or reused).
#pragma once

#include <dirent.h>
#include <pthread.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace test {

inline size_t thread_count() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Mappings that are thread stacks of the default size: anonymous, writable, of exactly that
// size (the guard page below each keeps them apart).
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

}  // namespace test
