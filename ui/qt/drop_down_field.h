// The level list's behaviour: a combo box whose read-only field acts as a drop-down list's.
#pragma once

class QComboBox;

namespace ui {

// From now on a press on the combo box's field opens its items, as a press on the arrow does, and
// a typed character chooses the first item it begins; the field offers no text menu and none of
// its text can be selected. The combo box must be editable with a
// read-only line edit (so that styles draw the white field). UI thread only.
void make_drop_down_field(QComboBox* combo);

}  // namespace ui
