#pragma once

class QApplication;

// The dark visual style "Obsidian", carried in the program's resources.
// Returns false when it could not be applied; the default look stays.
bool applyObsidianStyle(QApplication &app);

class QWidget;
// Under a translation, widens a control placed at a fixed size to what its
// text needs in the style, never narrower: a translated text may be longer
// than the source text the place was drawn for, which keeps its layout.
void widenToText(QWidget *control);
