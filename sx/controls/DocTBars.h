#pragma once

// The toolbars of a document window that the user may rearrange: the
// window's own toolbars (fixed, known by their object names) and toolbars
// the user composes from commands (user toolbars). TDocToolbars keeps a
// description of every toolbar of one window, turns it into real toolbars
// on the window's dock (ApplyToWindow), takes the real state back
// (UpdateFromWindow) and keeps it in the registry as the binary value
// "Toolbar_Configuration", in the layout format below.
//
// The layout (version 10, little-endian; a string is a 32-bit byte count and
// the bytes in the ANSI code page, a Boolean one byte):
//   int32 version, int32 toolbar count, the toolbar records, int32 dock height.
//   A toolbar record: int32 kind (0 fixed, any other value a user toolbar), then
//     fixed: string name;
//     user: int32 id, string plug-in name, string caption, byte caption mode,
//           int32 item count, per item: byte kind, string command, string caption,
//           string hint, int32 image index, Boolean sticky, Boolean grouped;
//   then Boolean visible, int32 left, int32 top, int32 first control width, Boolean floating.
// Older versions (0 to 9) lack fields, as LoadFromStream lists.

#include "sx/controls/ContainerModes.h"
#include "sx/controls/ImgLists.h"
#include "sx/controls/MenuBtns.h"
#include "sx/controls/VbaManag.h"

#include "platform/core/Exception.h"

#include <QAction>
#include <QList>
#include <QPointer>
#include <QString>
#include <QToolBar>
#include <QToolButton>

#include <cstdint>
#include <functional>
#include <memory>

class QComboBox;
class QIODevice;
class QListWidget;
class QMenu;

class TDocToolbars;

// The class library's plain exception of the toolbars ("Неверное действие").
TV_DECLARE_EXCEPTION(EDocToolbarError, Exception);

inline constexpr std::int32_t ToolbarLayoutVersion = 10;

// ---------------------------------------------------------------------------
// Actions and action lists as the toolbars see them.

// An action that carries a caption, hint and image (a "custom" action);
// commands of user toolbars name actions by their object name.
class TCustomAction : public QAction
{
    Q_OBJECT
public:
    TCustomAction(const QString& name, const QString& caption, QObject* owner);
    QString Category() const { return m_category; }
    void SetCategory(const QString& category) { m_category = category; }
    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int index) { m_imageIndex = index; }

private:
    QString m_category;
    int m_imageIndex = -1;
};

// The actions of a window (or the common ones) in list order; the owner
// holds the actions as its children.
class TActionList : public QObject
{
    Q_OBJECT
public:
    explicit TActionList(QObject* owner = nullptr);
    QList<QAction*> Actions() const;
    void Add(QAction* action);
    void Remove(QAction* action);
    TCustomImageList* Images() const { return m_images; }
    void SetImages(TCustomImageList* images) { m_images = images; }

private:
    QList<QPointer<QAction>> m_actions;
    QPointer<TCustomImageList> m_images;
};

// ---------------------------------------------------------------------------
// The descriptions.

class TDocToolbar
{
public:
    explicit TDocToolbar(TDocToolbars* owner);
    virtual ~TDocToolbar();
    TDocToolbar(const TDocToolbar&) = delete;
    TDocToolbar& operator=(const TDocToolbar&) = delete;

    virtual QString GetCaption() const = 0;
    virtual void SetCaption(const QString& caption) = 0;
    virtual bool IsUserToolbar() const { return false; }

    // Removes the description from its set and frees it.
    void Delete();

    TDocToolbars* Owner() const { return m_owner; }

    bool Visible = true;
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    bool Floating = false;
    std::int32_t FirstControlWidth = 0;

    // The automation twin's back reference is cleared through this when the description goes.
    std::function<void()> TwinDetach;
    void* Twin = nullptr;

protected:
    friend class TDocToolbars;
    TDocToolbars* m_owner = nullptr;
};

class TFixedToolbar : public TDocToolbar
{
public:
    explicit TFixedToolbar(TDocToolbars* owner);

    QString GetCaption() const override;
    void SetCaption(const QString& caption) override;
    // Among the dock's children, the first toolbar named name (the description's own when empty).
    QToolBar* FindControl(const QString& name = {}) const;

    QString Name;
    QString Caption;
};

struct TUserItem
{
    ~TUserItem();
    std::uint8_t Kind = 0;
    QString Command;
    QString Caption;
    QString Hint;
    std::int32_t ImageIndex = -1;
    bool Sticky = false;
    bool Grouped = false;

    std::function<void()> TwinDetach;
    void* Twin = nullptr;
};

enum TUserItemKind : std::uint8_t {
    uiWindowAction = 0,
    uiCommonAction = 1,
    uiWindowMacro = 2,
    uiCommonMacro = 3,
    uiSeparator = 4,
    uiViewMode = 5,
};

class TUserToolbar : public TDocToolbar
{
public:
    // Takes one more than the largest Id of the set's other user toolbars, or 1;
    // the smallest free positive Id when the largest is the largest int.
    explicit TUserToolbar(TDocToolbars* owner);
    ~TUserToolbar() override;

    QString GetCaption() const override { return Caption; }
    void SetCaption(const QString& caption) override { Caption = caption; }
    bool IsUserToolbar() const override { return true; }

    int ItemCount() const { return int(m_items.size()); }
    TUserItem& Items(int index) const { return *m_items.at(index); }

    TUserItem& AddItem(
        int index, int kind, const QString& command, const QString& caption, const QString& hint, int imageIndex);
    void MoveItem(int curIndex, int newIndex);
    void DeleteItem(int index);
    // Opens the item editor on the item; true when confirmed.
    bool EditItem(int index);
    // The click of a macro button whose tag is item index + 1.
    void ExecuteItem(int tag);
    // Appends an item read from a layout (owned by the toolbar from now).
    void AppendItem(std::unique_ptr<TUserItem> item) { m_items.append(item.release()); }

    QString Caption;
    QString PluginName;
    std::uint8_t CaptionMode = 0; // 0 none, 1 below, 2 to the right
    std::int32_t Id = 1;

private:
    QList<TUserItem*> m_items;
};

// ---------------------------------------------------------------------------
// Window side.

class TDockableToolbar : public QToolBar
{
    Q_OBJECT
public:
    explicit TDockableToolbar(QWidget* parent = nullptr);
    int Tag() const { return m_tag; }
    void SetTag(int tag) { m_tag = tag; }
    // The user's choice of visibility (the design-info word).
    bool ChosenVisible() const { return m_chosenVisible; }
    void SetChosenVisible(bool visible) { m_chosenVisible = visible; }
    // The bar floats in a window of its own.
    bool IsFloating() const;

private:
    int m_tag = 0;
    bool m_chosenVisible = true;
};

class TAcceptToolbar : public TDockableToolbar
{
    Q_OBJECT
public:
    explicit TAcceptToolbar(QWidget* parent = nullptr);
    // Refreshes the view-mode menu buttons on the bar, then repaints.
    void Invalidate();
};

// A button of a user toolbar; its tag is the item's index + 1.
class TUserToolButton : public QToolButton
{
    Q_OBJECT
public:
    explicit TUserToolButton(QWidget* parent = nullptr);
    int Tag() const { return m_tag; }
    void SetTag(int tag) { m_tag = tag; }
    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int index, TCustomImageList* images);
    bool Separator() const { return m_separator; }
    void SetSeparator(bool separator) { m_separator = separator; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_tag = 0;
    int m_imageIndex = -1;
    bool m_separator = false;
};

class TModeToolButton : public TUserToolButton
{
    Q_OBJECT
public:
    explicit TModeToolButton(QWidget* parent = nullptr);
    QPointer<TContainerModeHost> Container;
    QString ModeName;
    TContainerModeHandler* GetModeHandler() const;
    // The refresh of the idle action-update step.
    void InitiateAction();
};

class TModeMenuButton : public TMenuButton
{
    Q_OBJECT
public:
    explicit TModeMenuButton(QWidget* parent = nullptr);
    QPointer<TContainerModeHost> Container;
    QString ModeName;
    bool RefreshPending = true;
    int Tag = 0;
    int RememberedImage = -1; // the design-info word
    TContainerModeHandler* GetModeHandler() const;
    void InitiateAction();
};

// ---------------------------------------------------------------------------
// The set.

class TDocToolbars : public QObject
{
    Q_OBJECT
public:
    explicit TDocToolbars(QObject* owner = nullptr);
    // Tells the twin, saves the layout to the registry, frees the descriptions.
    ~TDocToolbars() override;

    QWidget* Dock() const { return m_dock; }
    void SetDock(QWidget* dock) { m_dock = dock; }
    TMacroProject* MacroProject = nullptr;
    std::int32_t DockHeight = 0;
    QString ConfigName;
    TActionList* ActionList() const { return m_actionList; }
    void SetActionList(TActionList* list) { m_actionList = list; }
    QPointer<TContainerModeHost> Container;

    int Count() const { return int(m_toolbars.size()); }
    TDocToolbar* Toolbars(int index) const { return m_toolbars.at(index); }
    int IndexOf(const TDocToolbar* toolbar) const { return int(m_toolbars.indexOf(const_cast<TDocToolbar*>(toolbar))); }
    TUserToolbar* FindUserToolbar(int id) const;

    // Virtual so that a window may add to it (and tests may make it fail).
    virtual void ApplyToWindow();
    void UpdateFromWindow();
    void ResetToDefault();
    void SetAllVisible(bool visible);
    // From the last description to the first: every one when all, else the fixed ones.
    void ClearToolbars(bool all);

    // Writes the layout at the stream's position (EWriteError when the stream refuses).
    void SaveToStream(QIODevice& stream, bool refresh, bool fixedOnly);
    // Reads a layout of version 0 to 10 into a new list and puts it in place
    // of the set's descriptions only when the whole layout was read: a newer
    // version (EVersionMismatch) or a damaged layout (EReadError, EStreamError)
    // leaves the set as it was. Does not touch the window.
    void LoadFromStream(QIODevice& stream);
    // The key without ConfigName, under HKEY_CURRENT_USER.
    static QString GetRegistryKey();
    // Nothing with an empty ConfigName; every failure is swallowed, a failed
    // write removes the value.
    void SaveToRegistry();
    // False with an empty ConfigName, without a value, with an empty value or on any failure.
    bool LoadFromRegistry();

    // The automation twin of the set (see TBarAuto.h), created on first request.
    std::function<void()> TwinDetach;
    void* Twin = nullptr;

private:
    friend class TDocToolbar;
    friend class TUserToolbar;
    void placeBar(QToolBar* bar, const TDocToolbar& description);
    void buildButtons(TAcceptToolbar* bar, TUserToolbar& toolbar);

    QPointer<QWidget> m_dock;
    QPointer<TActionList> m_actionList;
    QList<TDocToolbar*> m_toolbars;
};

// ---------------------------------------------------------------------------
// Process-wide settings, for the application to assign.

struct TToolbarSettings
{
    QPointer<TActionList> CommonActionList;
    TMacroProject* CommonMacroProject = nullptr;
    QPointer<TCustomImageList> ToolbarImageList;
    std::function<void(TDocToolbars*)> CustomizeToolbarsProc;
    // The class of the control whose "toolbarSet" property holds a window's set.
    const QMetaObject* ToolbarHostClass = nullptr;
    int LayoutImage = 1233;
    int DefaultImage = 1236;
    int HideAllImage = 1235;
    int ShowAllImage = 1234;
    int CustomizeImage = 104;
    int WindowToolbarImage = 565;
    int UserToolbarImage = 959;
};
TToolbarSettings& ToolbarSettings();

// The application's hint settings, which the options dialog edits.
struct TApplicationHints
{
    bool ShowHint = true;
    int HintPause = 500; // milliseconds
    int HintHidePause = 2500;
    int HintShortPause = 50;
    bool HintShortCuts = false;
};
TApplicationHints& ApplicationHints();

// Default layouts by the window class name; nothing in the library adds one.
void RegisterDefaultToolbarLayout(const QString& className, const QByteArray& layout);
void ClearDefaultToolbarLayouts();

// Shows or hides a bar keeping its place; records the choice on managed bars.
void SetToolbarVisible(QToolBar* bar, bool visible);
QString StripAmpersands(const QString& text);
// "%s (%s)" with the shortcut's text when hints show shortcuts.
QString FormatHint(const QString& hint, int shortCut);

// The shared popup menu of managed bars and buttons.
QMenu* ToolbarPopupMenu();
// Fills menu for a click on bar (and button) of the set's window.
void BuildToolbarMenu(QMenu* menu, TDocToolbars* set, QToolBar* clickedBar, QWidget* clickedButton);
void FreeToolbarPopupMenu();

// ---------------------------------------------------------------------------
// The command catalogue of the toolbar dialogs.

// A category: the view modes (3), the window's macros (1), the common macros
// (2), or an action category (0) with its actions sorted by caption.
struct TCommandCategory
{
    int Number = 0;
    QString Caption;
    int ImageIndex = -1;
    bool Common = false;
    QList<QPair<QString, QAction*>> Actions;
};
using TCommandCategoryRef = std::shared_ptr<TCommandCategory>;

struct TCommandEntry
{
    QString Caption;
    QAction* Action = nullptr;
    TContainerModeHandler* Mode = nullptr;
};

// Adds the categories to whichever of combo, list and strings are given;
// with an item, categoryIndex and commandIndex receive its place (-1 when absent).
void FillCommandCategories(TActionList* actionList, TActionList* commonActionList, TContainerModeHost* container,
    int* categoryIndex, int* commandIndex, const TUserItem* item, QComboBox* combo, QListWidget* list,
    QList<TCommandCategoryRef>* strings, TMacroProject* commonMacroProject, TMacroProject* macroProject);
void FillCategoryCommands(QList<TCommandEntry>& strings, TContainerModeHost* container, TMacroProject* macroProject,
    bool addSeparator, const TCommandCategory* category, TMacroProject* commonMacroProject);
// The category kept in a combo or list entry's data.
TCommandCategoryRef CategoryOf(const QVariant& data);
QVariant CategoryData(const TCommandCategoryRef& category);
Q_DECLARE_METATYPE(TCommandCategoryRef)
