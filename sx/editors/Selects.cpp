/*
 * Lets the user choose one cell of a small grid shown in a pop-up window beside a combo-like face.
 * The face, the arrow button and the F4 and Alt+Down keys lead to TCustomSelector::DropDown(),
 * which measures the grid, shows its window and makes the selector an event filter of the
 * application; CloseUp() undoes this. A release over the grid goes through chooseAt(), which
 * closes the pop-up before SelectCell() stores the cell and Changed() reports it. The face and
 * grid widgets keep only hover and click state of their own and read the rest from the selector,
 * whose geometry methods serve painting and hit-testing alike. File-level variables, shared by all
 * selectors, record the open one and a close-up in progress.
 */
#include "sx/editors/Selects.h"

#include "sx/controls/ColUtils.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>
#include <QVariantAnimation>

namespace {

// The selector whose pop-up is open; one at a time in the process.
TCustomSelector* s_openSelector = nullptr;
// A close-up runs once at a time: hiding the window may ask for another.
bool s_closingUp = false;

// 1 with visual themes, 0 without: the themed frame is drawn one pixel out.
int themeOffset()
{
    // Used as a number in the face, focus and button geometry, so one formula covers the two-pixel
    // classic edge and the one-pixel themed frame.
    return ThemesEnabled() ? 1 : 0;
}

// The classic sunken or raised edge of two pixels around a rectangle.
void drawEdge(QPainter& painter, const QRect& rect, const QPalette& palette, bool sunken)
{
    const QColor outerTopLeft = palette.color(sunken ? QPalette::Mid : QPalette::Light);
    const QColor outerBottomRight = palette.color(sunken ? QPalette::Light : QPalette::Shadow);
    const QColor innerTopLeft = palette.color(sunken ? QPalette::Shadow : QPalette::Midlight);
    const QColor innerBottomRight = palette.color(sunken ? QPalette::Midlight : QPalette::Mid);
    // The bottom and right lines are drawn last, so the corners they share with the top and left
    // lines take the bottom-right colour.
    auto frame = [&](const QRect& r, const QColor& topLeft, const QColor& bottomRight) {
        painter.setPen(topLeft);
        painter.drawLine(r.topLeft(), r.topRight());
        painter.drawLine(r.topLeft(), r.bottomLeft());
        painter.setPen(bottomRight);
        painter.drawLine(r.bottomLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomRight());
    };
    frame(rect, outerTopLeft, outerBottomRight);
    frame(rect.adjusted(1, 1, -1, -1), innerTopLeft, innerBottomRight);
}

void drawSelectThemedFrame(QPainter& painter, const QRect& rect, const QWidget* widget)
{
    QStyleOptionFrame option;
    option.initFrom(widget);
    option.rect = rect;
    option.lineWidth = 1;
    widget->style()->drawPrimitive(QStyle::PE_FrameLineEdit, &option, &painter, widget);
}

// A dotted rectangle that inverts every other pixel of its outline, so that
// it shows on any cell colour.
void invertFocusRect(QImage& image, const QRect& rect)
{
    auto invert = [&](int x, int y) {
        // The XOR flips the three colour bytes and leaves alpha alone: 0xFFFFFF becomes 0x000000.
        // Points outside the image are skipped, as a hot cell can reach past the grid's margin.
        if (image.rect().contains(x, y) && (x + y) % 2 == 0) {
            image.setPixel(x, y, image.pixel(x, y) ^ 0xFFFFFF);
        }
    };
    for (int x = rect.left(); x <= rect.right(); ++x) {
        invert(x, rect.top());
        invert(x, rect.bottom());
    }
    // The corners belong to the horizontal runs above. Inverting them a second time here would
    // restore their old colour.
    for (int y = rect.top() + 1; y < rect.bottom(); ++y) {
        invert(rect.left(), y);
        invert(rect.right(), y);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Pop-up grid

TPopupImage::TPopupImage(TCustomSelector* selector)
    : QWidget(nullptr)
    , m_selector(selector)
{
    // Without tracking, moves arrive only while a button is held, and the hot cell would not
    // follow a hovering mouse.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPopupImage::paintEvent(QPaintEvent*)
{
    // Painted off screen first, then copied: the hot cell's focus rectangle
    // inverts what lies below it.
    QImage buffer(size(), QImage::Format_RGB32);
    QPainter painter(&buffer);
    const bool themes = ThemesEnabled();
    if (themes) {
        painter.fillRect(rect(), palette().base());
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    } else {
        painter.fillRect(rect(), palette().color(QPalette::Button));
        drawEdge(painter, rect(), palette(), false);
    }
    // All edges come before any cell content, so a handler that paints a little outside its cell
    // is not covered by a neighbour's edge. A classic edge takes two pixels on each side of a
    // cell, and two neighbours' edges exactly fill the four-pixel gap between them.
    for (int row = 0; row < m_selector->RowCount(); ++row) {
        for (int col = 0; col < m_selector->ColCount(); ++col) {
            const QRect cell = m_selector->GetCellRect(col, row);
            if (!themes) {
                drawEdge(painter, cell.adjusted(-2, -2, 2, 2), palette(), true);
            } else if (cell.height() > 2) {
                drawSelectThemedFrame(painter, cell.adjusted(-1, -1, 1, 1), this);
            }
        }
    }
    for (int row = 0; row < m_selector->RowCount(); ++row) {
        for (int col = 0; col < m_selector->ColCount(); ++col) {
            Q_EMIT m_selector->drawCell(&painter, m_selector->GetCellRect(col, row), col, row);
        }
    }
    // Painting on the buffer must end before its pixels are read and changed directly below.
    painter.end();
    // DropDown() sets both to -1, so a freshly opened grid shows no hot cell until the mouse moves
    // over it.
    if (m_selector->hotCol() >= 0 && m_selector->hotRow() >= 0) {
        invertFocusRect(
            buffer, m_selector->GetCellRect(m_selector->hotCol(), m_selector->hotRow()).adjusted(-2, -2, 2, 2));
    }
    QPainter(this).drawImage(0, 0, buffer);
}

void TPopupImage::mouseMoveEvent(QMouseEvent* event)
{
    int col = 0;
    int row = 0;
    m_selector->CellAtPoint(event->position().toPoint().x(), event->position().toPoint().y(), col, row);
    m_selector->SetHotCell(col, row);
}

void TPopupImage::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // The counter is set back by DropDown(); later releases are accepted but must not choose
    // again.
    if (++m_clicks != 1) {
        return;
    }
    m_selector->chooseAt(event->position().toPoint());
}

// ---------------------------------------------------------------------------
// Face

TSelectorImage::TSelectorImage(TCustomSelector* selector)
    : QWidget(selector)
    , m_selector(selector)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TSelectorImage::enterEvent(QEnterEvent* event)
{
    m_hot = true;
    if (m_selector->Style() == ssDropDown) {
        update();
    }
    QWidget::enterEvent(event);
}

void TSelectorImage::leaveEvent(QEvent* event)
{
    m_hot = false;
    if (m_selector->Style() == ssDropDown) {
        update();
    }
    QWidget::leaveEvent(event);
}

void TSelectorImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool border = m_selector->BorderStyle() == bsSingle;
    const bool enabled = m_selector->isEnabled();
    const int t = themeOffset();
    // Pressed is worked out at each paint from the hover flag and the application's mouse buttons,
    // not stored. The mouse handlers therefore call update() in the ssDropDown style even where
    // nothing else has changed.
    const bool pressed
        = m_selector->Style() == ssDropDown && enabled && m_hot && (QGuiApplication::mouseButtons() & Qt::LeftButton);
    QRect inside = rect();
    if (t == 1) {
        // The style's edit frame; without a border it lies just outside the face.
        painter.fillRect(rect(), palette().color(QPalette::Window));
        if (enabled) {
            const QRect frame = border ? rect() : rect().adjusted(-2, -2, 2, 2);
            painter.fillRect(frame.adjusted(1, 1, -1, -1), palette().color(QPalette::Base));
            drawSelectThemedFrame(painter, frame, this);
        } else if (border) {
            painter.setPen(palette().color(QPalette::Inactive, QPalette::Mid));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
        }
        if (border) {
            inside = rect().adjusted(1, 1, -1, -1);
        }
    } else {
        if (border) {
            painter.fillRect(rect(), palette().color(QPalette::Button));
            drawEdge(painter, rect(), palette(), !pressed);
            inside = rect().adjusted(2, 2, -2, -2);
        }
        painter.fillRect(inside, palette().color(enabled ? QPalette::Base : QPalette::Button));
    }
    // Filled before the focus rectangle and the content, so both stay visible on top of the
    // highlight.
    if (m_selector->Style() == ssDropDown && enabled && m_hot) {
        // The face of a drop-down selector is a button: it shows the mouse over it.
        painter.fillRect(inside, palette().color(QPalette::Highlight).lighter(190));
    }
    if (m_selector->hasFocus() && m_selector->ShowFocusRect()) {
        QRect focus = m_selector->GetFaceRect();
        // Widened by one pixel without a border, just as faceContentRect() is, so the distance
        // between focus rectangle and content stays the same.
        if (!border) {
            focus.adjust(-1, -1, 1, 1);
        }
        painter.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(focus.adjusted(0, 0, -1, -1));
    }
    if (!m_selector->None()) {
        // The clip keeps DrawFace() and the drawFace() handlers off the border. It is lifted
        // afterwards because the veil below has to cover the whole face.
        painter.setClipRect(inside);
        m_selector->DrawFace(
            &painter, m_selector->faceContentRect(), m_selector->SelectedCol(), m_selector->SelectedRow());
        painter.setClipping(false);
    }
    if (!enabled && t == 1) {
        // A disabled themed face is veiled by its own background.
        QColor veil = palette().color(QPalette::Button);
        // 192 of 255 lets about a quarter of the face show through. The veil has to be drawn last
        // to dim the content as well.
        veil.setAlpha(192);
        painter.fillRect(rect(), veil);
    }
}

void TSelectorImage::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (m_selector->focusPolicy() & Qt::TabFocus) {
        m_selector->setFocus(Qt::MouseFocusReason);
    }
    // The application filter leaves presses on the selector's own children alone, so a press on
    // the face with the grid open arrives here with the pop-up still visible and closes it. If the
    // filter had closed it first, an ssSimple face would open it again at once.
    if (m_selector->isPopupVisible()) {
        m_selector->CloseUp(false);
    } else if (m_selector->Style() == ssSimple) {
        m_selector->DropDown();
    } else {
        update();
    }
}

void TSelectorImage::mouseMoveEvent(QMouseEvent* event)
{
    // A drag from the face into the grid: the grid follows the mouse.
    if ((event->buttons() & Qt::LeftButton) && m_selector->isPopupVisible()) {
        const QPoint at = m_selector->popupContent()->mapFromGlobal(event->globalPosition().toPoint());
        int col = 0;
        int row = 0;
        m_selector->CellAtPoint(at.x(), at.y(), col, row);
        m_selector->SetHotCell(col, row);
    }
    if (m_selector->Style() == ssDropDown) {
        update();
    }
}

void TSelectorImage::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (m_selector->isPopupVisible()) {
        const QPoint at = m_selector->popupContent()->mapFromGlobal(event->globalPosition().toPoint());
        // Choosing here completes a press on the face, a drag and a release over the grid in one
        // gesture. A release elsewhere, such as on the face itself, leaves the grid open for a
        // separate click.
        if (m_selector->popupContent()->rect().contains(at)) {
            m_selector->chooseAt(at);
        }
        return;
    }
    if (m_selector->Style() == ssDropDown) {
        update();
        // Emitted although the chosen cell is the same as before, so a handler of change() cannot
        // take it for granted that the cell is a new one.
        Q_EMIT m_selector->change();
    }
}

// ---------------------------------------------------------------------------
// Button

TComboButton::TComboButton(QWidget* parent)
    : QAbstractButton(parent)
{
    // The button must not take the focus: a selector that loses it closes its pop-up in
    // focusOutEvent().
    setFocusPolicy(Qt::NoFocus);
}

void TComboButton::enterEvent(QEnterEvent* event)
{
    m_hot = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TComboButton::leaveEvent(QEvent* event)
{
    m_hot = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TComboButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    drawEdge(painter, rect(), palette(), isDown());
    // The arrow of a combo box, 7 by 4 pixels.
    const QPoint centre = rect().center() + (isDown() ? QPoint(1, 1) : QPoint());
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    const QPoint top = centre + QPoint(-3, -1);
    const QPolygon arrow({top, top + QPoint(7, 0), top + QPoint(3, 4)});
    painter.drawPolygon(arrow);
    if (m_hot && isEnabled() && ThemesEnabled()) {
        painter.fillRect(rect().adjusted(2, 2, -2, -2), QColor(255, 255, 255, 60));
    }
}

// ---------------------------------------------------------------------------
// Selector

TCustomSelector::TCustomSelector(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // No native window exists yet, so the resize event is put off. Sent at once, it would run
    // placeButton() before the face and the button exist.
    resize(64, 21);
    m_face = new TSelectorImage(this);
    m_face->setGeometry(rect());
    m_buttonPanel = new QWidget(this);
    m_button = new TComboButton(m_buttonPanel);
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        if (isEnabled()) {
            runButtonAction();
        }
    });
    // A window of its own, yet a child object, so it is destroyed with the selector. It neither
    // activates nor takes the focus when shown, which keeps the keys coming to the selector while
    // the grid is open.
    m_popupWindow = new QWidget(this, Qt::ToolTip | Qt::FramelessWindowHint);
    m_popupWindow->setAttribute(Qt::WA_ShowWithoutActivating);
    m_popupWindow->setFocusPolicy(Qt::NoFocus);
    m_popupWindow->hide();
    m_popupContent = CreatePopup();
    m_popupContent->setParent(m_popupWindow);
    m_popupContent->move(0, 0);
    adjustSize();
    placeButton();
}

TCustomSelector::~TCustomSelector()
{
    // Set before CloseUp(), which then neither moves the focus nor emits closeUp() from an object
    // being destroyed.
    m_destroying = true;
    CloseUp(false);
    // CloseUp() returns early when the pop-up is not visible or another close-up is running, so
    // the pointer is cleared here too and cannot outlive the selector.
    if (s_openSelector == this) {
        s_openSelector = nullptr;
    }
}

QWidget* TCustomSelector::CreatePopup()
{
    return new TPopupImage(this);
}

void TCustomSelector::RecreatePopup()
{
    // Closing comes first because CloseUp() may still stop the slide and move the old content. The
    // new content stays hidden until DropDown() shows it.
    CloseUp(false);
    delete m_popupContent;
    m_popupContent = CreatePopup();
    m_popupContent->setParent(m_popupWindow);
    m_popupContent->move(0, 0);
}

QSize TCustomSelector::sizeHint() const
{
    return {64, m_autoHeight ? (m_borderStyle == bsSingle ? 21 : 17) : height()};
}

TCustomSelector* TCustomSelector::openSelector()
{
    return s_openSelector;
}

bool TCustomSelector::isPopupVisible() const
{
    return m_popupWindow && m_popupWindow->isVisible();
}

void TCustomSelector::SetColCount(int value)
{
    // Only stores the bounded number: 0 becomes 1 and 300 becomes 256. The grid takes its new size
    // at the next DropDown().
    m_colCount = qBound(1, value, 256);
}

void TCustomSelector::SetRowCount(int value)
{
    m_rowCount = qBound(1, value, 256);
}

void TCustomSelector::SetCellWidth(int value)
{
    // A cell of at least one pixel keeps the step from cell to cell, size plus 4, positive;
    // CellAtPoint() divides by it.
    m_cellWidth = qMax(value, 1);
}

void TCustomSelector::SetCellHeight(int value)
{
    m_cellHeight = qMax(value, 1);
}

void TCustomSelector::SetAutoHeight(bool value)
{
    // Turning it off leaves the present height as it is.
    m_autoHeight = value;
    if (value) {
        adjustSize();
    }
}

void TCustomSelector::SetShowFocusRect(bool value)
{
    m_showFocusRect = value;
    m_face->update();
}

void TCustomSelector::SetBorderStyle(TBorderStyle value)
{
    if (m_borderStyle == value) {
        return;
    }
    m_borderStyle = value;
    adjustSize();
    placeButton();
    m_face->update();
}

void TCustomSelector::SetStyle(TSelectorStyle value)
{
    m_style = value;
    m_face->update();
}

void TCustomSelector::SetNone(bool value)
{
    m_none = value;
    m_face->update();
}

void TCustomSelector::SetImageList(TCustomImageList* value)
{
    if (m_imageList == value) {
        return;
    }
    // The old list is disconnected first, so its later destruction no longer repaints this face.
    if (m_imageList) {
        disconnect(m_imageList, nullptr, this, nullptr);
    }
    // The member is a QPointer and reads null once the list is destroyed. DrawFace() then leaves
    // the image out, and the repaint requested by the handler below takes it off the face.
    m_imageList = value;
    if (value) {
        // A freed list is forgotten.
        connect(value, &QObject::destroyed, this, [this] { m_face->update(); });
    }
    m_face->update();
}

void TCustomSelector::SetImageIndex(int value)
{
    // Any negative index is stored as -1, which means no image and no room kept for one.
    m_imageIndex = qMax(value, -1);
    m_face->update();
}

int TCustomSelector::buttonPanelWidth() const
{
    return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

void TCustomSelector::adjustSize()
{
    if (m_autoHeight) {
        resize(width(), m_borderStyle == bsSingle ? 21 : 17);
    }
}

void TCustomSelector::placeButton()
{
    const int s = buttonPanelWidth();
    const int t = themeOffset();
    // The panel lies inside the border. For a selector of 64 by 21 and a panel 17 wide, the themed
    // panel starts at x 46 and y 1 and is 19 high, leaving one pixel of frame; the classic one
    // starts at x 45 and y 2 and is 17 high, leaving two.
    if (m_borderStyle == bsSingle) {
        m_buttonPanel->setGeometry(width() + t - s - 2, 2 - t, s, height() + 2 * t - 4);
    } else {
        m_buttonPanel->setGeometry(width() - s, 0, s, height());
    }
    m_button->setGeometry(m_buttonPanel->rect());
    m_buttonPanel->show();
    // The face fills the whole selector, so the panel has to be above it to be seen and to get the
    // mouse.
    m_buttonPanel->raise();
    m_face->setGeometry(rect());
}

void TCustomSelector::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeButton();
}

void TCustomSelector::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    placeButton();
}

QRect TCustomSelector::GetCellsRect(int col1, int row1, int col2, int row2) const
{
    // Right and bottom lie outside the cells, as in the system's rectangles.
    const int left = col1 * (m_cellWidth + 4) + 4;
    // With cells of 12 pixels the step is 16: cell 0 covers 4 to 15, cell 1 covers 20 to 31, and
    // the gap of four holds the edges drawn around the cells.
    const int top = row1 * (m_cellHeight + 4) + 4;
    const int right = (col2 + 1) * (m_cellWidth + 4);
    const int bottom = (row2 + 1) * (m_cellHeight + 4);
    // A QRect built from two corners includes both of them, hence the -1.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

void TCustomSelector::CellAtPoint(int x, int y, int& col, int& row) const
{
    // Starting at 2 puts the border between cells in the middle of the gap: with cells of 12
    // pixels, x 2 to 17 gives column 0 and 18 to 33 gives column 1. The result is not limited to
    // the grid: in the default grid of four columns, x 66 in the right margin gives column 4.
    // SelectCell() does the limiting.
    col = (x - 2) / (m_cellWidth + 4);
    row = (y - 2) / (m_cellHeight + 4);
}

void TCustomSelector::SetHotCell(int col, int row)
{
    // Mouse moves within one cell end here, so the grid is repainted only when the hot cell
    // changes.
    if (col == m_hotCol && row == m_hotRow) {
        return;
    }
    m_hotCol = col;
    m_hotRow = row;
    m_popupContent->update();
}

QRect TCustomSelector::GetFaceRect() const
{
    const int t = themeOffset();
    const int panel = m_buttonPanel->width();
    // For a themed selector of 64 by 21 with a panel of 17 this is x 2 to 45 and y 2 to 18, ending
    // just before the panel at 46.
    return QRect(QPoint(3 - t, 3 - t), QPoint(width() + 3 * t - panel - 4 - 1, height() + t - 3 - 1));
}

QRect TCustomSelector::faceContentRect() const
{
    const int t = themeOffset();
    const int b = t == 1 ? 4 : 5;
    const int a = t == 1 ? 0 : 1;
    const int panel = m_buttonPanel->width();
    // Lies two pixels inside the focus rectangle on each side: for the themed 64 by 21 selector
    // with a panel of 17, x 4 to 43 and y 4 to 16.
    QRect rect(QPoint(b, b), QPoint(width() + 2 * t - a - panel - 5 - 1, height() - a - 4 - 1));
    if (m_borderStyle != bsSingle) {
        rect.adjust(-1, -1, 1, 1);
    }
    return rect;
}

void TCustomSelector::DrawFace(QPainter* canvas, QRect rect, int col, int row)
{
    if (m_imageList && m_imageIndex >= 0) {
        const QImage image = m_imageList->image(m_imageIndex);
        if (!image.isNull()) {
            // Taking 8 from the middle centres an image 16 pixels high.
            const int y = rect.top() + rect.height() / 2 - 8;
            if (isEnabled()) {
                canvas->drawImage(rect.left(), y, image);
            } else {
                canvas->drawImage(rect.left(), y, image.convertToFormat(QImage::Format_Grayscale8));
            }
        }
        // The 18 pixels are kept free even if the list returns a null image, so the rest of the
        // face does not shift. The rectangle is a copy, and only the drawFace() handlers see the
        // new left edge.
        rect.setLeft(rect.left() + 18);
    }
    Q_EMIT drawFace(canvas, rect, col, row);
}

void TCustomSelector::Changed()
{
    Q_EMIT change();
    m_face->update();
}

void TCustomSelector::SelectCell(int col, int row)
{
    col = qBound(0, col, m_colCount - 1);
    row = qBound(0, row, m_rowCount - 1);
    // Choosing the same cell again is silent, except after None: leaving that state counts as a
    // change.
    if (col == m_selectedCol && row == m_selectedRow && !m_none) {
        return;
    }
    // State is complete before Changed() runs, so its handlers already read the new cell.
    m_none = false;
    m_selectedCol = col;
    m_selectedRow = row;
    Changed();
    m_face->update();
}

void TCustomSelector::chooseAt(const QPoint& popupPos)
{
    int col = 0;
    int row = 0;
    CellAtPoint(popupPos.x(), popupPos.y(), col, row);
    // The pop-up closes before the choice is stored, so a closeUp(true) handler still reads the
    // former cell. The new one is reported by change(), which does not come at all if the same
    // cell was clicked.
    CloseUp(true);
    SelectCell(col, row);
}

void TCustomSelector::runButtonAction()
{
    if (window() != this) {
        setFocus(Qt::OtherFocusReason);
    }
    DropDown();
}

void TCustomSelector::DropDown()
{
    if (s_openSelector && s_openSelector != this) {
        s_openSelector->CloseUp(false);
    }
    QToolTip::hideText();
    // A call with the pop-up open closes it, which makes the button, F4 and Alt+Down toggles.
    if (isPopupVisible()) {
        CloseUp(false);
        return;
    }
    if (!isEnabled()) {
        return;
    }
    m_face->update();
    bool handled = false;
    Q_EMIT dropDown(handled);
    if (handled) {
        return;
    }
    m_hotCol = -1;
    m_hotRow = -1;
    // Only the default grid is measured from the cells; other content keeps its own size.
    if (auto* grid = qobject_cast<TPopupImage*>(m_popupContent)) {
        grid->resetClicks();
        const QRect cells = GetCellsRect(0, 0, m_colCount - 1, m_rowCount - 1);
        // Adds the right and bottom margin of 4 to match the left and top one: four columns of 12
        // pixels end at 63, giving a width of 68.
        grid->setGeometry(0, 0, cells.right() + 1 + 4, cells.bottom() + 1 + 4);
    } else {
        m_popupContent->move(0, 0);
    }
    // Shown before its size is read, because a widget that was never resized takes its preferred
    // size on being shown.
    m_popupContent->show();
    const QSize size = m_popupContent->size();
    const QRect selectorRect(mapToGlobal(QPoint(0, 0)), this->size());
    const QRect screenRect = screen() ? screen()->virtualGeometry() : QRect(0, 0, 1024, 768);
    bool above = false;
    const QRect target(TPopupWindow::placement(selectorRect, size, screenRect, &above), size);
    m_popupWindow->setGeometry(target);
    // Installed for as long as the pop-up is open, so that presses and hint requests anywhere in
    // the application pass through eventFilter(). CloseUp() removes it.
    qApp->installEventFilter(this);
    m_popupWindow->show();
    m_popupWindow->raise();
    m_popupContent->update();
    s_openSelector = this;
    if (QApplication::isEffectEnabled(Qt::UI_AnimateMenu)) {
        slideIn(target, above);
    }
}

void TCustomSelector::slideIn(const QRect& target, bool above)
{
    // The window grows from the selector's edge while the content slides
    // with its far edge leading, as the system's menus do.
    if (!m_slide) {
        m_slide = new QVariantAnimation(this);
        m_slide->setDuration(200);
    }
    m_slide->stop();
    // The handler of an earlier slide holds that slide's target and would move the window back to
    // the old place.
    m_slide->disconnect(this);
    m_slide->setStartValue(1);
    m_slide->setEndValue(target.height());
    auto reveal = [this, target, above](int shown) {
        shown = qBound(1, shown, target.height());
        // Opening above, the bottom edge stays fixed and the top rows come first. Opening below,
        // the top edge stays fixed and the bottom rows come first: with a height of 68 and 20
        // shown, the content sits at -48 and its rows 48 to 67 are visible.
        if (above) {
            m_popupWindow->setGeometry(target.left(), target.bottom() + 1 - shown, target.width(), shown);
            m_popupContent->move(0, 0);
        } else {
            m_popupWindow->setGeometry(target.left(), target.top(), target.width(), shown);
            m_popupContent->move(0, shown - target.height());
        }
    };
    connect(
        m_slide, &QVariantAnimation::valueChanged, this, [reveal](const QVariant& value) { reveal(value.toInt()); });
    // DropDown() has already shown the window at full size, so it is cut to one pixel before the
    // animation starts.
    reveal(1);
    m_slide->start();
}

bool TCustomSelector::isSliding() const
{
    return m_slide && m_slide->state() == QAbstractAnimation::Running;
}

void TCustomSelector::CloseUp(bool valueSelected)
{
    if (!isPopupVisible() || s_closingUp) {
        return;
    }
    // Cleared by the local object's destructor on every way out, and thus only after closeUp() has
    // been emitted: a CloseUp() called from a handler, or by focusOutEvent() while the focus
    // moves, returns at once.
    s_closingUp = true;
    struct Reset
    {
        ~Reset() { s_closingUp = false; }
    } reset;
    QToolTip::hideText();
    if (m_slide) {
        m_slide->stop();
        // Stopping a slide midway leaves the content shifted upwards, so it is put back.
        m_popupContent->move(0, 0);
    }
    qApp->removeEventFilter(this);
    if (!m_destroying && window()->isVisible()) {
        setFocus(Qt::OtherFocusReason);
    }
    m_popupWindow->hide();
    // Cleared before closeUp() is emitted, so a handler no longer finds this selector as the open
    // one.
    if (s_openSelector == this) {
        s_openSelector = nullptr;
    }
    if (m_destroying) {
        return;
    }
    m_face->update();
    Q_EMIT closeUp(valueSelected);
}

void TCustomSelector::keyPressEvent(QKeyEvent* event)
{
    // Arrow keys of the numeric keypad carry this modifier; without the mask, Alt+Down from there
    // would not match.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_F4 && modifiers == Qt::NoModifier)
        || (event->key() == Qt::Key_Down && modifiers == Qt::AltModifier)) {
        if (isEnabled()) {
            runButtonAction();
        }
        event->accept();
        return;
    }
    // With the grid closed, Escape goes on to the base class and so to the parent, where a dialog
    // can still use it.
    if (event->key() == Qt::Key_Escape && isPopupVisible()) {
        CloseUp(false);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TCustomSelector::event(QEvent* event)
{
    // While the grid is open every key is the selector's.
    if (event->type() == QEvent::ShortcutOverride && isPopupVisible()) {
        // Accepting the override makes Qt deliver the key as an ordinary key press instead of
        // triggering a shortcut bound to it.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress && isPopupVisible()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // QWidget::event() would turn these keys into a focus change, and losing the focus would
        // close the grid. Returning true keeps the focus here.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

void TCustomSelector::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    m_face->update();
}

void TCustomSelector::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // A pop-up such as a context menu takes the focus only for a while, so it does not close the
    // grid.
    if (event->reason() != Qt::PopupFocusReason) {
        CloseUp(false);
    }
    m_face->update();
}

void TCustomSelector::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        CloseUp(false);
        m_button->setEnabled(isEnabled());
        m_face->update();
    }
}

bool TCustomSelector::eventFilter(QObject* watched, QEvent* event)
{
    // Qt has no application-wide switch for hints: while the grid is open the
    // requests for them are swallowed, so that none covers the grid.
    if (event->type() == QEvent::ToolTip && isPopupVisible()) {
        return true;
    }
    // A press anywhere but on the selector and its pop-up cancels the pop-up.
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
        && watched->isWidgetType() && isPopupVisible()) {
        auto* widget = static_cast<QWidget*>(watched);
        // The pop-up window is tested separately because isAncestorOf() does not look across
        // window borders, even though it is a child of the selector. Content inside it counts as
        // the selector's own, so a press on a cell is not cancelled before its release.
        const bool ours
            = widget == this || isAncestorOf(widget) || widget == m_popupWindow || m_popupWindow->isAncestorOf(widget);
        if (!ours) {
            CloseUp(false);
        }
    }
    // A press that cancelled the pop-up is not swallowed: it still reaches the widget it was meant
    // for.
    return QWidget::eventFilter(watched, event);
}
