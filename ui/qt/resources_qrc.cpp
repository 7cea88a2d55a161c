// The built-in resources on Qt: embedded with Qt's resource system as :/keyrain/<name>.
#include <QFile>
#include <map>
#include <string>

#include "resources.h"

namespace ui {

namespace {

// Each resource read once; the map's entries never move. UI thread only.
std::map<std::string, std::vector<unsigned char>>& loaded_resources() {
    static std::map<std::string, std::vector<unsigned char>> loaded;
    return loaded;
}

}  // namespace

const std::vector<unsigned char>& resource_bytes(const char* name) {
    auto& loaded = loaded_resources();
    auto [it, inserted] = loaded.try_emplace(name);
    if (inserted) {
        QFile file(QStringLiteral(":/keyrain/") + QString::fromUtf8(name));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray data = file.readAll();
            it->second.assign(data.begin(), data.end());
        }
    }
    return it->second;
}

bool is_resource(const std::vector<unsigned char>& bytes) {
    for (const auto& entry : loaded_resources())
        if (&entry.second == &bytes) return true;
    return false;
}

}  // namespace ui
