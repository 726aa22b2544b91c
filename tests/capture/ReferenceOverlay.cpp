#include "ReferenceOverlay.h"

#include "AppError.h"
#include "CapturePaint.h"
#include "JpegWriter.h"
#include "MessageBoxes.h"
#include "OverlayPlacement.h"
#include "Places.h"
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

ReferenceOverlay::ReferenceOverlay(const ScreenGrab &grab, QWidget *parent) : QWidget(parent)
{
    FormCreate(grab);
}

ReferenceOverlay::~ReferenceOverlay() = default;

void ReferenceOverlay::FormCreate(const ScreenGrab &grab)
{
    // Qt widgets paint double-buffered; the still picture covers every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_DeleteOnClose);
    const QScreen *screen = captureScreen();
    m_ratio = screen ? screen->devicePixelRatio() : 1;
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

void ReferenceOverlay::createControls()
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
    const auto button = [this](const QString &caption, int x, void (ReferenceOverlay::*handler)()) {
        auto *b = new QPushButton(caption, Panel1);
        b->setGeometry(x, 9, 35, 25);
        connect(b, &QPushButton::clicked, this, handler);
        return b;
    };
    Button3 = button(QStringLiteral("画框"), 0, &ReferenceOverlay::Button3Click);
    Button5 = button(QStringLiteral("画线"), 41, &ReferenceOverlay::Button5Click);
    Button6 = button(QStringLiteral("撤销"), 82, &ReferenceOverlay::Button6Click);
    Button1 = button(QStringLiteral("传屏"), 124, &ReferenceOverlay::Button1Click);
    Button2 = button(QStringLiteral("退出"), 165, &ReferenceOverlay::Button2Click);
    Button4 = button(QStringLiteral("写字"), 248, &ReferenceOverlay::Button4Click);
    Button1->setCursor(Qt::PointingHandCursor);
    Button2->setCursor(Qt::PointingHandCursor);

    Edit1 = new QLineEdit(this);
    Edit1->resize(kEditSize);
    Edit1->hide();

    setTabOrder(Edit1, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, Button5);
    setTabOrder(Button5, Button6);
}

void ReferenceOverlay::InitForm()
{
    // A tool window has no task-bar entry.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    placeOverlay(*this, captureScreen(), fsbt.size());
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    hide();
}

void ReferenceOverlay::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Esc must reach the overlay without a click first.
    activateWindow();
    setFocus();
}

// ---- painting -------------------------------------------------------------

bool ReferenceOverlay::selectionImageMatchesScreen() const
{
    return !fsbt2Annotated && fsbt2Origin == sel.ltpoint
           && fsbt.rect().contains(QRect(fsbt2Origin, selectionImageSize()));
}

QRegion ReferenceOverlay::FormPaint(QPainter &g, const QRegion &area) const
{
    QRegion drawn;
    // Drawing through a clip of many rectangles costs far more than through
    // each rectangle alone, so every drawing step runs once per rectangle.
    const auto draw = [&](const auto &step) {
        if (area.isEmpty()) {
            step();
            return;
        }
        for (const QRect &r : area) {
            g.setClipRect(r);
            step();
        }
    };
    const int d = sel.dPointWidth;
    const auto frame = [&](const std::optional<Outline> &outline, int penWidth = 1) {
        if (outline) {
            draw([&] { drawOutline(g, *outline, red(), penWidth); });
            drawn += outlineRegion(*outline, penWidth);
        }
    };
    const auto handles = [&] {
        draw([&] { DrawPoints(g, sel.pts, d, red()); });
        drawn += handlesRegion(sel.pts, d);
    };
    const auto selectionImage = [&] {
        // Drawn where it was cut from and unannotated, it is the background.
        if (selectionImageMatchesScreen() || selectionPixels().isNull())
            return;
        draw([&] { g.drawImage(sel.ltpoint, fsbt2); });
        drawn += QRect(sel.ltpoint, fsbt2.size());
    };

    draw([&] { g.drawImage(0, 0, clNum == 0 ? fsbt : fsbt1); });
    selectionImage();
    if (IsDraw) {
        // The rubber band of the first drag, or the frame being adjusted.
        frame(isDrag ? frameOutline(sel.rt) : DrawRect(sel.beginpoint, sel.endpoint));
        handles();
    }
    if (IsDraw || isDrag) {
        frame(frameOutline(sel.rt));
        handles();
    }
    if (isAutoSelect && !IsDraw) {
        selectionImage();
        const Rect &rt = kAutomaticSelection;
        frame(DrawRect(QPoint(rt.Left, rt.Top), QPoint(rt.Right - 1, rt.Bottom - 1)), 3);
    } else {
        handles();
    }
    if (!IsDraw && clNum == 0) {
        draw([&] { mgf.Magnify(g, img, red()); });
        drawn += mgf.paintedRegion(fsbt.size());
    }
    return drawn;
}

void ReferenceOverlay::paintEvent(QPaintEvent *event)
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

QPoint ReferenceOverlay::devicePoint(const QPointF &logical) const
{
    // Qt divides the device position by the ratio; this undoes it.
    return QPoint(int(std::lround(logical.x() * m_ratio)), int(std::lround(logical.y() * m_ratio)));
}

QPoint ReferenceOverlay::eventPoint(const QMouseEvent &event) const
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

QPoint ReferenceOverlay::logicalPoint(QPoint device) const
{
    return QPoint(int(std::lround(device.x() / m_ratio)), int(std::lround(device.y() / m_ratio)));
}

QRegion ReferenceOverlay::deviceRegion(const QRegion &logical, bool outward) const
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

QRegion ReferenceOverlay::logicalRegion(const QRegion &device) const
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

QRegion ReferenceOverlay::expectedDecoration() const
{
    const int d = sel.dPointWidth;
    QRegion region;
    if (IsDraw && !isDrag) {
        if (const auto outline = DrawRect(sel.beginpoint, sel.endpoint))
            region += outlineRegion(*outline);
    } else if (IsDraw || isDrag) {
        if (const auto outline = frameOutline(sel.rt))
            region += outlineRegion(*outline);
    }
    if (isAutoSelect && !IsDraw) {
        region += QRect(0, 0, 1, 1);
        region += outlineRegion(Outline{-1, -1, 1, 1}, 3);
    } else {
        region += handlesRegion(sel.pts, d);
    }
    if (!IsDraw && clNum == 0)
        region += mgf.paintedRegion(fsbt.size());
    if (fsbt2Annotated || toolChosen() || !selectionImageMatchesScreen())
        region += QRect(sel.ltpoint, selectionImageSize());
    return region;
}

void ReferenceOverlay::repaintOverlay()
{
    repaint(logicalRegion(coalesced(shownDecoration | expectedDecoration())));
}

// ---- selection image and annotations ---------------------------------------

// Painting only shows the state: the handlers that repaint bring the
// selection, its handles and its image up to date first.
void ReferenceOverlay::refreshSelection()
{
    if (IsDraw && !isDrag)
        DrawMyR(sel); // the rubber band of the first drag
    else if (IsDraw)
        sel.pts = RectToPoints(sel.rt); // the handles follow the frame being adjusted
    if (IsDraw || isDrag)
        DrawRectD(sel);
    if (IsDraw && isDrag)
        GetRectImg();
    // During a drag with the rectangle or line tool the image shows the
    // stored items and the one under construction; the text tool's item is
    // painted by its commit click.
    if ((isEditRecr() || isEditLine() || isUndo) && IsDraw)
        DrawRectByEdit(sel.beginpoint, sel.endpoint);
    if (isAutoSelect && !IsDraw) {
        sel.rt = kAutomaticSelection;
        sel.pts = RectToPoints(sel.rt);
        sel.ltpoint = QPoint(sel.rt.Left, sel.rt.Top);
        GetRectImg();
    }
}

void ReferenceOverlay::GetRectImg()
{
    const Rect source = ::GetRectImg(sel);
    fsbt2Source = source;
    fsbt2Origin = QPoint(std::min(source.Left, source.Right), std::min(source.Top, source.Bottom));
    fsbt2Annotated = false;
}

const QImage &ReferenceOverlay::selectionPixels() const
{
    if (fsbt2Source) {
        CopyImg(fsbt2, fsbt, *fsbt2Source);
        fsbt2Source.reset();
    }
    return fsbt2;
}

QImage &ReferenceOverlay::selectionPixels()
{
    std::as_const(*this).selectionPixels();
    return fsbt2;
}

QSize ReferenceOverlay::selectionImageSize() const
{
    if (!fsbt2Source)
        return fsbt2.size();
    return QSize(std::abs(fsbt2Source->width()), std::abs(fsbt2Source->height()));
}

void ReferenceOverlay::DrawRectByEdit(QPoint bp, QPoint ep)
{
    const QPoint origin(sel.rt.Left, sel.rt.Top);
    std::optional<PendingItem> pending;
    if (const auto tool = currentTool(); tool && !isUndo)
        pending = PendingItem{*tool, (*tool == AnnotationTool::Text ? ptFont : bp) - origin, ep - origin,
                              Edit1->text()};
    paintAnnotations(selectionPixels(), bgedArr.items(), pending, m_ratio);
    fsbt2Annotated = true;
}

void ReferenceOverlay::AppendEditContent()
{
    const auto tool = currentTool();
    if (!tool || (isEditFont() && Edit1->text().isEmpty()))
        return;
    const QPoint origin(sel.rt.Left, sel.rt.Top);
    const QPoint b = (isEditFont() ? ptFont : sel.beginpoint) - origin;
    bgedArr.append(makeItem(*tool, b, sel.endpoint - origin, Edit1->text()));
}

void ReferenceOverlay::textToolClick()
{
    if (Edit1->isHidden()) {
        Edit1->move(logicalPoint(sel.beginpoint));
        Edit1->show();
        ptFont = sel.beginpoint;
        return;
    }
    DrawRectByEdit(sel.beginpoint, sel.endpoint);
    AppendEditContent();
    Edit1->hide();
    Edit1->clear();
}

// ---- mouse and keys ---------------------------------------------------------

void ReferenceOverlay::ChangeCursor(QPoint pt)
{
    setCursor(cursorForFlag(GetFlag(sel, pt)));
}

void ReferenceOverlay::ToolBarPos()
{
    const QSize panel(int(std::lround(Panel1->width() * m_ratio)), int(std::lround(Panel1->height() * m_ratio)));
    Panel1->move(logicalPoint(::ToolBarPos(sel.rt, panel, fsbt.height(), sel.dPointWidth)));
    Panel1->show();
}

void ReferenceOverlay::FormMouseDown(Qt::MouseButton, int X, int Y)
{
    IsDraw = true;
    sel.beginpoint = sel.endpoint = QPoint(X, Y);
    sel.flag = GetFlag(sel, QPoint(X, Y));
    sel.temppoint = QPoint(X, Y);
    Panel1->hide();
}

void ReferenceOverlay::FormMouseMove(int X, int Y)
{
    const QPoint pt(X, Y);
    sel.endpoint = pt;
    const bool toolInUse = toolChosen() || isUndo;
    if (toolInUse) {
        setCursor(sel.rt.contains(pt) ? Qt::CrossCursor : Qt::ArrowCursor);
    } else {
        if (IsDraw)
            ChangeRect(sel, pt, fsbt.size());
        if ((sel.rt.Right > 0 || sel.rt.Bottom > 0) && !isAutoSelect)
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

void ReferenceOverlay::FormClick()
{
    isAutoSelect = false;
    if (isEditFont())
        textToolClick();
}

void ReferenceOverlay::FormMouseUp(Qt::MouseButton, int, int)
{
    IsDraw = false;
    isDrag = true;
    clNum = 1;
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
void ReferenceOverlay::recutSelection()
{
    if (toolChosen() || isUndo || !isDrag)
        return;
    DrawRectD(sel);
    GetRectImg();
}

void ReferenceOverlay::FormDblClick()
{
    recutSelection();
    QGuiApplication::clipboard()->setImage(selectionPixels());
    close();
}

void ReferenceOverlay::FormKeyPress(QChar key)
{
    if (key == QChar(27))
        close();
}

void ReferenceOverlay::mousePressEvent(QMouseEvent *event)
{
    const QPoint pt = eventPoint(*event);
    FormMouseDown(event->button(), pt.x(), pt.y());
}

void ReferenceOverlay::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pt = eventPoint(*event);
    FormMouseMove(pt.x(), pt.y());
}

void ReferenceOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pt = eventPoint(*event);
    // A click comes before the release's own handling, as the handlers expect.
    const bool secondOfDoubleClick = std::exchange(suppressClick, false);
    if (event->button() == Qt::LeftButton && !secondOfDoubleClick && QRect(QPoint(), fsbt.size()).contains(pt))
        FormClick();
    FormMouseUp(event->button(), pt.x(), pt.y());
}

void ReferenceOverlay::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt sends this in place of the second press: the double click comes
    // first, then that press, which makes no click. A right double click is
    // a plain press.
    const QPoint pt = eventPoint(*event);
    if (event->button() == Qt::LeftButton) {
        suppressClick = true;
        FormDblClick();
    }
    FormMouseDown(event->button(), pt.x(), pt.y());
}

void ReferenceOverlay::keyPressEvent(QKeyEvent *event)
{
    // Keys a control had the focus for and passed on are not the overlay's.
    const QWidget *focus = QApplication::focusWidget();
    if (focus && focus != this && isAncestorOf(focus)) {
        event->ignore();
        return;
    }
    if (!event->text().isEmpty())
        FormKeyPress(event->text().front());
}

// ---- toolbar -----------------------------------------------------------------

void ReferenceOverlay::Button3Click()
{
    m_tool = AnnotationTool::Rect;
    isUndo = false;
}

void ReferenceOverlay::Button5Click()
{
    m_tool = AnnotationTool::Line;
    isUndo = false;
}

void ReferenceOverlay::Button4Click()
{
    m_tool = AnnotationTool::Text;
    isUndo = false;
}

void ReferenceOverlay::Button6Click()
{
    isUndo = true;
    bgedArr.removeLast();
    GetRectImg();
    DrawRectByEdit(sel.beginpoint, sel.endpoint);
    isUndo = false;
    refreshSelection();
    repaintOverlay();
}

void ReferenceOverlay::Button1Click()
{
    try {
        const QString fileName = captureFileName(QDateTime::currentDateTime());
        writeJpegFile(selectionPixels(), kJpegQuality, Places::current().captureDir() + QLatin1Char('/') + fileName);
        close();
        emit published(fileName);
    } catch (const AppError &error) {
        MessageBoxes::error(error.message());
    }
}

void ReferenceOverlay::Button2Click()
{
    close();
}
