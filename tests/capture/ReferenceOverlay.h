#pragma once

#include "Annotations.h"
#include "CaptureGeometry.h"
#include "Magnifier.h"

#include <QImage>
#include <QRegion>
#include <QWidget>
#include <functional>
#include <memory>

class QLineEdit;
class QPushButton;
class X11PointerPositions;

// The capture overlay as it was built before its state, tools and history
// were gathered into their own units, frozen here so that the comparison
// test can drive both with the same events and compare what they show.
// Not to be changed; it is not part of the program.
class ReferenceOverlay : public QWidget {
    Q_OBJECT
public:
    using ScreenGrab = std::function<void(QImage &)>;

    explicit ReferenceOverlay(const ScreenGrab &grab, QWidget *parent = nullptr);
    ~ReferenceOverlay() override;

    // The painting steps; paintEvent runs them on the overlay, tests on an
    // image. `area` is the part to paint; empty paints everything. Painting
    // only reads the capture state: the handlers that change the selection
    // bring it and its image up to date. Returns what was drawn beyond the
    // background.
    QRegion FormPaint(QPainter &g, const QRegion &area = QRegion()) const;

    // Capture state, read by tests.
    const Selection &selection() const { return sel; }
    const QImage &selectionImage() const { return selectionPixels(); }
    const AnnotationList &items() const { return bgedArr; }
    const Magnifier &magnifier() const { return mgf; }
    bool drawing() const { return IsDraw; }
    bool dragged() const { return isDrag; }
    bool autoSelecting() const { return isAutoSelect; }
    int backgroundState() const { return clNum; }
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
    // and the overlay has closed. An AppError thrown by a receiver is shown
    // like the saving's own.
    void published(const QString &fileName);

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

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();

    void refreshSelection();
    void recutSelection();
    void GetRectImg();
    const QImage &selectionPixels() const;
    QImage &selectionPixels();
    QSize selectionImageSize() const;
    void ChangeCursor(QPoint pt);
    void ToolBarPos();
    void AppendEditContent();
    void DrawRectByEdit(QPoint bp, QPoint ep);
    void textToolClick();
    bool toolChosen() const { return m_tool.has_value(); }
    std::optional<AnnotationTool> currentTool() const { return m_tool; }
    bool isEditRecr() const { return m_tool == AnnotationTool::Rect; }
    bool isEditLine() const { return m_tool == AnnotationTool::Line; }
    bool isEditFont() const { return m_tool == AnnotationTool::Text; }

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
    QRegion expectedDecoration() const;
    bool selectionImageMatchesScreen() const;

    QImage fsbt;          // screen image
    QImage fsbt1;         // background copy
    mutable QImage fsbt2; // selection image, with the annotations drawn into it
    QImage img;           // the magnifier's source
    qreal m_ratio = 1;
    std::unique_ptr<X11PointerPositions> m_x11Pointer;

    bool IsDraw = false;
    bool isDrag = false;
    bool isAutoSelect = true;
    int clNum = 0;
    // The drawing tool chosen in the toolbar; none until one is.
    std::optional<AnnotationTool> m_tool;
    // Only while an undo step runs; undo keeps the chosen tool.
    bool isUndo = false;
    Selection sel;
    QPoint ptFont;
    Magnifier mgf;
    AnnotationList bgedArr;

    // The screen image is never drawn on, so fsbt2 is cut from it only when
    // its pixels are needed: adjusting the selection copies nothing.
    mutable std::optional<Rect> fsbt2Source;
    // Where fsbt2 was cut from and whether annotations were drawn into it
    // since: drawn there unannotated, it looks exactly like the background.
    QPoint fsbt2Origin;
    bool fsbt2Annotated = false;
    // The second press of a double click produces no click.
    bool suppressClick = false;
    // What the last paint drew beyond the background, and what the overlay
    // shows beyond it.
    QRegion lastDrawnDecoration;
    QRegion shownDecoration;
};
