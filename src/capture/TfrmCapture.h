#pragma once

#include "AnnotationHistory.h"
#include "AppError.h"
#include "CaptureGeometry.h"
#include "CaptureState.h"
#include "CaptureTools.h"
#include "Magnifier.h"

#include <QImage>
#include <QRegion>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QLineEdit;
class QPushButton;
class X11PointerPositions;

// The capture overlay: a frameless tool window over the primary screen that
// shows a still picture of it, lets the user cut out a rectangle, mark it up
// and copy it to the clipboard or publish it to the counter's display.
//
// The capture works in the screen's device pixels: the screen image, the
// selection and every point of the capture state, the selection image (what
// is copied and published) and FormPaint's painter. Only the widgets (the
// overlay, its toolbar and text box) are placed in Qt's logical pixels, the
// device pixels divided by pixelRatio() (docs/ARCHITECTURE.md, "Capture
// pixels").
//
// Starting a capture is constructing one and showing it:
//     frmCapture = new TfrmCapture; // a QPointer<TfrmCapture>
//     frmCapture->show();
// The constructor grabs the screen before the overlay is visible. The
// overlay deletes itself when it closes; a QPointer to it clears then.
// Publishing saves the picture and closes the overlay; announcing it to the
// queue server is left to whoever listens to `published`, telling the user
// of a failure to whoever listens to `errorMessage`.
class TfrmCapture : public QWidget {
    Q_OBJECT
public:
    using ScreenGrab = std::function<void(QImage &)>;

    // One thing the overlay shows over the still picture: the pixels it may
    // touch and how it is drawn. What is painted and what is repainted come
    // from the same list, so they agree.
    struct Layer {
        QRegion region;
        std::function<void(QPainter &)> paint;
        // A layer of solid rectangles (`paint` fills them with `color`):
        // repainting a part fills only where they meet it.
        std::vector<QRect> fills = {};
        QColor color = {};
    };

    explicit TfrmCapture(QWidget *parent = nullptr);
    // Tests pass a grab that fills in a synthetic screen.
    TfrmCapture(const ScreenGrab &grab, QWidget *parent = nullptr);
    ~TfrmCapture() override;

    // The painting steps; paintEvent runs them on the overlay, tests on an
    // image. `area` is the part to paint; empty paints everything. Painting
    // only reads the capture state: the handlers that change the selection
    // bring it and its image up to date. Returns what was drawn beyond the
    // background.
    QRegion FormPaint(QPainter &g, const QRegion &area = QRegion()) const;
    // What the overlay shows over the still picture, in painting order.
    std::vector<Layer> FormScene() const;

    // Capture state, read by tests.
    const CaptureState &state() const { return m_state; }
    const Selection &selection() const { return sel; }
    const QImage &selectionImage() const { return m_history.pixels(fsbt); }
    const AnnotationList &items() const { return m_history.items(); }
    const Magnifier &magnifier() const { return mgf; }
    bool drawing() const { return IsDraw(); }
    bool dragged() const { return isDrag(); }
    bool autoSelecting() const { return isAutoSelect(); }
    int backgroundState() const { return clNum(); }
    // Device pixels per logical pixel of the overlay's screen.
    qreal pixelRatio() const { return m_ratio; }
    // The screen image's size: the overlay's, in device pixels.
    QSize pictureSize() const { return fsbt.size(); }

    QWidget *Panel1 = nullptr;
    QPushButton *Button1 = nullptr; // 传屏
    QPushButton *Button2 = nullptr; // 退出
    QPushButton *Button3 = nullptr; // 画框
    QPushButton *Button4 = nullptr; // 写字
    QPushButton *Button5 = nullptr; // 画线
    QPushButton *Button6 = nullptr; // 撤销
    QLineEdit *Edit1 = nullptr;

signals:
    // The selection image is saved as `fileName` in the capture directory
    // and the overlay has closed.
    void published(const QString &fileName);
    // The picture could not be saved; the overlay stays open. Whoever wired
    // the overlay tells the user.
    void errorMessage(const ErrorMessage &message);

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormCreate(const ScreenGrab &grab);
    void createControls();
    void InitForm();

    void FormMouseDown(Qt::MouseButton button, int X, int Y);
    void FormMouseMove(int X, int Y);
    void FormMouseUp(Qt::MouseButton button, int X, int Y);
    void FormClick();
    void FormDblClick();
    void FormKeyPress(QChar key);
    // Keys without a character (arrows) and shortcuts; whether it took `key`.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void adjustByKey(const Rect &to);

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();

    void refreshSelection();
    void recutSelection();
    void GetRectImg();
    void ChangeCursor(QPoint pt);
    // Setting a cursor reaches the X server every time; only a change does.
    void showCursor(Qt::CursorShape shape);
    void ToolBarPos();
    void AppendEditContent();
    void DrawRectByEdit();
    void textToolClick();

    // The capture state's flags under the names the rules use.
    bool IsDraw() const { return m_state.IsDraw(); }
    bool isDrag() const { return m_state.isDrag(); }
    bool isAutoSelect() const { return m_state.isAutoSelect(); }
    int clNum() const { return m_state.clNum(); }
    std::optional<AnnotationTool> m_tool() const { return m_state.m_tool(); }
    bool toolChosen() const { return m_tool().has_value(); }
    bool isEditRecr() const { return m_state.isEditRecr(); }
    bool isEditLine() const { return m_state.isEditLine(); }
    bool isEditFont() const { return m_state.isEditFont(); }

    // Between the widget's logical pixels and the capture's device pixels.
    QPoint devicePoint(const QPointF &logical) const;
    QPoint eventPoint(const QMouseEvent &event) const;
    QPoint logicalPoint(QPoint device) const;
    // `outward`: every device pixel the logical region touches; else only
    // those it surely covers.
    QRegion deviceRegion(const QRegion &logical, bool outward) const;
    QRegion logicalRegion(const QRegion &device) const;

    // Partial repainting: what the overlay shows beyond the still picture.
    void repaintOverlay();
    static QRegion sceneRegion(const std::vector<Layer> &layers);
    bool selectionImageMatchesScreen() const;
    QPoint selectionOrigin() const { return QPoint(sel.rt.Left, sel.rt.Top); }

    QImage fsbt;          // screen image
    QImage fsbt1;         // background copy
    QImage img;           // the magnifier's source
    qreal m_ratio = 1;
    std::unique_ptr<X11PointerPositions> m_x11Pointer;

    CaptureState m_state;
    Selection sel;
    Magnifier mgf;
    CaptureTools m_tools;
    // The selection image fsbt2 with the items drawn into it.
    AnnotationHistory m_history;
    // What the last paint drew beyond the background, and what the overlay
    // shows beyond it.
    QRegion lastDrawnDecoration;
    QRegion shownDecoration;
    // The scene of the repaint under way.
    std::vector<Layer> m_scene;
    bool m_repainting = false;
};
