/*
 * Reads each built-in resource through Qt at its first request and keeps the bytes, so the host's
 * getters only choose a path.
 */
#include "resources.h"

#include <QFile>
#include <map>
#include <string>

#include "host.h"

namespace ui {

const std::vector<unsigned char>& resource_bytes(const char* path) {
    static std::map<std::string, std::vector<unsigned char>> loaded;
    // A path that fails to open keeps its empty entry and is not tried again. Map entries never
    // move, so references handed out earlier survive later insertions.
    auto [it, inserted] = loaded.try_emplace(path);
    if (inserted) {
        QFile file(QString::fromUtf8(path));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray data = file.readAll();
            it->second.assign(data.begin(), data.end());
        }
    }
    return it->second;
}

}  // namespace ui

namespace host {

const Bytes& picture(Picture which) {
    return ui::resource_bytes(which == Picture::startup ? ":/keyrain/startup.jpg" : ":/keyrain/practice.jpg");
}

const Bytes& balloon_picture(char letter) {
    if (letter < 'a' || letter > 'z') letter = 'a';
    const std::string path = std::string(":/keyrain/balloons/") + letter + ".gif";
    return ui::resource_bytes(path.c_str());
}

const Bytes& pop_sound() { return ui::resource_bytes(":/keyrain/pop.wav"); }

}  // namespace host
