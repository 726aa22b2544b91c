#pragma once

class QDialog;
class QSize;

// The look the settings dialogs share: a fixed-size dialog frame without
// minimise or maximise, the form font 宋体 12 px, centred over its owner
// window at each opening.
void setupDialogFrame(QDialog &dialog, const QSize &clientSize);
