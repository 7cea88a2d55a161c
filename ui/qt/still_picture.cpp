#include "still_picture.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <memory>

namespace ui {
namespace {

bool is_jpeg(const std::vector<unsigned char>& bytes) {
    return bytes.size() > 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// Through Qt's JPEG plugin, loaded here and unloaded again. Null when the plugin could not be
// loaded or decoded nothing.
QImage decode_with_plugin_for_now(const QByteArray& data) {
    QPluginLoader loader(QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath)).filePath(QStringLiteral("imageformats/libqjpeg.so")));
    loader.setLoadHints({});  // without the hint that keeps a plugin loaded
    auto* plugin = qobject_cast<QImageIOPlugin*>(loader.instance());
    if (!plugin) return {};
    QImage image;
    {
        QByteArray bytes = data;  // shares the caller's raw data
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        const std::unique_ptr<QImageIOHandler> handler(plugin->create(&buffer, QByteArrayLiteral("jpeg")));
        if (!handler || !handler->canRead() || !handler->read(&image)) image = QImage();
    }
    loader.unload();  // the handler is gone, and the image's pixels are its own
    return image;
}

}  // namespace

QImage decode_still_picture(const std::vector<unsigned char>& bytes) {
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<qsizetype>(bytes.size()));
    if (is_jpeg(bytes)) {
        QImage image = decode_with_plugin_for_now(data);
        if (!image.isNull()) return image;
    }
    QImage image;
    image.loadFromData(data);
    return image;
}

}  // namespace ui
