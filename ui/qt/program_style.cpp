#include "program_style.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QPixmapCache>
#include <cstring>
#include <QProxyStyle>

namespace ui {
namespace {

class ProgramStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override {
        if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton) return {};
        return QProxyStyle::standardIcon(which, option, widget);
    }
};

// The hex digits that Qt's pixmap cache keys hold for a number: its bytes in memory order, the low
// digit of each first.
template <typename T>
QString key_digits(T value) {
    static const char digits[] = "0123456789abcdef";
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    QString out;
    for (const unsigned char b : bytes) {
        out += QLatin1Char(digits[b & 0xF]);
        out += QLatin1Char(digits[b >> 4]);
    }
    return out;
}

// A picture that the style draws with from a PNG file of Qt's resources (QPixmap(file)), put into the
// pixmap cache under the key QPixmap::load looks it up by (the file's path, time and size and the
// pixmap type), read as the PNG it is. Read by the style as it is, Qt's image reader would load every
// image format plugin (asking each whether it reads PNG) and keep them loaded for the rest of the run,
// the JPEG library with them. Where the key is not the one Qt uses, the style reads the file itself,
// as before.
void put_style_picture_in_cache(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return;
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);  // the built-in PNG reader, no plugin asked
    const QImage image = reader.read();
    if (image.isNull()) return;
    const QString key = QStringLiteral("qt_pixmap") + info.absoluteFilePath() +
                        key_digits<uint>(uint(info.lastModified().toSecsSinceEpoch())) +
                        key_digits<quint64>(quint64(info.size())) + key_digits<uint>(0u /* PixmapType */);
    QPixmapCache::insert(key, QPixmap::fromImage(image));
}

}  // namespace

void use_program_style(QApplication&) {
    QApplication::setStyle(new ProgramStyle);  // the application owns it
    // The Fusion style's group box frame, which the main window's first paint draws.
    put_style_picture_in_cache(QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png"));
}

}  // namespace ui
