#pragma once

#include "Annotations.h"

#include <Qt>
#include <optional>

// What the capture overlay is doing, as one value. The flags the overlay's
// rules are written with (`IsDraw`, `isDrag`, `isAutoSelect`, `clNum`,
// `m_tool`, ...) are read from it, so they cannot disagree.
enum class CapturePhase {
    AutoSelect, // no selection yet: the automatic selection, the magnifier
    Selecting,  // the first drag
    Adjusting,  // a selection exists and no tool is chosen
    Drawing,    // a drawing tool is chosen
    Typing,     // the text box is open
};

class CaptureState {
public:
    CapturePhase phase() const { return m_phase; }

    // A mouse button is held over the overlay.
    bool IsDraw() const;
    // A selection exists: set at the first release, never cleared.
    bool isDrag() const;
    // No left click has happened yet.
    bool isAutoSelect() const { return !m_clicked; }
    // 0 until the first release: the background is the screen image and
    // the magnifier is shown; 1 afterwards.
    int clNum() const { return isDrag() ? 1 : 0; }
    // The drawing tool chosen in the toolbar; none until one is.
    std::optional<AnnotationTool> m_tool() const;
    bool isEditRecr() const { return m_tool() == AnnotationTool::Rect; }
    bool isEditLine() const { return m_tool() == AnnotationTool::Line; }
    bool isEditFont() const { return m_tool() == AnnotationTool::Text; }
    // The text box shows; it stays open when another tool is chosen, and
    // the next click with the text tool commits it.
    bool textBoxOpen() const { return m_phase == CapturePhase::Typing; }
    // The arrow keys move and resize the selection: it exists, no tool is
    // chosen and no button is held.
    bool keysAdjust() const { return m_phase == CapturePhase::Adjusting && !m_held; }
    // The copy key copies the selection: it exists, no button is held and
    // the text box is closed.
    bool keysCopy() const { return isDrag() && !m_held && !textBoxOpen(); }

    // Any button pressed over the overlay.
    void press();
    // A release: whether it makes a click (a left release inside the
    // overlay, not the second of a double click). The click is handled
    // before the release itself.
    bool releaseClicks(Qt::MouseButton button, bool inside);
    // The left click: the automatic selection ends.
    void click() { m_clicked = true; }
    // Any button released.
    void release();
    // A left double click: its second press makes no click.
    void doubleClick() { m_clickSuppressed = true; }
    void chooseTool(AnnotationTool tool);
    void openTextBox();
    void closeTextBox();

    friend bool operator==(const CaptureState &, const CaptureState &) = default;

private:
    CapturePhase m_phase = CapturePhase::AutoSelect;
    // Past the first release: whether a button is held (before it, the
    // phase says so).
    bool m_held = false;
    bool m_clicked = false;
    bool m_clickSuppressed = false;
    AnnotationTool m_chosen = AnnotationTool::Rect; // while Drawing or Typing
};
