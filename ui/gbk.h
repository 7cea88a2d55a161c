// Conversion between the game's GBK texts and Qt's Unicode strings.
#pragma once

#include <QString>
#include <string>

namespace ui {

QString from_gbk(const std::string& gbk);   // undecodable bytes become U+FFFD
std::string to_gbk(const QString& text);    // characters GBK lacks become '?'

}  // namespace ui
