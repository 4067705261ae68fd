/*
 * Draws a button for one chosen command out of groups of items and lets a drop-down menu change
 * the choice. m_group and m_item hold the choice; names, counts and pictures are asked from the
 * event handlers again for each menu and repaint, so handlers run often. A left press leads to
 * PushDown or DropDown, DropDown fills the menu through FillMenu, and a click in it returns
 * through ItemClick, which stores the choice with SetGroupItem and pushes. The group count and the
 * handlers have to be set before a choice, because SetGroupItem falls back to 0 without them.
 */
#include "sx/controls/MenuBtns.h"

#include "sx/controls/ImgLists.h"

#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>

namespace {
// One hook serves all buttons; as a local static it exists from the first call on. Setting an
// empty function brings QMenu::exec back.
std::function<void(QMenu*, const QPoint&)>& menuExecHook()
{
    static std::function<void(QMenu*, const QPoint&)> hook;
    return hook;
}
} // namespace

TMenuButton::TMenuButton(QWidget* parent)
    : QToolButton(parent)
{
    resize(23, 22);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
}

TMenuButton::~TMenuButton() = default;

void TMenuButton::SetMenuExecHook(std::function<void(QMenu*, const QPoint&)> hook)
{
    menuExecHook() = std::move(hook);
}

void TMenuButton::SetGroupNumber(int number)
{
    number = std::max(number, 0);
    if (number == m_groupNumber) {
        return;
    }
    m_groupNumber = number;
    // A smaller count can leave the stored group out of range, so the choice is validated again.
    SetGroupItem(m_group, m_item);
    update();
}

// Brings the choice into range instead of refusing it. With 3 groups of 4 items, group 5 and item
// 9 become group 2 and item 3; if item 3 is a separator, item 2 is tried next, and if separators
// reach up to the top the result is 0. Unless both handlers are set the item is 0.
void TMenuButton::SetGroupItem(int group, int item)
{
    if (m_groupNumber <= 0) {
        group = 0;
    } else {
        group = std::min(group, m_groupNumber - 1);
    }
    group = std::max(group, 0);
    item = std::max(item, 0);
    // BuildGlyph calls this during each paint with the stored values; going on to update() from
    // there would request the next paint within the current one, without end.
    if (group == m_group && item == m_item) {
        return;
    }
    m_group = group;
    m_item = item;
    if (OnGetGroup && OnGetItem) {
        QString name;
        int itemNumber = item;
        int image = -1;
        OnGetGroup(this, m_group, name, itemNumber, image);
        if (itemNumber == 0) {
            m_item = 0;
        } else {
            m_item = std::min(m_item, itemNumber - 1);
        }
        // Separators cannot be chosen: the choice moves up past them.
        while (m_item >= 0 && m_item < itemNumber) {
            QString itemName;
            bool enabled = true;
            int shortCut = 0;
            int itemImage = -1;
            OnGetItem(this, m_group, m_item, itemName, enabled, shortCut, itemImage);
            if (itemName != QLatin1String("-")) {
                break;
            }
            --m_item;
        }
        m_item = std::max(m_item, 0);
    } else {
        m_item = 0;
    }
    update();
}

void TMenuButton::SetImages(TCustomImageList* images)
{
    m_images = images;
    update();
}

void TMenuButton::SetDropDownTimeout(int milliseconds)
{
    m_dropDownTimeout = std::max(milliseconds, 0);
}

void TMenuButton::SetOwnerDraw(bool ownerDraw)
{
    m_ownerDraw = ownerDraw;
    update();
}

// Hides QAbstractButton::setDown: the state lives in m_down, apart from isDown(). Going down
// notifies the buttons directly under the same parent, and groupPressed raises those with the same
// index.
void TMenuButton::setDown(bool down)
{
    if (m_down == down) {
        return;
    }
    m_down = down;
    if (down && m_groupIndex != 0 && parentWidget()) {
        for (TMenuButton* other : parentWidget()->findChildren<TMenuButton*>(Qt::FindDirectChildrenOnly)) {
            if (other != this) {
                other->groupPressed(this);
            }
        }
    }
    update();
}

void TMenuButton::groupPressed(TMenuButton* sender)
{
    if (sender->m_groupIndex != m_groupIndex || sender == this) {
        return;
    }
    if (sender->m_down && m_down) {
        m_down = false;
        update();
    }
    m_allowAllUp = sender->m_allowAllUp;
}

// OnPushDown runs on each push, also when the button is already down, and before m_down changes,
// so a handler still sees the old state in Down().
void TMenuButton::PushDown()
{
    if (!isEnabled()) {
        return;
    }
    if (OnPushDown) {
        OnPushDown(this);
    }
    if (!m_down) {
        const bool allowAllUp = m_allowAllUp;
        m_allowAllUp = true;
        m_down = false;
        setDown(true);
        m_allowAllUp = allowAllUp;
    }
}

// The other buttons of the group are not told, so afterwards all of them may be up.
void TMenuButton::Release()
{
    if (m_down) {
        m_down = false;
        update();
    }
}

void TMenuButton::getItem(int group, int item, QString& name, bool& enabled, int& shortCut, int& image)
{
    name = QStringLiteral("Item");
    enabled = true;
    shortCut = 0;
    image = -1;
    if (OnGetItem) {
        OnGetItem(this, group, item, name, enabled, shortCut, image);
    }
}

QIcon TMenuButton::ownerDrawnIcon(int group, int item, bool enabled)
{
    if (!OnDrawItem) {
        return {};
    }
    QImage picture(m_ownerDrawWidth, m_ownerDrawHeight, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    try {
        // The painter must end before the image is turned into a pixmap; the scope of the try
        // block sees to that. A picture of 32 by 32 gives the handler the pixels 1 to 31 in both
        // directions.
        QPainter painter(&picture);
        OnDrawItem(this, group, item, painter, QRect(1, 1, m_ownerDrawWidth - 1, m_ownerDrawHeight - 1));
    } catch (...) {
        // A failing drawing leaves the item without its picture.
    }
    QIcon icon(QPixmap::fromImage(picture));
    Q_UNUSED(enabled); // the menu greys the icon of a disabled item itself
    return icon;
}

// Rebuilds the menu from the handlers. One group gives a flat list; several give a submenu for a
// group with two or more items, a plain entry for a group with one item and a disabled heading for
// an empty group.
bool TMenuButton::FillMenu()
{
    if (!m_menu) {
        m_menu = new QMenu(this);
    }
    m_menu->clear();
    const auto addCommand = [&](QMenu* menu, int group, int item, int tag) {
        QString name;
        bool enabled = true;
        int shortCut = 0;
        int image = -1;
        getItem(group, item, name, enabled, shortCut, image);
        if (name == QLatin1String("-")) {
            return menu->addSeparator();
        }
        QAction* action = menu->addAction(name);
        action->setEnabled(enabled);
        if (shortCut != 0) {
            action->setShortcut(QKeySequence(shortCut));
            action->setShortcutVisibleInContextMenu(true);
        }
        if (m_ownerDraw && OnDrawItem) {
            action->setIcon(ownerDrawnIcon(group, item, enabled));
        } else if (m_images && image >= 0) {
            action->setIcon(m_images->icon(image));
        }
        // The tag is what the click carries back: group 2, item 5 is (2 << 8) | 5 = 517, which
        // ItemClick takes apart into 2 and 5 again.
        action->setData(tag);
        const bool chosen = group == m_group && item == m_item;
        if (chosen) {
            QFont font = action->font();
            font.setBold(true);
            action->setFont(font);
        }
        connect(action, &QAction::triggered, this, [this, tag] { ItemClick(tag); });
        return action;
    };
    if (m_groupNumber <= 0) {
        return false;
    }
    if (m_groupNumber == 1) {
        QString groupName;
        int itemNumber = 0;
        int image = -1;
        if (OnGetGroup) {
            OnGetGroup(this, 0, groupName, itemNumber, image);
        }
        if (itemNumber < 2) {
            return false;
        }
        for (int i = 0; i < itemNumber; ++i) {
            QAction* action = addCommand(m_menu, 0, i, i);
            if (i == m_item && !action->isSeparator()) {
                action->setCheckable(true);
                action->setChecked(true);
            }
        }
        return true;
    }
    // A group number above 255 would not fit the eight bits it has in the tag, so further groups
    // are left out; the items of a submenu have the same limit.
    for (int j = 0; j < std::min(m_groupNumber, 256); ++j) {
        QString groupName = QStringLiteral("Group");
        int itemNumber = 0;
        int image = -1;
        if (OnGetGroup) {
            OnGetGroup(this, j, groupName, itemNumber, image);
        }
        const bool isDefault = j == m_group;
        if (itemNumber > 1) {
            QMenu* sub = m_menu->addMenu(groupName);
            // The chosen group goes without its picture, since its entry carries the tick.
            if (m_images && image >= 0 && !(isDefault)) {
                sub->setIcon(m_images->icon(image));
            }
            QFont font = sub->menuAction()->font();
            font.setBold(isDefault);
            sub->menuAction()->setFont(font);
            for (int i = 0; i < std::min(itemNumber, 256); ++i) {
                QAction* action = addCommand(sub, j, i, (j << 8) | i);
                if (i == m_item && j == m_group && !action->isSeparator()) {
                    action->setCheckable(true);
                    action->setChecked(true);
                    sub->menuAction()->setCheckable(true);
                    sub->menuAction()->setChecked(true);
                }
            }
        } else if (itemNumber == 1) {
            QAction* action = addCommand(m_menu, j, 0, j << 8);
            action->setText(action->text().isEmpty() ? groupName : action->text());
            if (isDefault) {
                action->setCheckable(true);
                action->setChecked(true);
            } else if (m_images && image >= 0 && action->icon().isNull()) {
                action->setIcon(m_images->icon(image));
            }
        } else {
            QAction* action = m_menu->addAction(groupName);
            action->setEnabled(false);
            if (m_images && image >= 0) {
                action->setIcon(m_images->icon(image));
            }
        }
    }
    return true;
}

void TMenuButton::DropDown()
{
    if (m_timer) {
        m_timer->stop();
    }
    QToolTip::hideText();
    // A menu set by the owner takes precedence, and the generated one is then not filled.
    QMenu* menu = m_dropdownMenu;
    if (!menu) {
        if (!FillMenu()) {
            // Nothing to choose from: no groups at all or one single item means a plain push,
            // while a single group without items does nothing.
            if (m_groupNumber <= 0) {
                PushDown();
            } else if (m_groupNumber == 1) {
                QString name;
                int itemNumber = 0;
                int image = -1;
                if (OnGetGroup) {
                    OnGetGroup(this, 0, name, itemNumber, image);
                }
                if (itemNumber == 1) {
                    PushDown();
                }
            }
            return;
        }
        menu = m_menu;
    }
    // Taken before PushDown, so a handler that moves the button does not shift the menu.
    // OnPushDown runs here for the current choice and once more from ItemClick when an item of the
    // generated menu is picked.
    const QPoint at
        = parentWidget() ? parentWidget()->mapToGlobal(QPoint(x(), y() + height())) : mapToGlobal(QPoint(0, height()));
    PushDown();
    if (menuExecHook()) {
        menuExecHook()(menu, at);
    } else {
        menu->exec(at);
    }
}

void TMenuButton::ItemClick(int tag)
{
    if (m_timer) {
        m_timer->stop();
    }
    update();
    // The choice is stored first, so that OnPushDown reads the new Group() and Item().
    SetGroupItem((tag >> 8) & 255, tag & 255);
    PushDown();
}

// The left button is not passed on, so QToolButton emits no clicked signal for it; owners listen
// to OnPushDown instead. A raised button with a group index is pushed at once, and the menu
// follows if it is held for m_dropDownTimeout, 300 ms by default. Otherwise the menu opens at once
// if there is a choice, and without groups DropDown just pushes.
void TMenuButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QToolButton::mousePressEvent(event);
        return;
    }
    if (m_timer) {
        m_timer->stop();
    }
    m_leftHeld = true;
    const bool wasUp = !m_down;
    if (isEnabled() && !m_down && m_groupIndex != 0) {
        PushDown();
    } else if (m_groupNumber > 0 && OnGetGroup) {
        QString name;
        int itemNumber = 0;
        int image = -1;
        OnGetGroup(this, 0, name, itemNumber, image);
        if (itemNumber > 1 || m_groupNumber > 1) {
            DropDown();
        }
    } else {
        DropDown();
    }
    if (wasUp && m_groupIndex != 0) {
        if (m_dropDownTimeout > 0) {
            if (!m_timer) {
                m_timer = new QTimer(this);
                m_timer->setSingleShot(true);
                connect(m_timer, &QTimer::timeout, this, [this] {
                    m_timer->stop();
                    DropDown();
                });
            }
            m_timer->start(m_dropDownTimeout);
        } else {
            DropDown();
        }
    }
}

void TMenuButton::mouseReleaseEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    m_leftHeld = false;
    if (m_timer) {
        // Letting go before the time is up cancels the pending menu.
        m_timer->stop();
    }
    update();
}

QImage TMenuButton::BuildGlyph()
{
    SetGroupItem(m_group, m_item);
    QImage glyph(std::max(width() - 4, 1), std::max(height() - 4, 1), QImage::Format_ARGB32);
    glyph.fill(QColor::fromRgb(MenuButtonTransparentColor));
    try {
        QPainter painter(&glyph);
        if (m_ownerDraw && OnDrawItem) {
            OnDrawItem(this, m_group, m_item, painter, QRect(1, 1, glyph.width() - 2, glyph.height() - 2));
        } else if (m_images && OnGetItem) {
            QString name;
            bool enabled = true;
            int shortCut = 0;
            int image = -1;
            getItem(m_group, m_item, name, enabled, shortCut, image);
            const QImage picture = m_images->image(image);
            if (!picture.isNull()) {
                // A 16 by 16 picture in the 19 by 18 glyph of a 23 by 22 button lands at (1, 1).
                painter.drawImage(
                    QPoint((glyph.width() - picture.width()) / 2, (glyph.height() - picture.height()) / 2), picture);
            }
        }
        bool single = false;
        if (m_groupNumber >= 1 && OnGetGroup) {
            QString name;
            int itemNumber = 0;
            int image = -1;
            OnGetGroup(this, 0, name, itemNumber, image);
            single = itemNumber <= 1;
        }
        if (!single) {
            const int w = glyph.width() - 1;
            const int h = glyph.height() - 1;
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::black);
            // For a glyph of 19 by 18, w is 18 and h is 17: the corners are (19, 18), (12, 18) and
            // (19, 11), just outside the image and clipped. The line drawn afterwards from (12,
            // 16) to (18, 10) in the transparent colour keeps a gap between triangle and picture.
            const QPoint triangle[] = {{w + 1, h + 1}, {w - 6, h + 1}, {w + 1, h - 6}};
            painter.drawPolygon(triangle, 3);
            painter.setPen(QColor::fromRgb(MenuButtonTransparentColor));
            painter.drawLine(w - 6, h - 1, w, h - 7);
        }
    } catch (...) {
        // The glyph stays as far as it was built.
    }
    return glyph;
}

void TMenuButton::UpdateGlyph()
{
    m_glyph = BuildGlyph();
    update();
}

void TMenuButton::paintEvent(QPaintEvent*)
{
    QImage glyph = BuildGlyph();
    // The transparent colour lets the background through.
    QImage shown = glyph.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < shown.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(shown.scanLine(y));
        for (int x = 0; x < shown.width(); ++x) {
            if (line[x] == MenuButtonTransparentColor) {
                line[x] = 0;
            }
        }
    }
    QPainter painter(this);
    if (!isEnabled()) {
        painter.fillRect(rect(), palette().button());
        painter.setOpacity(0.4);
        painter.drawImage(2, 2, shown);
        return;
    }
    if (qobject_cast<QToolBar*>(parentWidget())) {
        painter.fillRect(rect(), parentWidget()->palette().window());
    } else {
        painter.fillRect(rect(), palette().button());
    }
    if (m_hot || m_down) {
        const QColor highlight = palette().highlight().color();
        // A higher factor gives a lighter tint: hovering is palest at 180, down is 150, and down
        // with the mouse button held is 130.
        QColor fill = highlight.lighter(m_down ? (m_leftHeld ? 130 : 150) : 180);
        painter.fillRect(rect().adjusted(0, 0, -1, -1), fill);
        painter.setPen(highlight);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    painter.drawImage(2, 2, shown);
}

void TMenuButton::resizeEvent(QResizeEvent* event)
{
    QToolButton::resizeEvent(event);
    SetGroupItem(m_group, m_item);
}

void TMenuButton::changeEvent(QEvent* event)
{
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        // A disabled button does not stay down, and enabling it again does not restore the state.
        m_down = false;
    }
}

void TMenuButton::enterEvent(QEnterEvent* event)
{
    QToolButton::enterEvent(event);
    m_hot = true;
    update();
}

void TMenuButton::leaveEvent(QEvent* event)
{
    QToolButton::leaveEvent(event);
    m_hot = false;
    update();
}
