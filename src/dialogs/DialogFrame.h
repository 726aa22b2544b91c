#pragma once

class QDialog;
class QSize;

// The look the settings dialogs share: a fixed-size dialog frame without
// minimise or maximise, the form font 宋体 12 px. QDialog itself centres the
// dialog over its owner window when it is shown.
void setupDialogFrame(QDialog &dialog, const QSize &clientSize);
