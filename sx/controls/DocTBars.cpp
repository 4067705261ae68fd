/*
 * Keeps the toolbars of a form in step with a list of descriptions that can be edited, stored and
 * reloaded. UpdateFromWindow reads the bars' state into a TDocToolbars set, ApplyToWindow carries
 * the set back onto the form and builds the buttons of user toolbars from their items, and the
 * stream methods turn the set into a versioned binary layout, kept in the registry or as a default
 * per form class. A loaded layout shows only once ApplyToWindow has run. User toolbars are matched
 * to their widgets by Id and Tag, fixed ones by object name, and a button finds its item by a
 * one-based tag. The popup menu drives a set from the screen, and the catalogue functions at the
 * end sort the available commands into categories for a chooser.
 */
#include "sx/controls/DocTBars.h"

#include "sx/controls/ImgLists.h"
#include "sx/controls/Plugins.h"
#include "sx/controls/TBarItem.h"
#include "sx/controls/TbarOpts.h"

#include "platform/registry/Registry.h"
#include "sx/base/SStreams.h"
#include "sx/base/Storages.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QCursor>
#include <QKeySequence>
#include <QLayout>
#include <QListWidget>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <map>

namespace {

// A mode button's click: a mode that fails to come (or the current one that
// refuses to go) is told to the user; the click ends in the event loop.
void activateFromButton(
    QWidget* button, TContainerModeHost* container, TContainerModeHandler* handler, int group, int item)
{
    // Qt does not expect exceptions to leave a slot, so both kinds end here in a message box.
    // Exception carries its text as a QString; the text of a plain std::exception is taken to be
    // in the local 8-bit encoding.
    try {
        container->ActivateModeHandler(handler, group, item);
    } catch (const Exception& error) {
        QMessageBox::warning(button->window(), QApplication::applicationDisplayName(), error.message());
    } catch (const std::exception& error) {
        QMessageBox::warning(
            button->window(), QApplication::applicationDisplayName(), QString::fromLocal8Bit(error.what()));
    }
}

const QString& valueName()
{
    static const QString name = QStringLiteral("Toolbar_Configuration");
    return name;
}

QString readErrorText()
{
    return QStringLiteral("Ошибка чтения из потока");
}

// Bytes the stream can still deliver; -1 when it cannot tell.
std::int64_t remainingBytes(const QIODevice& stream)
{
    // A sequential device has no size, so the difference would mean nothing there; readCount then
    // checks the sign alone.
    return stream.isSequential() ? -1 : stream.size() - stream.pos();
}

// A count read from a layout: never negative, and never more records than
// the rest of the stream could hold at minRecord bytes each.
std::int32_t readCount(QIODevice& stream, std::int64_t minRecord)
{
    const std::int32_t count = ReadInteger(stream);
    const std::int64_t remaining = remainingBytes(stream);
    // The product is taken in 64 bits so that a huge count cannot wrap round and pass. With 40
    // bytes left and minRecord 8, a count of 5 passes (40 > 40 is false) and 6 is refused (48 >
    // 40).
    if (count < 0 || (remaining >= 0 && std::int64_t(count) * minRecord > remaining)) {
        throw EReadError(readErrorText());
    }
    return count;
}

void readPosition(QIODevice& stream, TDocToolbar& toolbar)
{
    // Two 32-bit little-endian numbers, Left and then Top, 8 bytes in all. writePosition must keep
    // the same order and byte order, or stored layouts stop being readable.
    std::int32_t position[2];
    ReadStreamBuffer(stream, position, sizeof position);
    toolbar.Left = qFromLittleEndian(position[0]);
    toolbar.Top = qFromLittleEndian(position[1]);
}

void writePosition(QIODevice& stream, const TDocToolbar& toolbar)
{
    const std::int32_t position[2] = {qToLittleEndian(toolbar.Left), qToLittleEndian(toolbar.Top)};
    WriteStreamBuffer(stream, position, sizeof position);
}

// Answers null for a dock that has no parent widget, since window() would then be the dock itself.
// ApplyToWindow and UpdateFromWindow take null as "no form" and do nothing.
QWidget* ownerForm(QWidget* dock)
{
    return dock && dock->parentWidget() ? dock->window() : nullptr;
}

// Layout bytes by the class name of the form. The map is made on first use, so a registration from
// another unit's static initialisation finds it ready.
std::map<QString, QByteArray>& defaultLayouts()
{
    static std::map<QString, QByteArray> layouts;
    return layouts;
}

// A QPointer, so the slot turns null by itself when the menu is deleted, and ToolbarPopupMenu
// makes a new one on the next call.
QPointer<QMenu>& popupMenu()
{
    static QPointer<QMenu> menu;
    return menu;
}

// Marks the tool windows that makeFloating creates. This mark on the parent is the sole test of
// whether a bar floats, so a window made elsewhere without it counts as a dock.
const char* const FloatingWindowProperty = "tvToolbarFloatingWindow";

QWidget* floatingWindowOf(QToolBar* bar)
{
    QWidget* parent = bar->parentWidget();
    return parent && parent->property(FloatingWindowProperty).toBool() ? parent : nullptr;
}

// Expects a docked bar: bar->window() is then the form, which becomes the parent of the new tool
// window. That parentage is what lets form->findChildren still reach floating bars.
void makeFloating(QToolBar* bar, const QRect& rect)
{
    QWidget* form = bar->window();
    auto* window = new QWidget(form, Qt::Tool);
    window->setProperty(FloatingWindowProperty, true);
    window->setWindowTitle(bar->windowTitle());
    // Read before setParent, which hides the widget as part of changing its parent. The old state
    // is then given to both the bar and its new window.
    const bool hidden = bar->isHidden();
    bar->setParent(window);
    bar->move(0, 0);
    window->setGeometry(rect);
    bar->setVisible(!hidden);
    window->setVisible(!hidden);
}

// The counterpart of makeFloating. The bar must move to the dock before the window is deleted,
// because deleting a widget deletes its children and the bar would go with it.
void makeDocked(QToolBar* bar, QWidget* dock)
{
    QWidget* window = floatingWindowOf(bar);
    const bool hidden = bar->isHidden();
    bar->setParent(dock);
    bar->setVisible(!hidden);
    delete window;
}

} // namespace

// ---------------------------------------------------------------------------

TCustomAction::TCustomAction(const QString& name, const QString& caption, QObject* owner)
    : QAction(caption, owner)
{
    setObjectName(name);
}

TActionList::TActionList(QObject* owner)
    : QObject(owner)
{
}

// Actions deleted elsewhere leave a null pointer in the list; those are passed over, so the result
// holds live actions in the order they were added.
QList<QAction*> TActionList::Actions() const
{
    QList<QAction*> actions;
    for (const QPointer<QAction>& action : m_actions) {
        if (action) {
            actions.append(action);
        }
    }
    return actions;
}

void TActionList::Add(QAction* action)
{
    m_actions.append(action);
}

void TActionList::Remove(QAction* action)
{
    // Removes every entry that holds the action, so one added twice is gone after one call.
    m_actions.removeIf([action](const QPointer<QAction>& held) { return held == action; });
}

// ---------------------------------------------------------------------------

TDocToolbar::TDocToolbar(TDocToolbars* owner)
    : m_owner(owner)
{
    // Construction enters the description in the owner's list, but the destructor does not take it
    // out again. Whoever deletes one must unlink it first, as Delete and ClearToolbars do.
    if (owner) {
        owner->m_toolbars.append(this);
    }
}

TDocToolbar::~TDocToolbar()
{
    if (TwinDetach) {
        TwinDetach();
    }
}

// Unlinks the description from its set and then destroys it; the object must come from new, and
// the caller's pointer is dead afterwards.
void TDocToolbar::Delete()
{
    if (m_owner) {
        m_owner->m_toolbars.removeAll(this);
    }
    delete this;
}

TFixedToolbar::TFixedToolbar(TDocToolbars* owner)
    : TDocToolbar(owner)
{
}

QToolBar* TFixedToolbar::FindControl(const QString& name) const
{
    // An empty argument means the description's own Name. If that is empty too, the search matches
    // a bar without an object name, and user toolbars are such bars.
    const QString wanted = name.isEmpty() ? Name : name;
    QWidget* dock = Owner() ? Owner()->Dock() : nullptr;
    if (!dock) {
        return nullptr;
    }
    // Looks at the direct children of the dock only. A floating bar has its tool window as parent
    // and is not found, so GetCaption then answers the stored Caption.
    for (QObject* child : dock->children()) {
        auto* bar = qobject_cast<QToolBar*>(child);
        if (bar && bar->objectName() == wanted) {
            return bar;
        }
    }
    return nullptr;
}

QString TFixedToolbar::GetCaption() const
{
    if (QToolBar* bar = FindControl()) {
        return bar->windowTitle();
    }
    return Caption;
}

void TFixedToolbar::SetCaption(const QString& caption)
{
    // A docked bar is retitled at once; the stored Caption is set in either case and serves while
    // no bar can be found.
    if (QToolBar* bar = FindControl()) {
        bar->setWindowTitle(caption);
    }
    Caption = caption;
}

TUserItem::~TUserItem()
{
    if (TwinDetach) {
        TwinDetach();
    }
}

// The base is given no owner, so the bar stays out of the list while its Id is chosen. Were it
// listed already, its own provisional Id 1 would count as taken and the first bar would get 2.
TUserToolbar::TUserToolbar(TDocToolbars* owner)
    : TDocToolbar(nullptr)
{
    Id = 1;
    if (owner) {
        QList<std::int32_t> taken;
        for (int i = 0; i < owner->Count(); ++i) {
            if (auto* other = dynamic_cast<TUserToolbar*>(owner->Toolbars(i))) {
                taken.append(other->Id);
            }
        }
        const std::int32_t largest = taken.isEmpty() ? 0 : *std::max_element(taken.cbegin(), taken.cend());
        if (largest < std::numeric_limits<std::int32_t>::max()) {
            // One above the largest Id, and at least 1: Ids 1 and 4 give 5, while a lone -3 gives
            // max(-2, 1) = 1. The check before it keeps the addition from overflowing.
            Id = std::max(largest + 1, 1);
        } else {
            // A layout read from the registry may hold any number; past the
            // largest there is none left, so the first one free is taken.
            while (taken.contains(Id)) {
                ++Id;
            }
        }
        m_owner = owner;
        owner->m_toolbars.append(this);
    }
}

TUserToolbar::~TUserToolbar()
{
    qDeleteAll(m_items);
}

// Makes an item from the given values or, for kinds 0 and 1, fills what was left out from the
// action named by command. The toolbar owns the item; the returned reference is good until the
// item or the toolbar is deleted.
TUserItem& TUserToolbar::AddItem(
    int index, int kind, const QString& command, const QString& caption, const QString& hint, int imageIndex)
{
    auto item = std::make_unique<TUserItem>();
    item->Kind = std::uint8_t(kind);
    item->Command = command;
    // Kinds above 1 have no action to look up and take the values as they come. So does an action
    // item for which caption, hint and image are all given; -1 stands for "no image given".
    if (kind > 1 || (!caption.isEmpty() && !hint.isEmpty() && imageIndex != -1)) {
        item->Caption = StripAmpersands(caption);
        item->Hint = hint;
        item->ImageIndex = imageIndex;
    } else {
        TActionList* list
            = kind == 1 ? ToolbarSettings().CommonActionList.data() : (Owner() ? Owner()->ActionList() : nullptr);
        TCustomAction* found = nullptr;
        if (list) {
            // Names are compared without regard to case and the first match ends the search. A
            // match that is not a TCustomAction counts as not found, and the item then keeps just
            // its kind and command.
            for (QAction* action : list->Actions()) {
                if (action->objectName().compare(command, Qt::CaseInsensitive) == 0) {
                    found = qobject_cast<TCustomAction*>(action);
                    break;
                }
            }
        }
        if (found) {
            // Each value is decided on its own: a given caption stays while an empty hint or an
            // image of -1 is still taken from the action.
            item->Caption = caption.isEmpty() ? found->text() : caption;
            item->Hint = hint.isEmpty() ? found->toolTip() : hint;
            item->ImageIndex = imageIndex == -1 ? found->ImageIndex() : imageIndex;
        }
    }
    TUserItem* added = item.release();
    // An index inside the list inserts before that item; a negative one or one past the end
    // appends.
    if (index >= 0 && index < ItemCount()) {
        m_items.insert(index, added);
    } else {
        m_items.append(added);
    }
    return *added;
}

void TUserToolbar::MoveItem(int curIndex, int newIndex)
{
    // This check has to come before the clamp. With an empty list the upper bound would be -1,
    // below the lower bound 0, which std::clamp does not allow.
    if (curIndex < 0 || curIndex >= ItemCount()) {
        return;
    }
    // A target past the end means the last place: with three items, moving 0 to 9 moves it to 2.
    newIndex = std::clamp(newIndex, 0, ItemCount() - 1);
    m_items.move(curIndex, newIndex);
}

void TUserToolbar::DeleteItem(int index)
{
    if (index >= 0 && index < ItemCount()) {
        delete m_items.takeAt(index);
    }
}

// Hands the item and all sources of commands to the editor and answers its result. The bar on the
// screen is not touched; the menu calls ApplyToWindow when the answer is true.
bool TUserToolbar::EditItem(int index)
{
    TDocToolbars* set = Owner();
    return EditUserItem(Items(index), set ? set->ActionList() : nullptr, set ? set->Container.data() : nullptr,
        ToolbarSettings().CommonMacroProject, set ? set->MacroProject : nullptr,
        ToolbarSettings().ToolbarImageList.data());
}

// Takes the one-based tag of a button, so tag 1 is item 0. Only the two macro kinds find a
// project; any other kind, or a project that is not set, ends in the exception.
void TUserToolbar::ExecuteItem(int tag)
{
    const TUserItem& item = Items(tag - 1);
    TMacroProject* project = nullptr;
    if (item.Kind == uiWindowMacro) {
        project = Owner() ? Owner()->MacroProject : nullptr;
    } else if (item.Kind == uiCommonMacro) {
        project = ToolbarSettings().CommonMacroProject;
    }
    if (!project) {
        throw EDocToolbarError(QStringLiteral("Неверное действие"));
    }
    RunMacro(project, item.Command);
}

// ---------------------------------------------------------------------------

TDockableToolbar::TDockableToolbar(QWidget* parent)
    : QToolBar(parent)
{
}

bool TDockableToolbar::IsFloating() const
{
    // The helper takes a non-const bar but only looks at its parent, so the cast changes nothing.
    return floatingWindowOf(const_cast<TDockableToolbar*>(this)) != nullptr;
}

TAcceptToolbar::TAcceptToolbar(QWidget* parent)
    : TDockableToolbar(parent)
{
}

void TAcceptToolbar::Invalidate()
{
    update();
    // A repaint alone would show the old state of the mode menu buttons, so each one first fetches
    // its mode's state again and then renews its glyph.
    for (TModeMenuButton* button : findChildren<TModeMenuButton*>(Qt::FindDirectChildrenOnly)) {
        button->InitiateAction();
        button->UpdateGlyph();
    }
}

TUserToolButton::TUserToolButton(QWidget* parent)
    : QToolButton(parent)
{
    setAutoRaise(true);
}

void TUserToolButton::SetImageIndex(int index, TCustomImageList* images)
{
    // The index is kept even when there are no images or it is negative; in those cases the button
    // just gets an empty icon.
    m_imageIndex = index;
    setIcon(images && index >= 0 ? images->icon(index) : QIcon());
}

void TUserToolButton::paintEvent(QPaintEvent* event)
{
    if (!m_separator) {
        QToolButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // Draws an etched line from a dark and a light column. At the separator width of 11 that
    // buildButtons sets, x is 5, so columns 4 and 5 are painted, with three pixels left free above
    // and below.
    const int x = width() / 2;
    painter.setPen(palette().dark().color());
    painter.drawLine(x - 1, 3, x - 1, height() - 4);
    painter.setPen(palette().light().color());
    painter.drawLine(x, 3, x, height() - 4);
}

// ---------------------------------------------------------------------------

TDocToolbars::TDocToolbars(QObject* owner)
    : QObject(owner)
{
}

TDocToolbars::~TDocToolbars()
{
    if (TwinDetach) {
        TwinDetach();
    }
    // Saving has to come before clearing: it writes the descriptions in the list, and an emptied
    // list would be stored as a layout without toolbars.
    SaveToRegistry();
    ClearToolbars(true);
}

// Answers the first user toolbar with that Id, or null. Loaded layouts keep their Ids as stored,
// so with a duplicate the later one is not reachable this way.
TUserToolbar* TDocToolbars::FindUserToolbar(int id) const
{
    for (TDocToolbar* toolbar : m_toolbars) {
        if (auto* user = dynamic_cast<TUserToolbar*>(toolbar); user && user->Id == id) {
            return user;
        }
    }
    return nullptr;
}

// With all off, user toolbars stay: their items exist only in the descriptions and could not be
// read back from the window, as the state of fixed bars can.
void TDocToolbars::ClearToolbars(bool all)
{
    // Runs from the end so that removing an entry does not shift those still to be visited.
    for (qsizetype i = m_toolbars.size() - 1; i >= 0; --i) {
        TDocToolbar* toolbar = m_toolbars.at(i);
        if (all || !toolbar->IsUserToolbar()) {
            m_toolbars.removeAt(i);
            delete toolbar;
        }
    }
}

// Brings an existing bar to its description. Docking or floating comes first, because it decides
// whether Left and Top then move the tool window or the bar itself.
void TDocToolbars::placeBar(QToolBar* bar, const TDocToolbar& description)
{
    const bool floating = floatingWindowOf(bar) != nullptr;
    if (floating != description.Floating) {
        if (description.Floating) {
            makeFloating(bar, QRect(description.Left, description.Top, bar->width(), bar->height()));
        } else {
            makeDocked(bar, m_dock);
        }
    }
    if (QWidget* window = floatingWindowOf(bar)) {
        window->move(description.Left, description.Top);
    } else {
        bar->move(description.Left, description.Top);
    }
    SetToolbarVisible(bar, description.Visible);
}

// Fills an empty bar from the items of its description; ApplyToWindow removes the old buttons
// first. An item that cannot be set up costs only its own button.
void TDocToolbars::buildButtons(TAcceptToolbar* bar, TUserToolbar& toolbar)
{
    const TToolbarSettings& settings = ToolbarSettings();
    QWidget* form = ownerForm(m_dock);
    const auto style = toolbar.CaptionMode == 0 ? Qt::ToolButtonIconOnly
        : toolbar.CaptionMode == 1              ? Qt::ToolButtonTextUnderIcon
                                                : Qt::ToolButtonTextBesideIcon;
    bar->setToolButtonStyle(style);
    // The loop runs from the last item to the first and inserts each button before the one made
    // previously; the first insertion, before null, appends. When B of A, B, C fails, C is
    // appended and A goes before C, so the order holds.
    QAction* before = nullptr;
    const auto insert = [&](QWidget* button) { before = bar->insertWidget(before, button); };
    for (int index = toolbar.ItemCount() - 1; index >= 0; --index) {
        const TUserItem& item = toolbar.Items(index);
        // The button the catch must delete if its set-up throws. It is cleared once the button is
        // on the bar, which owns it from then on.
        QWidget* made = nullptr;
        try {
            if (item.Kind == uiViewMode) {
                TContainerModeHandler* handler
                    = Container ? Container->FindModeHandler(item.Command) : nullptr;
                // The branch below uses the handler without a check, so ModeHasSubModes has to
                // answer false for a null one; the other branch copes with a missing handler.
                if (ModeHasSubModes(handler)) {
                    auto* button = new TModeMenuButton(bar);
                    made = button;
                    // Tags count from 1 by the item's place in the description, not by the buttons
                    // built, so they stay right when another item has been dropped.
                    button->Tag = index + 1;
                    button->SetGroupIndex(index + 1);
                    button->RefreshPending = true;
                    button->Container = Container;
                    // The button keeps the mode's name, not the handler. The callbacks look the
                    // handler up on each call, so they hold no pointer that could outlive a
                    // handler.
                    button->ModeName = handler->GetModeIdent();
                    button->SetImages(m_actionList ? m_actionList->Images() : settings.ToolbarImageList.data());
                    button->SetFlat(true);
                    button->SetOwnerDrawWidth(18);
                    button->SetOwnerDrawHeight(18);
                    button->setToolTip(FormatHint(GetModeHint(handler), GetModeShortCut(handler)));
                    button->OnGetGroup
                        = [this](TMenuButton* sender, int group, QString& name, int& number, int& image) {
                              auto* self = static_cast<TModeMenuButton*>(sender);
                              if (TContainerModeHandler* h = self->GetModeHandler(); h && Container) {
                                  h->GetGroup(group, name, number, image);
                              }
                          };
                    button->OnGetItem = [this](TMenuButton* sender, int group, int item, QString& name, bool& enabled,
                                            int& shortCut, int& image) {
                        auto* self = static_cast<TModeMenuButton*>(sender);
                        TContainerModeHandler* h = self->GetModeHandler();
                        if (!h) {
                            return;
                        }
                        if (Container) {
                            // The argument order differs from the callback's: GetItem takes the
                            // image before enabled and shortCut. The image is remembered so that
                            // the item can still be drawn, disabled, when the set has no
                            // container.
                            h->GetItem(group, item, name, image, enabled, shortCut);
                            self->RememberedImage = image;
                        } else {
                            enabled = false;
                            image = self->RememberedImage;
                        }
                    };
                    // Pressing the button activates the mode with the group and item chosen in it.
                    // InitiateAction sets this callback aside while it presses the button itself.
                    button->OnPushDown = [this](TMenuButton* sender) {
                        auto* self = static_cast<TModeMenuButton*>(sender);
                        if (TContainerModeHandler* h = self->GetModeHandler()) {
                            activateFromButton(self, Container, h, self->Group(), self->Item());
                        }
                    };
                    button->OnDrawItem
                        = [this](TMenuButton* sender, int group, int item, QPainter& painter, const QRect& rect) {
                              auto* self = static_cast<TModeMenuButton*>(sender);
                              if (TContainerModeHandler* h = self->GetModeHandler(); h && Container) {
                                  h->DrawItem(group, item, painter, rect);
                              }
                          };
                    insert(button);
                    // Comes last because it needs the container, the mode name and the callbacks
                    // in place; it brings the button to the current state of its mode.
                    button->InitiateAction();
                } else {
                    auto* button = new TModeToolButton(bar);
                    made = button;
                    button->SetTag(index + 1);
                    if (handler) {
                        button->Container = Container;
                        button->ModeName = handler->GetModeIdent();
                        button->setText(GetModeCaption(handler));
                        button->setToolTip(FormatHint(GetModeHint(handler), GetModeShortCut(handler)));
                        button->setCheckable(true);
                        button->SetImageIndex(GetModeImageIndex(handler), settings.ToolbarImageList);
                        button->setEnabled(GetModeEnabled(handler));
                        // A checkable button flips its own check mark on each click.
                        // InitiateAction afterwards sets it by the container's current mode, so
                        // the mark is right even when the activation failed. Group and item are -1
                        // because this mode has no submodes.
                        connect(button, &QToolButton::clicked, this, [this, button] {
                            if (TContainerModeHandler* h = button->GetModeHandler(); h && Container) {
                                activateFromButton(button, Container, h, -1, -1);
                            }
                            button->InitiateAction();
                        });
                    } else {
                        // A mode the container does not know keeps its place on the bar as a
                        // disabled button instead of vanishing.
                        button->setEnabled(false);
                        button->SetImageIndex(1051, settings.ToolbarImageList);
                    }
                    button->setToolButtonStyle(style);
                    insert(button);
                }
                made = nullptr;
                continue;
            }
            auto* button = new TUserToolButton(bar);
            made = button;
            button->SetTag(index + 1);
            button->setToolButtonStyle(style);
            button->setCheckable(item.Sticky);
            button->setProperty("grouped", item.Grouped);
            switch (item.Kind) {
            case uiWindowAction:
            case uiCommonAction: {
                QAction* action = nullptr;
                if (item.Kind == uiWindowAction) {
                    // Commands of the window are found by object name anywhere below the form. An
                    // object of that name that is not an action drops the button; no object at all
                    // still gives a button with the item's caption, hint and image, but without a
                    // command.
                    if (QObject* component = form ? form->findChild<QObject*>(item.Command) : nullptr) {
                        action = qobject_cast<QAction*>(component);
                        if (!action) {
                            throw EDocToolbarError(QStringLiteral("Неверное действие"));
                        }
                    }
                } else if (settings.CommonActionList && settings.CommonActionList->parent()) {
                    // Common commands are sought below the parent of the common action list, so a
                    // list without a parent yields no action.
                    if (QObject* component = settings.CommonActionList->parent()->findChild<QObject*>(item.Command)) {
                        action = qobject_cast<QAction*>(component);
                        if (!action) {
                            throw EDocToolbarError(QStringLiteral("Неверное действие"));
                        }
                    }
                }
                if (action) {
                    // Must come before the item's own values: setDefaultAction copies text, icon
                    // and tool tip from the action, and would overwrite them if it ran later.
                    button->setDefaultAction(action);
                    if (auto* custom = qobject_cast<TCustomAction*>(action)) {
                        button->SetImageIndex(custom->ImageIndex(), settings.ToolbarImageList);
                    }
                }
                // -1 leaves the image of the action in place; any other index overrides it.
                if (item.ImageIndex != -1) {
                    button->SetImageIndex(item.ImageIndex, settings.ToolbarImageList);
                }
                if (!item.Caption.isEmpty()) {
                    button->setText(item.Caption);
                }
                if (!item.Hint.isEmpty()) {
                    button->setToolTip(item.Hint);
                }
                break;
            }
            case uiSeparator:
                button->SetSeparator(true);
                // Integer division: the separator is 11 pixels wide.
                button->setFixedWidth(23 / 2);
                break;
            case uiWindowMacro:
            case uiCommonMacro: {
                const int tag = index + 1;
                connect(button, &QToolButton::clicked, this, [&toolbar, tag] { toolbar.ExecuteItem(tag); });
                button->SetImageIndex(item.ImageIndex, settings.ToolbarImageList);
                button->setText(item.Caption);
                button->setToolTip(item.Hint);
                break;
            }
            default:
                throw EDocToolbarError(QStringLiteral("Неверное действие"));
            }
            insert(button);
            made = nullptr;
        } catch (const std::exception&) {
            // A button that cannot be set up is dropped; the others are still built.
            delete made;
        }
    }
    // A description without items gets one disabled, empty button. The test is on the items, so a
    // bar whose items all failed to build stays without buttons.
    if (toolbar.ItemCount() == 0) {
        auto* button = new TUserToolButton(bar);
        button->setEnabled(false);
        bar->addWidget(button);
    }
}

// Carries the set onto the form in three steps: user bars without a description are deleted, fixed
// bars are placed, and user bars are created or emptied and then filled again. Without a form
// nothing happens.
void TDocToolbars::ApplyToWindow()
{
    QWidget* form = ownerForm(m_dock);
    if (!form) {
        return;
    }
    // Painting is held back only when there is something on the screen to flicker; the guard below
    // turns it on again on every way out, exceptions included.
    const bool lock = m_dock->isVisible() && form->isVisible();
    if (lock) {
        form->setUpdatesEnabled(false);
    }
    // A QPointer, because the active window may be a floating toolbar window that is deleted
    // further down.
    QPointer<QWidget> active = QApplication::activeWindow();
    struct Restore
    {
        QWidget* form;
        bool lock;
        ~Restore()
        {
            if (lock) {
                form->setUpdatesEnabled(true);
            }
        }
    } restore {form, lock};

    m_dock->resize(m_dock->width(), DockHeight);
    const QList<TAcceptToolbar*> accepted = form->findChildren<TAcceptToolbar*>();
    for (qsizetype i = accepted.size() - 1; i >= 0; --i) {
        TAcceptToolbar* bar = accepted.at(i);
        // An empty object name marks a user bar, and its Tag is the Id of its description. Bars
        // with a name belong to the form and are never deleted here.
        if (bar->objectName().isEmpty() && !FindUserToolbar(bar->Tag())) {
            // Asked before the bar is deleted, since the answer comes from the bar's parent. For a
            // docked bar it is null, and deleting null does nothing.
            QWidget* window = floatingWindowOf(bar);
            delete bar;
            delete window;
        }
    }
    bool changed = false;
    for (TDocToolbar* description : m_toolbars) {
        if (auto* fixed = dynamic_cast<TFixedToolbar*>(description)) {
            QToolBar* bar = nullptr;
            for (QToolBar* candidate : form->findChildren<QToolBar*>()) {
                if (candidate->objectName() == fixed->Name) {
                    bar = candidate;
                    break;
                }
            }
            // The form has no bar of this name, so the description is passed over; the next
            // UpdateFromWindow drops it, as it makes fixed descriptions from the bars it finds.
            if (!bar) {
                continue;
            }
            // This bar also carries the width of its first control. Qt's own extension button is a
            // direct child too and must not be taken for that control; UpdateFromWindow skips it
            // in the same way.
            if (fixed->Name == QLatin1String("ContainerDrawItemsToolbar")) {
                const QList<QWidget*> children = bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
                for (QWidget* child : children) {
                    if (!qobject_cast<QLayout*>(child)
                        && child->objectName() != QLatin1String("qt_toolbar_ext_button")) {
                        child->setFixedWidth(fixed->FirstControlWidth);
                        break;
                    }
                }
            }
            const QWidget* window = floatingWindowOf(bar);
            const QPoint at = window ? window->pos() : bar->pos();
            // isHidden() == Visible is true exactly when the two disagree. The flag is never reset
            // in the loop: after the first bar that differs, every existing bar further down the
            // list is placed again, even if it already matches.
            changed = changed || bar->isHidden() == fixed->Visible || (window != nullptr) != fixed->Floating
                || at != QPoint(fixed->Left, fixed->Top);
            if (changed) {
                placeBar(bar, *fixed);
            }
            continue;
        }
        auto& user = static_cast<TUserToolbar&>(*description);
        TAcceptToolbar* bar = nullptr;
        for (TAcceptToolbar* candidate : form->findChildren<TAcceptToolbar*>()) {
            // The same match as in the clean-up above: no object name, and a Tag equal to the Id.
            if (candidate->objectName().isEmpty() && candidate->Tag() == user.Id) {
                bar = candidate;
                break;
            }
        }
        if (bar) {
            const QWidget* window = floatingWindowOf(bar);
            const QPoint at = window ? window->pos() : bar->pos();
            changed = changed || bar->isHidden() == user.Visible || (window != nullptr) != user.Floating
                || at != QPoint(user.Left, user.Top);
            if (changed) {
                placeBar(bar, user);
            }
            // These are the wrapper actions insertWidget made for the buttons, not the commands
            // behind them, so deleting them leaves the form's own actions alone. The list is a
            // copy and can be walked while the bar changes.
            const QList<QAction*> actions = bar->actions();
            for (qsizetype i = actions.size() - 1; i >= 0; --i) {
                QAction* action = actions.at(i);
                bar->removeAction(action);
                delete action;
            }
            // Takes away any tool buttons still left on the bar. The extension button is part of
            // QToolBar itself and has to stay.
            for (QToolButton* button : bar->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
                if (button->objectName() != QLatin1String("qt_toolbar_ext_button")) {
                    delete button;
                }
            }
        } else {
            // The new bar is given no object name on purpose of the matching: an unnamed
            // TAcceptToolbar with the Id as Tag is what later calls recognise as this
            // description's bar.
            bar = new TAcceptToolbar(m_dock);
            bar->SetTag(user.Id);
            bar->setMovable(true);
            bar->setFloatable(true);
            // Buttons leave their context menu to the bar, which shows the shared toolbar menu.
            bar->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(bar, &QWidget::customContextMenuRequested, bar,
                [bar](const QPoint& at) { ToolbarPopupMenu()->popup(bar->mapToGlobal(at)); });
            bar->SetChosenVisible(user.Visible);
            bar->setWindowTitle(user.Caption);
            bar->move(user.Left, user.Top);
            bar->setIconSize(ToolbarSettings().ToolbarImageList
                    ? QSize(ToolbarSettings().ToolbarImageList->Width(), ToolbarSettings().ToolbarImageList->Height())
                    : QSize(16, 16));
            if (user.Floating) {
                // The bar is still docked here, as makeFloating requires.
                makeFloating(bar, QRect(user.Left, user.Top, bar->width(), bar->height()));
            }
            // A new child widget counts as hidden, so makeFloating has left the tool window hidden
            // too; both get the described visibility here.
            bar->setVisible(user.Visible);
            if (QWidget* window = floatingWindowOf(bar)) {
                window->setVisible(user.Visible);
            }
            changed = true;
        }
        // The enabled state stands for the plug-in being loaded. BuildToolbarMenu leaves disabled
        // bars out of its list, and SetAllVisible does not show them.
        bar->setEnabled(PluginManager().IsPluginLoaded(user.PluginName));
        bar->setWindowTitle(user.Caption);
        buildButtons(bar, user);
        // Only now are the buttons there that decide the size.
        bar->adjustSize();
    }
    // Showing or deleting tool windows can move the activation; it is given back if the formerly
    // active window still exists.
    if (active && QApplication::activeWindow() != active) {
        active->activateWindow();
    }
}

// Takes over the state of the bars on the form. Fixed descriptions are made anew, user ones are
// updated in place because their items are not on the screen in full. The list therefore ends up
// with the user bars first and the fixed ones behind them, and pointers to old fixed descriptions
// are dead afterwards.
void TDocToolbars::UpdateFromWindow()
{
    QWidget* form = ownerForm(m_dock);
    if (!form) {
        return;
    }
    ClearToolbars(false);
    DockHeight = m_dock->height();
    for (TDockableToolbar* bar : form->findChildren<TDockableToolbar*>()) {
        QWidget* window = floatingWindowOf(bar);
        // A floating bar sits at 0, 0 in its tool window, so the window's position is the one
        // worth keeping.
        const QPoint at = window ? window->pos() : bar->pos();
        if (!bar->objectName().isEmpty()) {
            auto* fixed = new TFixedToolbar(this);
            // Name has to be set before SetCaption, which looks for the bar by it. With an empty
            // Name it would find an unnamed user bar on the dock and retitle that one.
            fixed->Name = bar->objectName();
            if (window) {
                fixed->SetCaption(window->windowTitle());
            }
            fixed->Visible = !bar->isHidden();
            fixed->Floating = window != nullptr;
            fixed->Left = at.x();
            fixed->Top = at.y();
            if (fixed->Name == QLatin1String("ContainerDrawItemsToolbar")) {
                for (QWidget* child : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                    if (child->objectName() != QLatin1String("qt_toolbar_ext_button")) {
                        fixed->FirstControlWidth = child->width();
                        break;
                    }
                }
            }
        } else if (qobject_cast<TAcceptToolbar*>(bar)) {
            // A user bar without a description is ignored here; ApplyToWindow deletes it.
            if (TUserToolbar* user = FindUserToolbar(bar->Tag())) {
                user->Visible = !bar->isHidden();
                user->Floating = window != nullptr;
                user->Left = at.x();
                user->Top = at.y();
            }
        }
    }
}

// Hiding affects the dock alone: isHidden tells a bar's own state, so the bars keep their Visible
// and return with the dock. Showing also turns on each enabled bar on the dock and hides the
// disabled ones; floating bars are left as they are.
void TDocToolbars::SetAllVisible(bool visible)
{
    if (!m_dock) {
        return;
    }
    m_dock->setVisible(visible);
    if (visible) {
        for (QObject* child : m_dock->children()) {
            if (auto* bar = qobject_cast<QToolBar*>(child)) {
                SetToolbarVisible(bar, bar->isEnabled());
            }
        }
    }
    UpdateFromWindow();
}

// With a form, the default registered for its class replaces the set and is applied at once; a
// class without one changes nothing. Without a form, the stored layout is loaded instead, and
// there is no window to apply it to.
void TDocToolbars::ResetToDefault()
{
    QWidget* form = ownerForm(m_dock);
    if (!form) {
        LoadFromRegistry();
        return;
    }
    const auto found = defaultLayouts().find(QString::fromLatin1(form->metaObject()->className()));
    if (found == defaultLayouts().end()) {
        return;
    }
    // QBuffer wants an array it may write to, so it works on a copy and the registered default
    // stays as it is.
    QByteArray bytes = found->second;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    LoadFromStream(buffer);
    ApplyToWindow();
}

// Writes the version, the number of records, the records and the dock height. LoadFromStream reads
// the fields in exactly this order for the current version, so any change here needs a new version
// number and a matching branch there.
void TDocToolbars::SaveToStream(QIODevice& stream, bool refresh, bool fixedOnly)
{
    if (refresh) {
        // Has to come before the counting, since it replaces the fixed descriptions and may change
        // their number.
        UpdateFromWindow();
    }
    WriteStreamVersion(stream, ToolbarLayoutVersion);
    std::int32_t count = 0;
    for (const TDocToolbar* toolbar : m_toolbars) {
        // Adds 1 for each description that the loop below will write. The two conditions must
        // agree, or the reader would take the dock height for a record or a record for the dock
        // height.
        count += !fixedOnly || !toolbar->IsUserToolbar();
    }
    WriteInteger(stream, count);
    for (const TDocToolbar* toolbar : m_toolbars) {
        if (auto* user = dynamic_cast<const TUserToolbar*>(toolbar)) {
            if (fixedOnly) {
                continue;
            }
            // The record's kind: 1 for a user toolbar, 0 for a fixed one. The reader takes any
            // value but 0 as a user toolbar.
            WriteInteger(stream, 1);
            WriteInteger(stream, user->Id);
            WriteAnsiString(stream, user->PluginName);
            WriteAnsiString(stream, user->GetCaption());
            WriteByte(stream, user->CaptionMode);
            WriteInteger(stream, user->ItemCount());
            for (int i = 0; i < user->ItemCount(); ++i) {
                const TUserItem& item = user->Items(i);
                WriteByte(stream, item.Kind);
                WriteAnsiString(stream, item.Command);
                WriteAnsiString(stream, item.Caption);
                WriteAnsiString(stream, item.Hint);
                WriteInteger(stream, item.ImageIndex);
                WriteBoolean(stream, item.Sticky);
                WriteBoolean(stream, item.Grouped);
            }
        } else {
            WriteInteger(stream, 0);
            WriteAnsiString(stream, static_cast<const TFixedToolbar*>(toolbar)->Name);
        }
        // The tail shared by both kinds; layouts have it since version 5.
        WriteBoolean(stream, toolbar->Visible);
        writePosition(stream, *toolbar);
        WriteInteger(stream, toolbar->FirstControlWidth);
        WriteBoolean(stream, toolbar->Floating);
    }
    WriteInteger(stream, DockHeight);
}

void TDocToolbars::LoadFromStream(QIODevice& stream)
{
    // Read into a set of its own: the live descriptions are replaced only by
    // a whole layout, so a newer or damaged one loses nothing.
    TDocToolbars read;
    const std::int32_t version = ReadStreamVersion(stream, ToolbarLayoutVersion, QStringLiteral("панель инструментов"));
    if (version < 0) {
        throw EReadError(readErrorText());
    }
    // At 8 bytes a record, a stream with 80 bytes left can announce 10 toolbars at most. A damaged
    // count is thus refused before anything is built from it.
    const std::int32_t count = readCount(stream, 8);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t kind = ReadInteger(stream);
        TDocToolbar* toolbar = nullptr;
        if (kind != 0) {
            // Entered in the temporary set at once, so if a later read throws, the destructor of
            // that set frees it. The Id chosen by the constructor is then replaced by the stored
            // one.
            auto* user = new TUserToolbar(&read);
            toolbar = user;
            user->Id = ReadInteger(stream);
            // Each field is read only from the versions that have it: caption from 6, caption mode
            // and item captions from 7, Sticky and Grouped from 9, plug-in name from 10. Older
            // layouts leave the defaults.
            if (version > 9) {
                user->PluginName = ReadAnsiString(stream);
            }
            if (version > 5) {
                user->SetCaption(ReadAnsiString(stream));
            }
            if (version > 6) {
                user->CaptionMode = ReadByte(stream);
            }
            const std::int32_t items = readCount(stream, 9);
            for (std::int32_t j = 0; j < items; ++j) {
                auto item = std::make_unique<TUserItem>();
                item->Kind = ReadByte(stream);
                // uiViewMode is the highest kind; a larger byte means a damaged stream, and the
                // whole layout is refused.
                if (item->Kind > uiViewMode) {
                    throw EReadError(readErrorText());
                }
                item->Command = ReadAnsiString(stream);
                if (version > 6) {
                    item->Caption = ReadAnsiString(stream);
                }
                item->Hint = ReadAnsiString(stream);
                // Up to version 7 an item had one more string here. It is read and dropped to keep
                // the following fields in step.
                if (version <= 7) {
                    ReadAnsiString(stream);
                }
                item->ImageIndex = ReadInteger(stream);
                if (version > 8) {
                    item->Sticky = ReadBoolean(stream);
                    item->Grouped = ReadBoolean(stream);
                }
                user->AppendItem(std::move(item));
            }
        } else {
            auto* fixed = new TFixedToolbar(&read);
            toolbar = fixed;
            fixed->Name = ReadAnsiString(stream);
            // Before version 5 the state was part of the fixed record alone. Versions 1 and 2 have
            // visibility and position, 3 adds the control width and 4 the floating flag; user
            // toolbars of those versions carry no state and keep the defaults.
            if (version <= 4) {
                fixed->Visible = ReadBoolean(stream);
                readPosition(stream, *fixed);
            }
            if (version == 3 || version == 4) {
                fixed->FirstControlWidth = ReadInteger(stream);
            }
            if (version == 4) {
                fixed->Floating = ReadBoolean(stream);
            }
        }
        if (version > 4) {
            toolbar->Visible = ReadBoolean(stream);
            readPosition(stream, *toolbar);
            toolbar->FirstControlWidth = ReadInteger(stream);
            toolbar->Floating = ReadBoolean(stream);
        }
    }
    // Version 1 ends without a dock height, so the present one is kept.
    std::int32_t dockHeight = DockHeight;
    if (version > 1) {
        dockHeight = ReadInteger(stream);
    }
    // Everything has been read by now, so nothing above can fail any more and the old descriptions
    // may go.
    ClearToolbars(true);
    m_toolbars = std::move(read.m_toolbars);
    // The descriptions belong to this set now. The temporary one must be empty when it is
    // destroyed, or its destructor would delete them.
    read.m_toolbars.clear();
    for (TDocToolbar* toolbar : m_toolbars) {
        // Their owner is still the temporary set, which ends with this method; FindControl and
        // Delete would otherwise follow a dead pointer.
        toolbar->m_owner = this;
    }
    DockHeight = dockHeight;
}

// The key ends in a backslash, so callers append ConfigName directly. The first storage manager
// decides the place; the fixed path serves when there is none.
QString TDocToolbars::GetRegistryKey()
{
    const QList<TStorageManager*>& managers = StorageManagers();
    if (!managers.isEmpty()) {
        return managers.first()->GetRegistryKey(true) + QStringLiteral("Forms\\");
    }
    return QStringLiteral("\\Software\\Brennovik\\Geldarro\\7\\Forms\\");
}

void TDocToolbars::SaveToRegistry()
{
    // A set without a ConfigName is never stored. That also holds for the temporary set of
    // LoadFromStream, whose destructor comes through here.
    if (ConfigName.isEmpty()) {
        return;
    }
    const QString key = GetRegistryKey() + ConfigName;
    try {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // Refreshes from the window first, so what is stored is the state the user left, with the
        // user toolbars included.
        SaveToStream(buffer, true, false);
        Registry& registry = Registry::instance();
        registry.createKey(RegistryRoot::CurrentUser, key);
        try {
            registry.writeBinary(RegistryRoot::CurrentUser, key, valueName(), bytes);
        } catch (const std::exception&) {
            // After a failed write the value is removed, so that no outdated layout stays behind;
            // the next LoadFromRegistry then answers false.
            registry.deleteValue(RegistryRoot::CurrentUser, key, valueName());
        }
    } catch (const std::exception&) {
        // A layout that cannot be stored is lost quietly: the window closes regardless.
    }
}

// Answers true only when a whole layout was taken over. A missing, empty, wrongly typed or damaged
// value gives false and leaves the set as it was. The window does not change until ApplyToWindow
// is called.
bool TDocToolbars::LoadFromRegistry()
{
    if (ConfigName.isEmpty()) {
        return false;
    }
    try {
        const std::optional<RegistryValue> value
            = Registry::instance().value(RegistryRoot::CurrentUser, GetRegistryKey() + ConfigName, valueName());
        if (!value || value->type != RegistryValueType::Binary || value->binary.isEmpty()) {
            return false;
        }
        QByteArray bytes = value->binary;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        LoadFromStream(buffer);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---------------------------------------------------------------------------

TToolbarSettings& ToolbarSettings()
{
    static TToolbarSettings settings;
    return settings;
}

TApplicationHints& ApplicationHints()
{
    static TApplicationHints hints;
    return hints;
}

// A second registration for a class replaces the first. The name must equal the form's QMetaObject
// class name, and the bytes are not examined until ResetToDefault loads them.
void RegisterDefaultToolbarLayout(const QString& className, const QByteArray& layout)
{
    defaultLayouts()[className] = layout;
}

void ClearDefaultToolbarLayouts()
{
    defaultLayouts().clear();
}

// Shows or hides a bar together with its tool window. When showing, the window comes first; when
// hiding, the bar does.
void SetToolbarVisible(QToolBar* bar, bool visible)
{
    if (visible != !bar->isHidden()) {
        // Showing or hiding may let the layout shift the bar, so its position is put back
        // afterwards.
        const QPoint at = bar->pos();
        if (QWidget* window = floatingWindowOf(bar); window && visible) {
            window->setVisible(true);
        }
        bar->setVisible(visible);
        if (QWidget* window = floatingWindowOf(bar); window && !visible) {
            window->setVisible(false);
        }
        bar->move(at);
    }
    if (auto* managed = qobject_cast<TDockableToolbar*>(bar)) {
        // Recorded even when nothing changed, so the chosen state always follows the bar's own
        // after this call.
        managed->SetChosenVisible(!bar->isHidden());
    }
}

QString StripAmpersands(const QString& text)
{
    QString result = text;
    // Removes every ampersand, doubled ones too: "&Open" becomes "Open".
    result.remove(QLatin1Char('&'));
    return result;
}

QString FormatHint(const QString& hint, int shortCut)
{
    // The shortcut is added only when the application wants it and there is one; 0 means none.
    if (hint.isEmpty() || !ApplicationHints().HintShortCuts || shortCut == 0) {
        return hint;
    }
    const QString keys = QKeySequence(shortCut).toString(QKeySequence::NativeText);
    // "Open" with Ctrl+O gives "Open (Ctrl+O)". The two-argument arg fills both places in one
    // pass, so a "%2" inside the hint itself is not replaced.
    return keys.isEmpty() ? hint : QStringLiteral("%1 (%2)").arg(hint, keys);
}

// Rebuilds the menu for one set: commands for the clicked button, the list of toolbars, the layout
// commands and the customising entry. The connections use the set as context, so they end with it.
// A null set leaves the menu empty.
void BuildToolbarMenu(QMenu* menu, TDocToolbars* set, QToolBar* clickedBar, QWidget* clickedButton)
{
    menu->clear();
    if (!set) {
        return;
    }
    // The entries must show the present state, and the layout may have been changed by dragging
    // since the last reading.
    set->UpdateFromWindow();
    const TToolbarSettings& settings = ToolbarSettings();
    const auto icon
        = [&](int index) { return settings.ToolbarImageList ? settings.ToolbarImageList->icon(index) : QIcon(); };
    auto* accept = qobject_cast<TAcceptToolbar*>(clickedBar);
    int buttonTag = 0;
    // TModeToolButton derives from TUserToolButton and is covered by this cast; the mode menu
    // button comes from another base and needs its own.
    if (auto* button = qobject_cast<TUserToolButton*>(clickedButton)) {
        buttonTag = button->Tag();
    } else if (auto* modeButton = qobject_cast<TModeMenuButton*>(clickedButton)) {
        buttonTag = modeButton->Tag;
    }
    if (accept && accept->Tag() > 0 && buttonTag > 0) {
        // The tag is checked against the description, since an item may have been removed since
        // the button was built. Tag 3 needs at least three items and means index 2.
        if (TUserToolbar* user = set->FindUserToolbar(accept->Tag()); user && buttonTag <= user->ItemCount()) {
            const int index = buttonTag - 1;
            QAction* edit = menu->addAction(icon(104), QStringLiteral("Свойства кнопки..."));
            QObject::connect(edit, &QAction::triggered, set, [set, user, index] {
                if (user->EditItem(index)) {
                    set->ApplyToWindow();
                }
            });
            QAction* remove = menu->addAction(icon(16), QStringLiteral("Удалить кнопку"));
            QObject::connect(remove, &QAction::triggered, set, [set, user, index] {
                user->DeleteItem(index);
                set->ApplyToWindow();
            });
            menu->addSeparator();
        }
    }
    if (QWidget* form = ownerForm(set->Dock())) {
        for (TDockableToolbar* bar : form->findChildren<TDockableToolbar*>()) {
            // Disabled bars are those whose plug-in is not loaded; offering them would show bars
            // that do nothing.
            if (!bar->isEnabled()) {
                continue;
            }
            QAction* item = menu->addAction(bar->windowTitle());
            item->setCheckable(true);
            item->setChecked(!bar->isHidden());
            if (bar == clickedBar) {
                QFont font = item->font();
                font.setBold(true);
                item->setFont(font);
            }
            // The menu bar is listed but cannot be switched, so it cannot be hidden from here.
            item->setEnabled(bar->objectName().toUpper() != QLatin1String("TOOLBARMENU"));
            // The bar may be deleted while the menu is open; the QPointer then turns null and the
            // click does nothing.
            QPointer<TDockableToolbar> target = bar;
            QObject::connect(item, &QAction::triggered, set, [target] {
                if (target) {
                    // Toggles by the state at the time of the click, not by the check mark set
                    // when the menu was built.
                    SetToolbarVisible(target, target->isHidden());
                }
            });
        }
    }
    menu->addSeparator();
    QMenu* layout = menu->addMenu(icon(settings.LayoutImage), QStringLiteral("&Раскладка"));
    QObject::connect(layout->addAction(icon(settings.DefaultImage), QStringLiteral("По у&молчанию")),
        &QAction::triggered, set, [set] { set->ResetToDefault(); });
    layout->addSeparator();
    QObject::connect(layout->addAction(icon(settings.HideAllImage), QStringLiteral("В&ыключить все")),
        &QAction::triggered, set, [set] { set->SetAllVisible(false); });
    QObject::connect(layout->addAction(icon(settings.ShowAllImage), QStringLiteral("&Включить все")),
        &QAction::triggered, set, [set] { set->SetAllVisible(true); });
    // Without a customising procedure the entry is left out; with one, the procedure is read again
    // at the click.
    if (settings.CustomizeToolbarsProc) {
        menu->addSeparator();
        QObject::connect(menu->addAction(icon(settings.CustomizeImage), QStringLiteral("&Настройка...")),
            &QAction::triggered, set, [set] { ToolbarSettings().CustomizeToolbarsProc(set); });
    }
}

// One menu for all toolbars, empty until it is about to be shown. Only then is it filled, by what
// lies under the mouse cursor. It has no parent, so FreeToolbarPopupMenu has to delete it.
QMenu* ToolbarPopupMenu()
{
    QPointer<QMenu>& menu = popupMenu();
    if (!menu) {
        menu = new QMenu;
        QObject::connect(menu, &QMenu::aboutToShow, menu, [] {
            QMenu* self = popupMenu();
            QWidget* under = QApplication::widgetAt(QCursor::pos());
            QToolBar* bar = nullptr;
            // The click usually lands on a button, so the parents are climbed until a toolbar is
            // met; outside a toolbar bar ends up null.
            for (QWidget* w = under; w; w = w->parentWidget()) {
                if ((bar = qobject_cast<QToolBar*>(w))) {
                    break;
                }
            }
            QWidget* window = QApplication::activeWindow();
            if (!window && bar) {
                window = bar->window();
            }
            const QMetaObject* hostClass = ToolbarSettings().ToolbarHostClass;
            if (!window || !hostClass) {
                return; // nothing tells where the window keeps its set
            }
            for (QWidget* child : window->findChildren<QWidget*>()) {
                // The first visible widget of the host class, or of a class derived from it, names
                // the set through its "toolbarSet" property. A property without a TDocToolbars
                // gives null, and the menu is then emptied.
                if (child->isVisible() && child->metaObject()->inherits(hostClass)) {
                    auto* set = qobject_cast<TDocToolbars*>(child->property("toolbarSet").value<QObject*>());
                    BuildToolbarMenu(self, set, bar, under != bar ? under : nullptr);
                    return;
                }
            }
        });
    }
    return menu;
}

void FreeToolbarPopupMenu()
{
    // Deleting null does nothing, so the call is fine when no menu was ever made; the QPointer
    // clears itself and a later request makes a new menu.
    delete popupMenu().data();
}

// ---------------------------------------------------------------------------
// View-mode buttons.

TModeToolButton::TModeToolButton(QWidget* parent)
    : TUserToolButton(parent)
{
}

TContainerModeHandler* TModeToolButton::GetModeHandler() const
{
    // Looked up by name on every call; null without a container.
    return Container ? Container->FindModeHandler(ModeName) : nullptr;
}

// Brings the button to the state of its mode: hint, image, check mark and enabled state. If the
// mode cannot be found, the button stays as it is.
void TModeToolButton::InitiateAction()
{
    TContainerModeHandler* handler = GetModeHandler();
    if (!handler) {
        return;
    }
    const TModeInfo info = handler->GetModeInfo();
    setToolTip(FormatHint(info.Hint, info.ShortCut));
    SetImageIndex(info.ImageIndex, ToolbarSettings().ToolbarImageList);
    // Checked only while this mode is the current one of its container; this also corrects the
    // mark a click has flipped by itself.
    setChecked(handler->Container() && handler->Container()->CurrentModeHandler() == handler);
    setEnabled(info.Enabled);
}

TModeMenuButton::TModeMenuButton(QWidget* parent)
    : TMenuButton(parent)
{
}

TContainerModeHandler* TModeMenuButton::GetModeHandler() const
{
    return Container ? Container->FindModeHandler(ModeName) : nullptr;
}

void TModeMenuButton::InitiateAction()
{
    TContainerModeHandler* handler = GetModeHandler();
    if (!handler) {
        return;
    }
    if (auto* bar = qobject_cast<QToolBar*>(parentWidget())) {
        Q_UNUSED(bar); // the bar's images are the set's toolbar images
    }
    const TModeInfo info = handler->GetModeInfo();
    setToolTip(FormatHint(info.Hint, info.ShortCut));
    // The number of groups is set before the group and item that are chosen among them.
    SetGroupNumber(handler->GetGroupNumber());
    SetGroupItem(handler->Group(), handler->Item());
    const bool current = handler->Container() && handler->Container()->CurrentModeHandler() == handler;
    if (current) {
        // For the current mode, the group and item the button now holds are handed back to the
        // container, so both agree on the submode.
        handler->Container()->ActivateModeHandler(handler, Group(), Item());
    }
    SetOwnerDraw(handler->GetOwnerDraw());
    if (current) {
        // Down without running the command again.
        auto pushDown = std::move(OnPushDown);
        PushDown();
        OnPushDown = std::move(pushDown);
    } else {
        Release();
    }
    setEnabled(info.Enabled);
    // Set by buildButtons for a new button: the first call that finds the mode asks for one
    // repaint, later calls do not.
    if (RefreshPending) {
        RefreshPending = false;
        update();
    }
}

// ---------------------------------------------------------------------------
// Command catalogue.

TCommandCategoryRef CategoryOf(const QVariant& data)
{
    // Data that holds no category gives a null reference, so callers have to check the result.
    return data.value<TCommandCategoryRef>();
}

QVariant CategoryData(const TCommandCategoryRef& category)
{
    // The reference is shared, so a category lives as long as a combo or list entry still carries
    // it.
    return QVariant::fromValue(category);
}

namespace {

void addCategory(const TCommandCategoryRef& category, QComboBox* combo, QListWidget* list,
    QList<TCommandCategoryRef>* strings, bool toStrings)
{
    const TCustomImageList* images = ToolbarSettings().ToolbarImageList;
    const QIcon icon = images ? images->icon(category->ImageIndex) : QIcon();
    if (combo) {
        combo->addItem(icon, category->Caption, CategoryData(category));
    }
    if (list) {
        // The entry adds itself to the list given as its parent, and the list owns it.
        auto* entry = new QListWidgetItem(icon, category->Caption, list);
        entry->setData(Qt::UserRole, CategoryData(category));
    }
    // The view modes are passed with toStrings off and so are missing from strings; with a
    // container, the entry at index 1 of the combo is at index 0 there.
    if (strings && toStrings) {
        strings->append(category);
    }
}

// Groups the actions by category, sorts both levels without regard to case and appends the
// categories to the outputs. On entry running is the index of the first one added here; it is
// moved on by their number at the end.
void addActionCategories(TActionList* actions, bool common, bool select, const TUserItem* item, int& running,
    int* categoryIndex, int* commandIndex, QComboBox* combo, QListWidget* list, QList<TCommandCategoryRef>* strings)
{
    if (!actions) {
        return;
    }
    const QString suffix = common ? QStringLiteral(" (общая)") : QString();
    std::map<QString, TCommandCategoryRef> byName;
    QString selected;
    for (QAction* action : actions->Actions()) {
        auto* custom = qobject_cast<TCustomAction*>(action);
        // Actions without a category, or that are not a TCustomAction, are gathered under one
        // common name. The suffix keeps the shared commands apart from the window's categories of
        // the same name.
        QString name = custom && !custom->Category().isEmpty() ? custom->Category() : QStringLiteral("Команды");
        name += suffix;
        if (select && item && action->objectName() == item->Command) {
            selected = name;
        }
        TCommandCategoryRef& category = byName[name];
        if (!category) {
            category = std::make_shared<TCommandCategory>();
            category->Caption = name;
            category->ImageIndex = common ? 223 : 214;
            category->Common = common;
        }
        const QString caption = custom ? action->text() : QStringLiteral("Команда");
        auto& entries = category->Actions;
        // The entries are kept sorted by caption, ignoring case, so the binary search finds either
        // the equal caption or the place to insert.
        const auto at = std::lower_bound(
            entries.begin(), entries.end(), caption, [](const QPair<QString, QAction*>& entry, const QString& text) {
                return entry.first.compare(text, Qt::CaseInsensitive) < 0;
            });
        if (at != entries.end() && at->first.compare(caption, Qt::CaseInsensitive) == 0) {
            continue; // a sorted list keeps the first of equal captions
        }
        entries.insert(at, qMakePair(caption, action));
    }
    // The names come out sorted (std::map orders them).
    QStringList names;
    for (const auto& entry : byName) {
        names.append(entry.first);
    }
    // The map orders by character code and would put "Zoom" before "edit"; this sort ignores case
    // and puts "edit" first.
    std::sort(names.begin(), names.end(),
        [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    if (select && !selected.isEmpty()) {
        // With running at 1 and the names "Edit" and "File", a selected "File" is at position 1
        // and gets category index 2.
        const int position = int(names.indexOf(selected));
        if (categoryIndex) {
            *categoryIndex = running + position;
        }
        if (commandIndex) {
            const auto& entries = byName[selected]->Actions;
            // An action that was left out because of an equal caption is not found here: the
            // category index is set, while the command index stays -1.
            for (int i = 0; i < entries.size(); ++i) {
                if (qobject_cast<TCustomAction*>(entries.at(i).second)
                    && entries.at(i).second->objectName() == item->Command) {
                    *commandIndex = i;
                    break;
                }
            }
        }
    }
    for (const QString& name : names) {
        addCategory(byName[name], combo, list, strings, true);
    }
    running += int(names.size());
}

} // namespace

// Lists the command categories in a fixed order: view modes, window actions, window macros, common
// actions, common macros. It also finds the category and command index of the given item. The
// indexes count from 0 and entries are appended, so they fit only a combo and a list that were
// empty before.
void FillCommandCategories(TActionList* actionList, TActionList* commonActionList, TContainerModeHost* container,
    int* categoryIndex, int* commandIndex, const TUserItem* item, QComboBox* combo, QListWidget* list,
    QList<TCommandCategoryRef>* strings, TMacroProject* commonMacroProject, TMacroProject* macroProject)
{
    // -1 means not found; each output may be null when the caller does not need it.
    if (categoryIndex) {
        *categoryIndex = -1;
    }
    if (commandIndex) {
        *commandIndex = -1;
    }
    // The index of the next category. With a container, two action categories and a macro project,
    // the modes get 0, the actions 1 and 2 and the window macros 3.
    int running = 0;
    const auto macroCategory = [&](TMacroProject* project, int number, const QString& caption, int itemKind) {
        auto category = std::make_shared<TCommandCategory>();
        // FillCategoryCommands chooses its source by this number: 1 for the window's macros, 2 for
        // the common ones, 3 for the modes. Action categories are given none and carry their
        // commands themselves.
        category->Number = number;
        category->Caption = caption;
        category->ImageIndex = 1114;
        addCategory(category, combo, list, strings, true);
        if (item && item->Kind == itemKind) {
            QStringList macros;
            ListMacros(project, macros, false);
            if (categoryIndex) {
                *categoryIndex = running;
            }
            if (commandIndex) {
                *commandIndex = -1;
                for (int i = 0; i < macros.size(); ++i) {
                    // A macro that no longer exists leaves the command index at -1, though its
                    // category is still selected.
                    if (macros.at(i).compare(item->Command, Qt::CaseInsensitive) == 0) {
                        *commandIndex = i;
                        break;
                    }
                }
            }
        }
        // Counted whether or not the item was found here, because the category has been added in
        // any case.
        ++running;
    };
    if (container) {
        auto category = std::make_shared<TCommandCategory>();
        category->Number = 3;
        category->Caption = QStringLiteral("Режимы работы");
        category->ImageIndex = 411;
        addCategory(category, combo, list, strings, false);
        if (item && item->Kind == uiViewMode) {
            if (categoryIndex) {
                *categoryIndex = running;
            }
            if (commandIndex) {
                // The index is the handler's place in the container; FillCategoryCommands lists
                // the modes in the same order, so it fits that list.
                for (int i = 0; i < container->GetModeHandlerCount(); ++i) {
                    if (container->GetModeHandler(i)
                            ->GetModeIdent()
                            .compare(item->Command, Qt::CaseInsensitive)
                        == 0) {
                        *commandIndex = i;
                        break;
                    }
                }
            }
        }
        ++running;
    }
    addActionCategories(actionList, false, item && item->Kind == uiWindowAction, item, running, categoryIndex,
        commandIndex, combo, list, strings);
    if (macroProject) {
        macroCategory(macroProject, 1, QStringLiteral("Макросы"), uiWindowMacro);
    }
    addActionCategories(commonActionList, true, item && item->Kind == uiCommonAction, item, running, categoryIndex,
        commandIndex, combo, list, strings);
    if (commonMacroProject) {
        macroCategory(commonMacroProject, 2, QStringLiteral("Макросы (общие)"), uiCommonMacro);
    }
}

// Lists the commands of one category in the order on which the command index of
// FillCommandCategories is based; changing the order here would select the wrong line. The old
// contents are dropped first, and a null category yields at most the separator.
void FillCategoryCommands(QList<TCommandEntry>& strings, TContainerModeHost* container, TMacroProject* macroProject,
    bool addSeparator, const TCommandCategory* category, TMacroProject* commonMacroProject)
{
    strings.clear();
    if (category) {
        if (category->Number == 1 || category->Number == 2) {
            QStringList macros;
            // The same call as in FillCommandCategories, so the macro positions agree.
            ListMacros(category->Number == 1 ? macroProject : commonMacroProject, macros, false);
            for (const QString& macro : macros) {
                strings.append({macro, nullptr, nullptr});
            }
        } else if (category->Number == 3 && container) {
            for (int i = 0; i < container->GetModeHandlerCount(); ++i) {
                TContainerModeHandler* handler = container->GetModeHandler(i);
                strings.append({StripAmpersands(GetModeCaption(handler)), nullptr, handler});
            }
        } else {
            for (const auto& entry : category->Actions) {
                // The ampersands go only from the text shown; the order still follows the captions
                // as they were sorted.
                strings.append({StripAmpersands(entry.first), entry.second, nullptr});
            }
        }
    }
    // Appended last, so it does not shift the indexes of the commands.
    if (addSeparator) {
        strings.append({MacroSeparatorText(), nullptr, nullptr});
    }
}
