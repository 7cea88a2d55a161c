/*
 * Registers the font file with Qt, then reorders one family's substitutes around it; a failed load
 * leaves the substitutes untouched.
 */
#include "app_font.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

#include "program_folder.h"

namespace ui {

bool use_program_font() {
    const std::filesystem::path file = program_folder() / kProgramFontFile;
    if (program_folder().empty() ||
        QFontDatabase::addApplicationFont(QString::fromStdString(file.string())) < 0) {
        return false;
    }
    const QString song = QString::fromUtf8(kSongFamily);
    QStringList substitutes = QFont::substitutes(song);
    substitutes.removeAll(kProgramFontFamily);
    substitutes.prepend(kProgramFontFamily);
    // insertSubstitutions only appends names not yet listed, so the old list goes first or the new
    // order is lost.
    QFont::removeSubstitutions(song);
    QFont::insertSubstitutions(song, substitutes);
    return true;
}

}  // namespace ui
