#pragma once

class QApplication;

// The dark visual style "Obsidian", carried in the program's resources.
// Returns false when it could not be applied; the default look stays.
bool applyObsidianStyle(QApplication &app);
