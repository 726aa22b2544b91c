#include "TfrmCapture.h"

#include "AppError.h"
#include "CapturePaint.h"
#include "JpegWriter.h"
#include "OverlayPlacement.h"
#include "Places.h"
#include "ScreenGrabber.h"
#include "X11Pointer.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyleOption>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {
constexpr int kJpegQuality = 90;
// Wide enough for all six buttons, the text tool's "写字" at x 248 included.
constexpr QSize kPanelSize(292, 41);
constexpr QSize kEditSize(121, 21);

QColor red()
{
    return QColor::fromRgba(kCaptureRed);
}

// While no click has happened the overlay shows this automatic selection;
// no window under the pointer is looked up.
constexpr Rect kAutomaticSelection{};

QFont controlFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    return font;
}

// The colour the application's style fills its menus with, style sheet
// included: the system's menu colour of the toolbar panel.
QColor styleMenuColour()
{
    QMenu menu;
    menu.ensurePolished();
    QStyleOptionMenuItem option;
    option.initFrom(&menu);
    option.state = QStyle::State_None;
    option.rect = QRect(0, 0, 16, 16);
    QImage probe(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    probe.fill(Qt::transparent);
    {
        QPainter p(&probe);
        menu.style()->drawPrimitive(QStyle::PE_PanelMenu, &option, &p, &menu);
    }
    const QColor inside = probe.pixelColor(8, 8);
    return inside.alpha() == 255 ? inside : menu.palette().color(QPalette::Window);
}

// Handles are grabbed by hand: their side grows with the desktop's scale,
// in whole device pixels (4 at ratio 1).
int handleSide(qreal ratio)
{
    return std::max(4, int(std::lround(4 * ratio)));
}

bool wholeRatio(qreal ratio)
{
    return ratio == std::floor(ratio);
}
} // namespace

TfrmCapture::TfrmCapture(QWidget *parent) : TfrmCapture(InterceptScreen, parent) {}

TfrmCapture::TfrmCapture(const ScreenGrab &grab, QWidget *parent) : QWidget(parent)
{
    FormCreate(grab);
}

TfrmCapture::~TfrmCapture() = default;

void TfrmCapture::FormCreate(const ScreenGrab &grab)
{
    // Qt widgets paint double-buffered; the still picture covers every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_DeleteOnClose);
    const QScreen *screen = captureScreen();
    m_ratio = screen ? screen->devicePixelRatio() : 1;
    m_state = CaptureState{};
    sel = Selection{};
    sel.dPointWidth = handleSide(m_ratio);
    if (m_ratio != 1)
        m_x11Pointer = std::make_unique<X11PointerPositions>(*this);
    grab(fsbt);
    // Device pixels throughout: drawn pixel for pixel by paintEvent.
    fsbt.setDevicePixelRatio(1);
    // The overlay covers exactly the screen image, so the copy of its client
    // area after painting that image is the image itself: shared, not copied.
    fsbt1 = fsbt;
    img = fsbt;
    mgf.InitMagnifyPara(m_ratio);
    createControls();
    InitForm();
    refreshSelection();
}

void TfrmCapture::createControls()
{
    setFont(controlFont());
    Panel1 = new QWidget(this);
    Panel1->resize(kPanelSize);
    QPalette panelPalette = Panel1->palette();
    panelPalette.setColor(QPalette::Window, styleMenuColour());
    Panel1->setPalette(panelPalette);
    Panel1->setAutoFillBackground(true);
    // Presses on the panel's empty strip and those its buttons do not take
    // (a right click) stay with the toolbar: on the overlay they would
    // start a drag whose release never comes.
    Panel1->setAttribute(Qt::WA_NoMousePropagation);
    // The buttons are 35 pixels wide: two characters fit only without the
    // style's side padding.
    Panel1->setStyleSheet(QStringLiteral("QPushButton { padding: 0px; }"));
    Panel1->hide();
    const auto button = [this](const QString &caption, int x, void (TfrmCapture::*handler)()) {
        auto *b = new QPushButton(caption, Panel1);
        b->setGeometry(x, 9, 35, 25);
        connect(b, &QPushButton::clicked, this, handler);
        return b;
    };
    Button3 = button(tr("画框"), 0, &TfrmCapture::Button3Click);
    Button5 = button(tr("画线"), 41, &TfrmCapture::Button5Click);
    Button6 = button(tr("撤销"), 82, &TfrmCapture::Button6Click);
    Button1 = button(tr("传屏"), 124, &TfrmCapture::Button1Click);
    Button2 = button(tr("退出"), 165, &TfrmCapture::Button2Click);
    Button4 = button(tr("写字"), 248, &TfrmCapture::Button4Click);
    Button1->setCursor(Qt::PointingHandCursor);
    Button2->setCursor(Qt::PointingHandCursor);
    // A screen reader announces the full-screen window by this name; the
    // window has no caption to give one.
    setAccessibleName(tr("截屏"));
    Panel1->setAccessibleName(tr("截屏工具"));
    for (const auto &[b, description] : {std::pair{Button3, QT_TR_NOOP("在选区上画方框")},
                                         std::pair{Button5, QT_TR_NOOP("在选区上画线")},
                                         std::pair{Button6, QT_TR_NOOP("撤销上一次标注")},
                                         std::pair{Button1, QT_TR_NOOP("把选区传到窗口的显示屏")},
                                         std::pair{Button2, QT_TR_NOOP("关闭截屏，什么也不传")},
                                         std::pair{Button4, QT_TR_NOOP("在选区上写字")}})
        b->setAccessibleDescription(tr(description));

    Edit1 = new QLineEdit(this);
    Edit1->setAccessibleName(tr("标注文字"));
    Edit1->resize(kEditSize);
    Edit1->hide();

    // Qt orders the chain otherwise while the window itself takes no focus.
    setFocusPolicy(Qt::StrongFocus);
    setTabOrder(Edit1, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, Button5);
    setTabOrder(Button5, Button6);
}

void TfrmCapture::InitForm()
{
    // A tool window has no task-bar entry.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    placeOverlay(*this, captureScreen(), fsbt.size());
    setMouseTracking(true);
    hide();
}

void TfrmCapture::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Esc must reach the overlay without a click first.
    activateWindow();
    setFocus();
}

// ---- painting -------------------------------------------------------------

bool TfrmCapture::selectionImageMatchesScreen() const
{
    return m_history.matchesScreen(sel.ltpoint, fsbt);
}

std::vector<TfrmCapture::Layer> TfrmCapture::FormScene() const
{
    std::vector<Layer> layers;
    const int d = sel.dPointWidth;
    // A red fill that repeats one made since the last other layer is left
    // out: it would paint the same pixels again.
    std::vector<QRegion> redSinceOther;
    const auto fill = [&](QRegion region, std::function<void(QPainter &)> paint, std::vector<QRect> rects) {
        if (std::find(redSinceOther.begin(), redSinceOther.end(), region) != redSinceOther.end())
            return;
        redSinceOther.push_back(region);
        layers.push_back({std::move(region), std::move(paint), std::move(rects), red()});
    };
    const auto frame = [&](const std::optional<Outline> &outline, int penWidth = 1) {
        if (!outline)
            return;
        const auto strips = outlineStrips(*outline, penWidth);
        fill(outlineRegion(*outline, penWidth),
             [o = *outline, penWidth](QPainter &g) { drawOutline(g, o, red(), penWidth); },
             std::vector<QRect>(strips.begin(), strips.end()));
    };
    const auto handles = [&] {
        const auto squares = handleSquares(sel.pts, d);
        fill(handlesRegion(sel.pts, d), [pts = sel.pts, d](QPainter &g) { DrawPoints(g, pts, d, red()); },
             std::vector<QRect>(squares.begin(), squares.end()));
    };
    const auto selectionImage = [&] {
        // Drawn where it was cut from and unannotated, it is the background.
        if (selectionImageMatchesScreen() || m_history.size().isEmpty())
            return;
        layers.push_back({QRect(sel.ltpoint, m_history.size()),
                          [this, at = sel.ltpoint](QPainter &g) { g.drawImage(at, m_history.pixels(fsbt)); }});
        redSinceOther.clear();
    };

    selectionImage();
    if (IsDraw()) {
        // The rubber band of the first drag, or the frame being adjusted.
        frame(isDrag() ? frameOutline(sel.rt) : DrawRect(sel.beginpoint, sel.endpoint));
        handles();
    }
    if (IsDraw() || isDrag()) {
        frame(frameOutline(sel.rt));
        handles();
    }
    if (isAutoSelect() && !IsDraw()) {
        selectionImage();
        const Rect &rt = kAutomaticSelection;
        frame(DrawRect(QPoint(rt.Left, rt.Top), QPoint(rt.Right - 1, rt.Bottom - 1)), 3);
    } else {
        handles();
    }
    if (!IsDraw() && clNum() == 0)
    {
        layers.push_back({mgf.paintedRegion(fsbt.size()), [this](QPainter &g) { mgf.Magnify(g, img, red()); }});
        redSinceOther.clear();
    }
    return layers;
}

QRegion TfrmCapture::FormPaint(QPainter &g, const QRegion &area) const
{
    // Drawing through a clip of many rectangles costs far more than through
    // each rectangle alone, so every drawing step runs once per rectangle,
    // and only for the rectangles it reaches.
    const QImage &background = clNum() == 0 ? fsbt : fsbt1;
    std::vector<Layer> built;
    if (!m_repainting)
        built = FormScene();
    const std::vector<Layer> &layers = m_repainting ? m_scene : built;
    QRegion drawn;
    for (const Layer &layer : layers)
        drawn += layer.region;
    if (area.isEmpty()) {
        g.drawImage(0, 0, background);
        for (const Layer &layer : layers)
            layer.paint(g);
        return drawn;
    }
    // The parts do not overlap, so each can be painted whole, layer by
    // layer, through one clip.
    std::vector<QRect> reach;
    reach.reserve(layers.size());
    for (const Layer &layer : layers)
        reach.push_back(layer.region.boundingRect());
    for (const QRect &r : area) {
        // Clipped, the whole image is drawn as a plain copy of the rectangle;
        // a source rectangle would take the slower scaling path.
        g.setClipRect(r);
        g.drawImage(0, 0, background);
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const Layer &layer = layers[i];
            if (!r.intersects(reach[i]))
                continue;
            if (layer.fills.empty()) {
                layer.paint(g);
                continue;
            }
            // Only the rectangles that meet the part.
            for (const QRect &f : layer.fills) {
                const QRect part = f & r;
                if (!part.isEmpty())
                    g.fillRect(part, layer.color);
            }
        }
    }
    return drawn;
}

void TfrmCapture::paintEvent(QPaintEvent *event)
{
    // The painter works in device pixels, so the screen image lands pixel
    // for pixel and one-pixel lines stay one device pixel wide.
    const QRegion area = deviceRegion(event->region(), true);
    const QRegion painted = deviceRegion(event->region(), false);
    QRegion drawnDecoration;
    {
        QPainter g(this);
        if (m_ratio != 1)
            g.setWorldTransform(QTransform::fromScale(1 / m_ratio, 1 / m_ratio));
        drawnDecoration = FormPaint(g, area);
    }
    // Outside the painted area the overlay still shows the previous state;
    // when what is drawn changed beyond what was expected, catch up there.
    if (drawnDecoration != lastDrawnDecoration) {
        const QRegion missed = (drawnDecoration | shownDecoration) - painted;
        if (!missed.isEmpty())
            update(logicalRegion(missed));
    }
    shownDecoration = (shownDecoration - painted) | (drawnDecoration & area);
    lastDrawnDecoration = drawnDecoration;
}

QPoint TfrmCapture::devicePoint(const QPointF &logical) const
{
    // Qt divides the device position by the ratio; this undoes it.
    return QPoint(int(std::lround(logical.x() * m_ratio)), int(std::lround(logical.y() * m_ratio)));
}

QPoint TfrmCapture::eventPoint(const QMouseEvent &event) const
{
    const QPoint scaled = devicePoint(event.position());
    if (m_ratio == 1)
        return scaled;
    // Rounded to logical pixels, the event's position misses device pixels:
    // the X server's event has them.
    if (m_x11Pointer)
        if (const auto native = m_x11Pointer->take(event.position().toPoint(), m_ratio))
            return *native;
    return scaled;
}

QPoint TfrmCapture::logicalPoint(QPoint device) const
{
    return QPoint(int(std::lround(device.x() / m_ratio)), int(std::lround(device.y() / m_ratio)));
}

QRegion TfrmCapture::deviceRegion(const QRegion &logical, bool outward) const
{
    if (m_ratio == 1)
        return logical;
    // At a fractional ratio logical edges fall inside device pixels, and
    // Qt's own rounding of them is not ours: one pixel of margin either way.
    const int margin = wholeRatio(m_ratio) ? 0 : 1;
    QRegion device;
    for (const QRect &r : logical) {
        const QRectF d(QPointF(r.topLeft()) * m_ratio, QSizeF(r.size()) * m_ratio);
        if (outward) {
            device += d.toAlignedRect().adjusted(-margin, -margin, margin, margin);
        } else {
            const QRect inner(QPoint(int(std::ceil(d.left())) + margin, int(std::ceil(d.top())) + margin),
                              QPoint(int(std::floor(d.right())) - 1 - margin,
                                     int(std::floor(d.bottom())) - 1 - margin));
            if (inner.isValid())
                device += inner;
        }
    }
    return device;
}

QRegion TfrmCapture::logicalRegion(const QRegion &device) const
{
    if (m_ratio == 1)
        return device;
    const int margin = wholeRatio(m_ratio) ? 0 : 1;
    QRegion logical;
    for (const QRect &r : device)
        logical += QRectF(QPointF(r.topLeft()) / m_ratio, QSizeF(r.size()) / m_ratio)
                       .toAlignedRect()
                       .adjusted(-margin, -margin, margin, margin);
    return logical;
}

QRegion TfrmCapture::sceneRegion(const std::vector<Layer> &layers)
{
    QRegion region;
    for (const Layer &layer : layers)
        region += layer.region;
    return region;
}

void TfrmCapture::repaintOverlay()
{
    // The paint that repaint() runs at once shows the very scene whose
    // region is repainted; nothing changes the state in between.
    m_scene = FormScene();
    m_repainting = true;
    repaint(logicalRegion(coalesced(shownDecoration | sceneRegion(m_scene))));
    m_repainting = false;
    m_scene.clear();
}

// ---- selection image and annotations ---------------------------------------

// Painting only shows the state: the handlers that repaint bring the
// selection, its handles and its image up to date first.
void TfrmCapture::refreshSelection()
{
    if (IsDraw() && !isDrag())
        DrawMyR(sel); // the rubber band of the first drag
    else if (IsDraw())
        sel.pts = RectToPoints(sel.rt); // the handles follow the frame being adjusted
    if (IsDraw() || isDrag())
        DrawRectD(sel);
    if (IsDraw() && isDrag())
        GetRectImg();
    // During a drag with the rectangle or line tool the image shows the
    // stored items and the one under construction; the text tool's item is
    // painted by its commit click.
    if ((isEditRecr() || isEditLine()) && IsDraw())
        DrawRectByEdit();
    if (isAutoSelect() && !IsDraw()) {
        sel.rt = kAutomaticSelection;
        sel.pts = RectToPoints(sel.rt);
        sel.ltpoint = QPoint(sel.rt.Left, sel.rt.Top);
        GetRectImg();
    }
}

void TfrmCapture::GetRectImg()
{
    m_history.cut(::GetRectImg(sel));
}

void TfrmCapture::DrawRectByEdit()
{
    const auto tool = m_tool();
    m_history.paint(fsbt, tool ? &m_tools.tool(*tool) : nullptr, selectionOrigin(), Edit1->text(), m_ratio);
}

void TfrmCapture::AppendEditContent()
{
    if (const auto tool = m_tool())
        m_history.add(m_tools.tool(*tool).end(selectionOrigin(), Edit1->text()));
}

void TfrmCapture::textToolClick()
{
    if (!m_state.textBoxOpen()) {
        Edit1->move(logicalPoint(sel.beginpoint));
        Edit1->show();
        m_tools.text().place(sel.beginpoint);
        m_state.openTextBox();
        return;
    }
    DrawRectByEdit();
    AppendEditContent();
    Edit1->hide();
    Edit1->clear();
    m_state.closeTextBox();
}

// ---- mouse and keys ---------------------------------------------------------

void TfrmCapture::ChangeCursor(QPoint pt)
{
    showCursor(cursorForFlag(GetFlag(sel, pt)));
}

void TfrmCapture::showCursor(Qt::CursorShape shape)
{
    if (!testAttribute(Qt::WA_SetCursor) || cursor().shape() != shape)
        setCursor(shape);
}

void TfrmCapture::ToolBarPos()
{
    const QSize panel(int(std::lround(Panel1->width() * m_ratio)), int(std::lround(Panel1->height() * m_ratio)));
    Panel1->move(logicalPoint(::ToolBarPos(sel.rt, panel, fsbt.height(), sel.dPointWidth)));
    Panel1->show();
}

void TfrmCapture::FormMouseDown(Qt::MouseButton, int X, int Y)
{
    m_state.press();
    sel.beginpoint = sel.endpoint = QPoint(X, Y);
    sel.flag = GetFlag(sel, QPoint(X, Y));
    sel.temppoint = QPoint(X, Y);
    m_tools.start(QPoint(X, Y));
    Panel1->hide();
}

void TfrmCapture::FormMouseMove(int X, int Y)
{
    const QPoint pt(X, Y);
    sel.endpoint = pt;
    m_tools.move(pt);
    const bool toolInUse = toolChosen();
    if (toolInUse) {
        showCursor(sel.rt.contains(pt) ? Qt::CrossCursor : Qt::ArrowCursor);
    } else {
        if (IsDraw())
            ChangeRect(sel, pt, fsbt.size());
        if ((sel.rt.Right > 0 || sel.rt.Bottom > 0) && !isAutoSelect())
            ChangeCursor(pt);
        mgf.GetColorCur(X, Y, fsbt);
    }
    refreshSelection();
    // Cut where the frame now stands, so that the image is drawn over the
    // very pixels it holds.
    if (!toolInUse && sel.rt.width() > 0 && sel.rt.height() > 0)
        GetRectImg();
    repaintOverlay();
}

void TfrmCapture::FormClick()
{
    m_state.click();
    if (isEditFont())
        textToolClick();
}

void TfrmCapture::FormMouseUp(Qt::MouseButton, int, int)
{
    m_state.release();
    ToolBarPos();
    normaliseOnRelease(sel.rt);
    // The handles follow the normalised edges, so that the next press on a
    // handle moves the edges it shows.
    sel.pts = RectToPoints(sel.rt);
    recutSelection();
    AppendEditContent();
}

// The selection image as the selection stands, whatever the moves before
// cut: what is copied and published is what the frame shows. With a tool
// chosen the selection no longer changes, and the image keeps its items.
void TfrmCapture::recutSelection()
{
    if (toolChosen() || !isDrag())
        return;
    DrawRectD(sel);
    GetRectImg();
}

void TfrmCapture::FormDblClick()
{
    recutSelection();
    QGuiApplication::clipboard()->setImage(m_history.pixels(fsbt));
    close();
}

bool TfrmCapture::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (m_state.keysAdjust()) {
        if (const auto to = keyStep(sel.rt, key, modifiers, fsbt.size())) {
            adjustByKey(*to);
            return true;
        }
    }
    return false;
}

// A key's step ends as a mouse adjustment's release does: the frame, its
// handles and image where the selection now stands, the toolbar beside it.
void TfrmCapture::adjustByKey(const Rect &to)
{
    if (to == sel.rt)
        return;
    sel.rt = to;
    sel.pts = RectToPoints(sel.rt);
    recutSelection();
    repaintOverlay();
    ToolBarPos();
}

void TfrmCapture::FormKeyPress(QChar key)
{
    if (key == QChar(27))
        close();
}

void TfrmCapture::mousePressEvent(QMouseEvent *event)
{
    const QPoint pt = eventPoint(*event);
    FormMouseDown(event->button(), pt.x(), pt.y());
}

void TfrmCapture::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pt = eventPoint(*event);
    FormMouseMove(pt.x(), pt.y());
}

void TfrmCapture::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pt = eventPoint(*event);
    // A click comes before the release's own handling, as the handlers expect.
    if (m_state.releaseClicks(event->button(), QRect(QPoint(), fsbt.size()).contains(pt)))
        FormClick();
    FormMouseUp(event->button(), pt.x(), pt.y());
}

void TfrmCapture::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt sends this in place of the second press: the double click comes
    // first, then that press, which makes no click. A right double click is
    // a plain press.
    const QPoint pt = eventPoint(*event);
    if (event->button() == Qt::LeftButton) {
        m_state.doubleClick();
        FormDblClick();
    }
    FormMouseDown(event->button(), pt.x(), pt.y());
}

void TfrmCapture::keyPressEvent(QKeyEvent *event)
{
    // Keys a control had the focus for and passed on are not the overlay's.
    QWidget *focus = QApplication::focusWidget();
    if (focus && focus != this && isAncestorOf(focus)) {
        // A toolbar button takes Enter as it takes Space; a button outside
        // a dialog lets it pass.
        auto *button = qobject_cast<QPushButton *>(focus);
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (button && button->parentWidget() == Panel1 && enter
            && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            button->click();
            return;
        }
        event->ignore();
        return;
    }
    // Copying closes the overlay as the double click does.
    if (event->matches(QKeySequence::Copy)) {
        if (m_state.keysCopy())
            FormDblClick();
        return;
    }
    if (FormKeyDown(event->key(), event->modifiers()))
        return;
    if (!event->text().isEmpty())
        FormKeyPress(event->text().front());
}

// ---- toolbar -----------------------------------------------------------------

void TfrmCapture::Button3Click()
{
    m_state.chooseTool(AnnotationTool::Rect);
}

void TfrmCapture::Button5Click()
{
    m_state.chooseTool(AnnotationTool::Line);
}

void TfrmCapture::Button4Click()
{
    m_state.chooseTool(AnnotationTool::Text);
}

void TfrmCapture::Button6Click()
{
    // The remaining items are drawn again; the item under construction is not.
    m_history.undo(fsbt, ::GetRectImg(sel), selectionOrigin(), m_ratio);
    refreshSelection();
    repaintOverlay();
}

void TfrmCapture::Button1Click()
{
    try {
        const QString fileName = captureFileName(QDateTime::currentDateTime());
        writeJpegFile(m_history.pixels(fsbt), kJpegQuality, Places::current().captureDir() + QLatin1Char('/') + fileName);
        close();
        emit published(fileName);
    } catch (const AppError &error) {
        emit errorMessage(ErrorMessage::error(error.message()));
    }
}

void TfrmCapture::Button2Click()
{
    close();
}
