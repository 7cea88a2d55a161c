// The game's GBK texts as Qt's strings, by the shared conversion rules (gbk.h).
#pragma once

#include <QString>
#include <string>

#include "gbk.h"

namespace ui {

inline QString from_gbk(const std::string& gbk) { return QString::fromStdString(gbk_to_utf8(gbk)); }
inline std::string to_gbk(const QString& text) { return utf8_to_gbk(text.toStdString()); }

}  // namespace ui
