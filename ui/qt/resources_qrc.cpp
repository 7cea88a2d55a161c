// The built-in resources on Qt: embedded with Qt's resource system as :/keyrain/<name>.
#include <QFile>
#include <map>
#include <string>

#include "resources.h"

namespace ui {

const std::vector<unsigned char>& resource_bytes(const char* name) {
    static std::map<std::string, std::vector<unsigned char>> loaded;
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

}  // namespace ui
