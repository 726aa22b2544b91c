/*
 * Moves the overlay from automatic selection through the first drag to adjusting, drawing and
 * typing. The first release ends the selecting phases for good. During the first drag the phase
 * itself says that a button is held; afterwards m_held does.
 */
#include "CaptureState.h"

namespace {
bool selected(CapturePhase phase)
{
    return phase != CapturePhase::AutoSelect && phase != CapturePhase::Selecting;
}
} // namespace

bool CaptureState::IsDraw() const
{
    return m_phase == CapturePhase::Selecting || (selected(m_phase) && m_held);
}

bool CaptureState::isDrag() const
{
    return selected(m_phase);
}

std::optional<AnnotationTool> CaptureState::m_tool() const
{
    if (m_phase == CapturePhase::Drawing || m_phase == CapturePhase::Typing)
        return m_chosen;
    return std::nullopt;
}

void CaptureState::press()
{
    if (m_phase == CapturePhase::AutoSelect)
        m_phase = CapturePhase::Selecting;
    else
        m_held = true;
}

bool CaptureState::releaseClicks(Qt::MouseButton button, bool inside)
{
    const bool secondOfDoubleClick = m_clickSuppressed;
    // Cleared by a release of any button, so a double click suppresses one click at most.
    m_clickSuppressed = false;
    return button == Qt::LeftButton && !secondOfDoubleClick && inside;
}

void CaptureState::release()
{
    // Also a release without a press seen (its press went elsewhere) ends
    // the first selection.
    if (!selected(m_phase))
        m_phase = CapturePhase::Adjusting;
    m_held = false;
}

void CaptureState::chooseTool(AnnotationTool tool)
{
    m_chosen = tool;
    // Read before the phase changes: a button held during Selecting is known only from the phase
    // and would be lost.
    m_held = IsDraw();
    if (m_phase != CapturePhase::Typing)
        m_phase = CapturePhase::Drawing;
}

void CaptureState::openTextBox()
{
    m_phase = CapturePhase::Typing;
}

void CaptureState::closeTextBox()
{
    if (m_phase == CapturePhase::Typing)
        m_phase = CapturePhase::Drawing;
}
