#pragma once

// A speed button that stands for a choice among commands arranged in groups
// of items. It shows the chosen item's image; pushing it runs the chosen
// command (OnPushDown); holding it down, or pressing it while it is down,
// drops a menu down that chooses another item. The owner supplies groups and
// items through events, so the button keeps no list of its own. A black
// corner triangle tells that there is more than one choice.

#include "sx/controls/ImgLists.h"

#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include <functional>

class QMenu;
class QTimer;

class TMenuButton;

using TGetGroupEvent
    = std::function<void(TMenuButton* sender, int group, QString& groupName, int& itemNumber, int& imageIndex)>;
using TGetItemEvent = std::function<void(
    TMenuButton* sender, int group, int item, QString& itemName, bool& enabled, int& shortCut, int& imageIndex)>;
using TDrawItemEvent
    = std::function<void(TMenuButton* sender, int group, int item, QPainter& painter, const QRect& rect)>;

// Pixels of this colour are transparent in a glyph.
inline constexpr QRgb MenuButtonTransparentColor = 0xFFFF00FF;

class TMenuButton : public QToolButton
{
    Q_OBJECT
public:
    explicit TMenuButton(QWidget* parent = nullptr);
    ~TMenuButton() override;

    int GroupNumber() const { return m_groupNumber; }
    void SetGroupNumber(int number); // negative values become 0
    int Group() const { return m_group; }
    void SetGroup(int group) { SetGroupItem(group, m_item); }
    int Item() const { return m_item; }
    void SetItem(int item) { SetGroupItem(m_group, item); }
    // Validates and stores the choice (see the class comment of the rules in the source).
    void SetGroupItem(int group, int item);

    bool Flat() const { return autoRaise(); }
    void SetFlat(bool flat) { setAutoRaise(flat); }
    // Buttons of one parent with the same non-zero index are exclusive.
    int GroupIndex() const { return m_groupIndex; }
    void SetGroupIndex(int index) { m_groupIndex = index; }
    bool AllowAllUp() const { return m_allowAllUp; }
    void SetAllowAllUp(bool allow) { m_allowAllUp = allow; }
    bool Down() const { return m_down; }

    TCustomImageList* Images() const { return m_images; }
    void SetImages(TCustomImageList* images);
    int DropDownTimeout() const { return m_dropDownTimeout; }
    void SetDropDownTimeout(int milliseconds); // negative values become 0
    bool OwnerDraw() const { return m_ownerDraw; }
    void SetOwnerDraw(bool ownerDraw);
    int OwnerDrawWidth() const { return m_ownerDrawWidth; }
    void SetOwnerDrawWidth(quint8 width) { m_ownerDrawWidth = width; }
    int OwnerDrawHeight() const { return m_ownerDrawHeight; }
    void SetOwnerDrawHeight(quint8 height) { m_ownerDrawHeight = height; }
    QMenu* DropdownMenu() const { return m_dropdownMenu; }
    void SetDropdownMenu(QMenu* menu) { m_dropdownMenu = menu; }

    TGetGroupEvent OnGetGroup;
    TGetItemEvent OnGetItem;
    TDrawItemEvent OnDrawItem;
    std::function<void(TMenuButton*)> OnPushDown;

    // When enabled: OnPushDown, then down (releasing the others of its group).
    void PushDown();
    // When down: up and repaint.
    void Release();
    // Opens the menu below the button (or only pushes when there is nothing to choose).
    void DropDown();
    // Rebuilds the glyph.
    void UpdateGlyph();
    // The glyph as it is drawn at (2, 2): width - 4 by height - 4, transparent colour where nothing is drawn.
    QImage BuildGlyph();

    // The menu that DropDown filled last (the generated one); null before.
    QMenu* GeneratedMenu() const { return m_menu; }
    // Fills the generated menu as DropDown does; false when DropDown would only push.
    bool FillMenu();
    // The click of a generated menu item with that tag (group in bits 8 to 15, item in bits 0 to 7).
    void ItemClick(int tag);
    // Tells whether a menu was shown by the last DropDown (tests run without a visible menu).
    static void SetMenuExecHook(std::function<void(QMenu*, const QPoint&)> hook);

    QSize sizeHint() const override { return {23, 22}; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void getItem(int group, int item, QString& name, bool& enabled, int& shortCut, int& image);
    QIcon ownerDrawnIcon(int group, int item, bool enabled);
    void setDown(bool down);
    void groupPressed(TMenuButton* sender);

    int m_groupNumber = 0;
    int m_group = 0;
    int m_item = 0;
    int m_groupIndex = 0;
    bool m_allowAllUp = true;
    bool m_down = false;
    bool m_hot = false;
    bool m_leftHeld = false;
    QPointer<TCustomImageList> m_images;
    int m_dropDownTimeout = 300;
    bool m_ownerDraw = false;
    int m_ownerDrawWidth = 32;
    int m_ownerDrawHeight = 32;
    QPointer<QMenu> m_dropdownMenu;
    QTimer* m_timer = nullptr;
    QMenu* m_menu = nullptr;
    QImage m_glyph;
};
