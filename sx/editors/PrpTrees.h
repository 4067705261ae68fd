#pragma once

// The property tree: an object-inspector grid whose rows (TProperty and its
// kinds) live in collections (TProperties), are filled by their owners through
// the Add* builders, and are shown and edited in place by TPropertyTree.
//
// Identity. A row is known by up to four integer ids (usually taken from
// NewPropertyId) and its exact class. A rebuild between BeginUpdate and
// EndUpdate(true) re-adds rows; rows with unchanged ids keep their tree nodes,
// and the selected row keeps its very object (and its open editor).
//
// Notifications. A row never calls its owner: an edited row posts a change to
// its tree, which raises OnPropertyChange after the editor's own event has
// returned; a menu command is posted the same way. A posted notification holds
// a handle that the row clears when it is freed, so a notification whose row
// has gone meanwhile is dropped.
//
// Process-wide state (user-interface thread only): the id counter, and the
// collapsed state and height of rows remembered by their ids for every tree.

#include "platform/core/Exception.h"
#include "sx/base/GeomDefs.h"
#include "sx/controls/Combos.h"
#include "sx/controls/Trees.h"
#include "sx/editors/CmplxEdt.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class TProperty;
class TProperties;
class TRootProperties;
class TTreeProperties;
class TPropertyTree;
class TPropertyMenu;
class QPainter;
class TComposition;
class TCompositionLayer;
class TCoordinateTransformator;

// {48041D3E-99C9-4AE8-BC30-237A28DA6C01}: the map view that verbs and lazy
// fillers work on; the tree only passes it on. The map view implements it.
class IContainer
{
public:
    // Draws extra marks on the view's overlay while the points blink.
    using TFlashDrawProc = std::function<void(QPainter& canvas, void* data)>;

    virtual ~IContainer() = default;
    // Brings the layer's model point into view and blinks it.
    virtual void FlashLayerPoint(const TModelPoint& point, TCompositionLayer* layer) = 0;
    // Blinks the layer's model points 0..High.
    virtual void FlashLayerPoints(const TModelPoint* points, int high, TCompositionLayer* layer, bool unique,
        const TFlashDrawProc& drawProc, void* data, std::uint8_t kind)
        = 0;
    // The view's transformator for the layer's model coordinates (null: the
    // view level); shared, so valid until the next call.
    virtual TCoordinateTransformator* GetLayerTransformator(TCompositionLayer* layer) = 0;
    virtual TComposition* GetComposition() = 0;
    // A point the user clicks, in the layer's model coordinates; EAbort when
    // the user gives none.
    virtual TModelPoint InputLayerPoint(TCompositionLayer* layer) = 0;
    // One of the library's numbered cursors for the view.
    virtual void SetViewCursor(int cursor) = 0;

    // The layer the view works in (its figures' model coordinates); null
    // for the view level.
    virtual TCompositionLayer* GetCurrentLayer() const = 0;
    // Called with the current position (a flat point) while the user tracks
    // points in an input. Exchange installs Notify (empty: none) and returns
    // the one installed before, which the caller puts back when done.
    using TTrackingNotify = std::function<void(const TFlatPoint& position)>;
    virtual TTrackingNotify ExchangeTrackingNotify(TTrackingNotify notify) = 0;
    // The points tracked so far in the current input, as flat points.
    virtual int GetTrackedPointCount() const = 0;
    virtual TFlatPoint GetTrackedPoint(int index) const = 0;
    // Lets the user draw a polygon (shape type 5) or a polyline (type 3) and
    // returns its points in the layer's model coordinates; empty when the
    // input gave no shape, EAbort when the user gave up.
    virtual TModelPointDynArray InputLayerOutline(bool polygon, TCompositionLayer* layer) = 0;
    // Puts the mouse cursor on the view's device point.
    virtual void MoveCursorTo(const TPoint& device) = 0;
    // After a committed change: the view draws its content anew.
    virtual void InvalidateView() = 0;
    // While a change is previewed: the window is painted now from the content.
    virtual void RepaintView() = 0;
};

// A failure of the property tree's API, with the message shown to the user.
TV_DECLARE_EXCEPTION(EPropertyError, Exception);

// The next property id: the counter starts at 1,000,000,000 and each call adds
// one, so the first id is 1,000,000,001. Ids are never given back. User
// interface thread only.
int NewPropertyId();
// A block of Count consecutive ids taken at once (one NewPropertyId call per
// id, in order), as the units that describe their rows take at load.
std::vector<int> NewPropertyIdBlock(int count);

// ---------------------------------------------------------------------------
// Ids

struct TPropertyIds
{
    int Id1 = 0;
    int Id2 = 0;
    int Id3 = 0;
    int Id4 = 0;
    friend bool operator==(const TPropertyIds&, const TPropertyIds&) = default;
};
size_t qHash(const TPropertyIds& ids, size_t seed = 0) noexcept;

// What a tree node carries: a row, or the placeholder a removed row leaves
// while its collection is rebuilt.
class TPropertyNodeData
{
public:
    virtual ~TPropertyNodeData() = default;
    TPropertyIds Ids;
};

// The ids of a row removed inside an update bracket, standing on its node
// until the rebuild takes the node over or deletes it.
class TDeletedProperty : public TPropertyNodeData
{
public:
    explicit TDeletedProperty(const TPropertyIds& ids) { Ids = ids; }
};

// ---------------------------------------------------------------------------
// Row classes: a class reference for exact class matching and the virtual
// constructor the collections call.

struct TPropertyClassInfo
{
    TProperty* (*Create)(TProperties* properties);
    const char* Name;
};
using TPropertyClass = const TPropertyClassInfo*;

template<class T> TPropertyClass PropertyClassOf()
{
    static const TPropertyClassInfo info {[](TProperties* p) -> TProperty* { return new T(p); }, typeid(T).name()};
    return &info;
}

#define TV_PROPERTY_CLASS(T)                                                                                           \
public:                                                                                                                \
    TPropertyClass ClassType() const override                                                                          \
    {                                                                                                                  \
        return PropertyClassOf<T>();                                                                                   \
    }                                                                                                                  \
                                                                                                                       \
private:

struct TPropertyIntRange
{
    int MinValue;
    int MaxValue;
    int Step;
};
inline TPropertyIntRange PropertyIntRange(int minValue, int maxValue, int step)
{
    return {minValue, maxValue, step};
}
struct TPropertyFloatRange
{
    double MinValue;
    double MaxValue;
    double Step;
};
inline TPropertyFloatRange PropertyFloatRange(double minValue, double maxValue, double step)
{
    return {minValue, maxValue, step};
}

// Row colours are the system's colour values: $00BBGGRR, or clDefault for the
// tree's own colours.
inline constexpr int clDefault = 0x20000000;
inline constexpr int PropertyGroupColor = 0xC0FFFF;
inline constexpr int PropertyRowColor1 = 0xC0FFC0;
inline constexpr int PropertyRowColor2 = 0x00FF00;
// The colour of a colour value (clDefault has none).
QColor PropertyColorToQColor(int color);

enum TFontStyleFlag : quint8 { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = quint8;

// Draw-state bits the tree passes to the rows.
enum TPropertyDrawState : int {
    pdsSelected = 0x01,
    pdsDisabled = 0x04,
    pdsPressed = 0x08,
    pdsFocused = 0x10,
    pdsComboEdit = 0x1000,
};

// ---------------------------------------------------------------------------
// Actions: buttons and drop-down menus at the right end of a row's value.

class TPropertyAction
{
public:
    virtual ~TPropertyAction() = default;
    virtual TPropertyAction* Clone() const = 0;
    virtual void Assign(const TPropertyAction* source);
    // Enabled and with something to do.
    virtual bool IsUsable() const = 0;

    TProperty* Property = nullptr;
    bool Enabled = true;
    int HitLeft = 0;
    int HitRight = -1;
};

using TPropertyButtonClick = std::function<void(TProperty* prop, const QRect& screenRect)>;

class TPropertyButton : public TPropertyAction
{
public:
    TPropertyAction* Clone() const override;
    void Assign(const TPropertyAction* source) override;
    bool IsUsable() const override { return Enabled && OnClick != nullptr; }

    QString Caption;
    int ImageIndex = -1;
    TPropertyButtonClick OnClick;
};
using TPropertyButtonClass = std::function<TPropertyButton*()>;

class TPropertyVerb
{
public:
    virtual ~TPropertyVerb() = default;
    virtual TPropertyVerb* Clone() const;
    virtual void Assign(const TPropertyVerb* source);

    QString Caption;
    int ImageIndex = -1;
    bool Enabled = true;
    bool Checked = false;
    int Tag = 0;
};

using TPropertyVerbProcedure = std::function<void(TProperty* prop, TPropertyVerb* verb)>;

class TPropertyVerbProc : public TPropertyVerb
{
public:
    TPropertyVerb* Clone() const override;
    void Assign(const TPropertyVerb* source) override;
    TPropertyVerbProcedure Proc;
};

class TPropertyVerbContainerProc : public TPropertyVerbProc
{
public:
    TPropertyVerb* Clone() const override;
    void Assign(const TPropertyVerb* source) override;
    IContainer* Container = nullptr;
};
using TPropertyVerbClass = std::function<TPropertyVerbProc*()>;

class TPropertyMenu : public TPropertyAction
{
public:
    ~TPropertyMenu() override;
    TPropertyAction* Clone() const override;
    void Assign(const TPropertyAction* source) override;
    bool IsUsable() const override { return Enabled && GetVerbCount() > 0; }

    TPropertyVerbProc* AddVerb(const QString& caption, int imageIndex, const TPropertyVerbClass& verbClass,
        bool enabled, const TPropertyVerbProcedure& proc);
    TPropertyVerb* AddSeparator();
    int GetVerbCount() const { return int(m_verbs.size()); }
    // EPropertyError "Недопустимый номер команды меню в свойстве" outside the list.
    TPropertyVerb* GetVerb(int index) const;
    // Pops the menu up under the button; a chosen verb is posted to the tree.
    void Popup(const QPoint& screenPoint, const QRect& screenRect);
    // Posts the verb to the tree (nothing without one).
    void VerbClick(int index);
    // The handle posted notifications hold; cleared when the menu is freed.
    std::shared_ptr<TPropertyMenu*> Handle();

    quint8 Compact = 0;

private:
    std::vector<std::unique_ptr<TPropertyVerb>> m_verbs;
    std::shared_ptr<TPropertyMenu*> m_handle;
};

// ---------------------------------------------------------------------------
// Collections

class TProperties
{
public:
    explicit TProperties(TProperty* owner);
    virtual ~TProperties();
    TProperties(const TProperties&) = delete;
    TProperties& operator=(const TProperties&) = delete;

    virtual IPropertiesCoordinates* GetCoordinates() const;
    virtual QString GetXCaption() const;
    virtual QString GetYCaption() const;
    virtual QString GetLengthUnit() const;
    virtual QString GetSmallLengthUnit() const;
    virtual QString GetCoordinateUnit() const;
    virtual QString GetAreaUnit() const;
    virtual int GetDigits() const;
    // Frees every row; see the unit comment for what an update keeps.
    virtual void Clear();

    TProperty* Owner() const { return m_owner; }
    // The top collection when it is a root; null otherwise.
    TRootProperties* GetRoot() const;
    // The tree the root is bound to; null when none.
    TPropertyTree* Tree() const;
    int Count() const { return int(m_rows.size()); }
    // EPropertyError "List index out of bounds (%d)" outside the list.
    TProperty* GetProperty(int index) const;
    // The first position whose row matches; -1 when none. A null class matches
    // any; with wildcard an id of 0 matches any value.
    int IndexOfIds(int id1, int id2, int id3, int id4, TPropertyClass propClass, bool wildcard) const;
    // The row of exactly this class and these ids; null when none. Indexed.
    TProperty* FindExact(const TPropertyIds& ids, TPropertyClass propClass) const;
    TProperty* FindProperty(const std::function<bool(TProperty*, void*)>& predicate, void* data, bool recursive) const;
    // Raises EPropertyError: no class, no ids, too many ids, all ids zero.
    TProperty* AddProperty(TPropertyClass propClass, const QString& name, std::initializer_list<int> ids, int index);
    bool IsUpdating() const;

    void PointToDisplay(const TDoublePoint& p, TDoublePoint& q) const;
    void PointFromDisplay(const TDoublePoint& p, TDoublePoint& q) const;
    double LengthToDisplay(double x) const;
    double LengthFromDisplay(double x) const;
    double AreaToDisplay(double x) const;
    QString FormatLength(double x) const;
    QString FormatArea(double x) const;

    // ----- builders
    TProperty* AddLabel(const QString& name, std::initializer_list<int> ids, int index = -1);
    TProperty* AddGroup(const QString& name, std::initializer_list<int> ids, int index = -1);
    class TPropertyText* AddText(const QString& name, const QString& text, std::initializer_list<int> ids,
        TPropertyClass propClass = nullptr, int index = -1);
    class TPropertyTextCombo* AddTextCombo(const QString& name, const QString& text, const QStringList& items,
        std::initializer_list<int> ids, TPropertyClass propClass = nullptr, int index = -1);
    class TPropertyTextComboUser* AddTextUser(const QString& name, const QString& text,
        const std::function<void(TProperty*, QStringList&)>& onGetItems, std::initializer_list<int> ids,
        TPropertyClass propClass = nullptr, int index = -1);
    class TPropertyMemo* AddMemo(const QString& name, const QString& text, int rows, std::initializer_list<int> ids,
        TPropertyClass propClass = nullptr, int index = -1);
    // A field's value: a byte array is a blob (one character per byte), any
    // other value its text.
    class TPropertyMemo* AddMemoField(const QString& name, const QVariant& field, int rows,
        std::initializer_list<int> ids, TPropertyClass propClass = nullptr, int index = -1);
    class TPropertyPicture* AddPicture(const QString& name, const QImage& graphic, int rows,
        std::initializer_list<int> ids, TPropertyClass propClass = nullptr, int index = -1);
    // A blob with the 8-byte graphic header; anything else shows no picture.
    class TPropertyPicture* AddPictureField(const QString& name, const QVariant& field, int rows,
        std::initializer_list<int> ids, TPropertyClass propClass = nullptr, int index = -1);
    class TPropertyBinary* AddBinary(const QString& name, const QByteArray& bytes, int rows,
        std::initializer_list<int> ids, TPropertyClass propClass = nullptr, int index = -1);
    // A blob's bytes, else the UTF-16 code units of the text, low byte first.
    class TPropertyBinary* AddBinaryField(const QString& name, const QVariant& field, int rows,
        std::initializer_list<int> ids, TPropertyClass propClass = nullptr, int index = -1);
    class TPropertyIntCombo* AddIntCombo(const QString& name, int itemIndex, const QStringList& items,
        std::initializer_list<int> ids, TPropertyClass propClass = nullptr, int index = -1);
    class TPropertyBoolean* AddBoolean(const QString& name, bool checked, std::initializer_list<int> ids,
        TPropertyClass propClass = nullptr, int index = -1);
    class TPropertyInteger* AddInteger(const QString& name, int value, std::initializer_list<int> ids,
        TPropertyClass propClass = nullptr, int index = -1);
    class TPropertyInteger* AddIntegerRange(const QString& name, int value, const TPropertyIntRange& range,
        std::initializer_list<int> ids, TPropertyClass propClass = nullptr, int index = -1);
    class TPropertyDouble* AddDouble(const QString& name, double value, std::initializer_list<int> ids,
        TPropertyClass propClass = nullptr, int index = -1);
    class TPropertyDouble* AddDoubleRange(const QString& name, double value, const TPropertyFloatRange& range,
        std::initializer_list<int> ids, TPropertyClass propClass = nullptr, int index = -1);
    class TPropertyDateTime* AddDateTime(const QString& name, double value, std::initializer_list<int> ids,
        TPropertyClass propClass = nullptr, int index = -1);
    class TPropertyDateTime* AddDate(const QString& name, double value, std::initializer_list<int> ids,
        TPropertyClass propClass = nullptr, int index = -1);
    class TPropertyPoint* AddPoint(const QString& name, const TDoublePoint& point, double step,
        std::initializer_list<int> ids, TPropertyClass propClass = nullptr, int index = -1);
    class TPropertyAngle* AddAngle(const QString& name, double value, std::initializer_list<int> ids,
        TPropertyClass propClass = nullptr, int index = -1);
    class TPropertyAngle* AddAngleEx(const QString& name, double value, TAnglePrecision precision, TAngleRange range,
        TAngleOrigin origin, std::initializer_list<int> ids, TPropertyClass propClass = nullptr, int index = -1);
    class TPropertyFolder* AddFolder(const QString& name, const QString& folder, const QString& root,
        const QString& instruction, std::initializer_list<int> ids, TPropertyClass propClass = nullptr, int index = -1);
    class TPropertyComputer* AddComputer(const QString& name, const QString& computer, const QString& instruction,
        std::initializer_list<int> ids, TPropertyClass propClass = nullptr, int index = -1);

protected:
    friend class TProperty;
    friend class TTreeProperties;
    friend class TPropertyTree;
    template<class T>
    T* addTyped(TPropertyClass propClass, const QString& name, std::initializer_list<int> ids, int index);
    // Takes a row out of the list and the id index without freeing it.
    void detach(TProperty* row);
    void indexRow(TProperty* row);
    void unindexRow(TProperty* row);
    // Leaves placeholders on the nodes of this level and below (inside an update).
    void leavePlaceholders();
    // Rebuilds this level's nodes from the rows.
    void UpdateNodes();
    void placeNewNode(TProperty* row, int index);

    TProperty* m_owner;
    std::vector<TProperty*> m_rows;
    // Rows by their ids, so that re-adding a row does not walk the list.
    QMultiHash<TPropertyIds, TProperty*> m_byIds;
};

// The collection with no owner row; answers the captions, units and digits.
class TRootProperties : public TProperties
{
public:
    TRootProperties();
    ~TRootProperties() override;

    IPropertiesCoordinates* GetCoordinates() const override { return m_coordinates.get(); }
    QString GetXCaption() const override { return XCaption; }
    QString GetYCaption() const override { return YCaption; }
    QString GetLengthUnit() const override { return LengthUnit; }
    QString GetSmallLengthUnit() const override { return SmallLengthUnit; }
    QString GetCoordinateUnit() const override { return CoordinateUnit; }
    QString GetAreaUnit() const override { return AreaUnit; }
    int GetDigits() const override { return Digits; }
    void Clear() override;
    // Installs the conversions and captions (the system offers no setter; the
    // captions are taken at the next Clear).
    void SetCoordinates(ComPtr<IPropertiesCoordinates> coordinates);

    QString XCaption;
    QString YCaption;
    QString SmallLengthUnit;
    QString LengthUnit;
    QString CoordinateUnit;
    QString AreaUnit;
    int Digits = 2;

private:
    void restoreDefaults();
    ComPtr<IPropertiesCoordinates> m_coordinates;
};

// The root of a tree, with update brackets.
class TTreeProperties : public TRootProperties
{
public:
    explicit TTreeProperties(TPropertyTree* tree);
    ~TTreeProperties() override;

    void BeginUpdate();
    void EndUpdate(bool keepSelection);
    void Clear() override;
    int UpdateCount() const { return m_updateCount; }
    TPropertyTree* BoundTree() const { return m_tree; }
    TProperty* KeptSelection() const { return m_keptSelection; }
    int PlaceholderCount() const { return int(m_placeholders.size()); }

private:
    friend class TProperties;
    friend class TProperty;

    TPropertyTree* m_tree;
    int m_updateCount = 0;
    std::vector<std::unique_ptr<TDeletedProperty>> m_placeholders;
    TProperty* m_keptSelection = nullptr;
};

// ---------------------------------------------------------------------------
// Rows

class TProperty : public TPropertyNodeData
{
public:
    explicit TProperty(TProperties* properties);
    ~TProperty() override;
    TProperty(const TProperty&) = delete;
    TProperty& operator=(const TProperty&) = delete;

    virtual TPropertyClass ClassType() const { return PropertyClassOf<TProperty>(); }

    virtual bool HasItemImage(const QRect& rect, int index) const;
    virtual int ItemImageWidth() const { return 16; }
    virtual void DrawItemImage(int index, QPainter* canvas, bool enabled, const QRect& rect);
    virtual void DrawItemText(const QStringList& list, int index, bool inRow, const QRect& rect, QPainter* canvas);
    virtual bool AlwaysPaintValue() const { return false; }
    virtual void PaintValue(QPainter* canvas, const QRect& rect, int state, int downX, int mouseX);
    virtual void PaintText(QPainter* canvas, const QRect& rect, int state);
    virtual void Click(int downX, int upX);
    virtual void KeyDown(int& key, Qt::KeyboardModifiers shift);
    virtual void ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus);
    virtual void HideEditor();
    virtual bool Merge(const TProperty* other);
    virtual void GetRowRange(int& minRows, int& maxRows) const;
    virtual void Assign(const TProperty* source);
    virtual QString GetText() const { return QString(); }
    virtual int GetAsInteger() const;
    virtual double GetAsFloat() const;
    virtual bool GetAsBoolean() const;

    void SetCaption(const QString& s);
    void SetImageIndex(int index);
    void SetColor(int color);
    void SetFontStyle(TFontStyles style);
    void SetCollapsed(bool collapsed);
    bool IsCollapsed() const;
    void SetRows(int rows);
    void SetReadOnly(bool readOnly) { Access = readOnly ? 1 : 0; }
    void SetDisabled(bool disabled) { Access = disabled ? 2 : 0; }
    bool IsDisabled() const { return Access == 2; }
    bool IsReadOnly() const { return Access != 0; }
    TProperties* GetSubProperties();
    bool HasSubProperties() const { return SubProperties && SubProperties->Count() > 0; }
    int IndexInCollection() const;
    void InvalidateRow();
    // Posts the change to the tree; nothing when the row is not in a tree.
    void Changed(bool stateClicked);
    TPropertyButton* AddButton(const QString& caption, bool enabled, const TPropertyButtonClass& buttonClass,
        const TPropertyButtonClick& onClick);
    TPropertyButton* AddImageButton(
        int imageIndex, bool enabled, const TPropertyButtonClass& buttonClass, const TPropertyButtonClick& onClick);
    TPropertyButton* AddButtonEx(const QString& caption, int imageIndex, const TPropertyButtonClass& buttonClass,
        bool enabled, const TPropertyButtonClick& onClick);
    TPropertyMenu* AddMenu(bool enabled);
    int GetActionCount() const { return int(Actions.size()); }
    // EPropertyError "Недопустимый номер кнопки в свойстве" outside the list.
    TPropertyAction* GetAction(int index) const;
    int ActionsWidth(QPainter* canvas) const;
    void DrawActions(QPainter* canvas, QRect& rect, TPropertyTree* tree, bool tracking, int pressedIndex, int mouseX);
    void DrawListItem(const QStringList& list, int index, bool inRow, int state, const QRect& rect, QPainter* canvas);
    // The handle posted notifications hold; cleared when the row is freed.
    std::shared_ptr<TProperty*> Handle();
    TPropertyTree* Tree() const { return Properties ? Properties->Tree() : nullptr; }
    int Id1() const { return Ids.Id1; }
    int Id2() const { return Ids.Id2; }
    int Id3() const { return Ids.Id3; }
    int Id4() const { return Ids.Id4; }

    TTreeNode* Node = nullptr;
    TProperties* Properties;
    QString Caption = QStringLiteral("Name");
    QString ValueCaption;
    QString Suffix;
    int ImageIndex = -1;
    int StateIndex = -1;
    int Tag = -1;
    int Rows = 1;
    std::vector<std::unique_ptr<TPropertyAction>> Actions;
    std::unique_ptr<TProperties> SubProperties;
    quint8 Access = 0;
    bool Collapsed = false;
    bool NoCollapse = false;
    bool CaptionGridLine = false;
    bool IndentColored = true;
    TFontStyles FontStyle = 0;
    int Color = clDefault;
    std::function<void(TProperty* prop, IContainer* container)> OnFillChildren;

protected:
    void repaint() { InvalidateRow(); }

private:
    std::shared_ptr<TProperty*> m_handle;
};

// Text of a value: Text + " " + Suffix, or just one of them.
QString PropertyValueText(const QString& text, const QString& suffix);
// Draws formatted text 2 pixels right and 1 down in rect, left-aligned.
void DrawPropertyText(const QString& text, QPainter* canvas, const QRect& rect, int state);
bool ListItemHasSeparator(const QStringList& list, int index);
// Height of a drop-down list item: 11 for the edit part, 14 for an item plus 3
// when a separator follows.
int PropertyListItemHeight(const QStringList& list, int index);
// Whether the row of these ids was remembered collapsed; else the row's own Collapsed.
bool IsPropertyNodeCollapsed(const TProperty* prop);
// The remembered row count of these ids; else the row's Rows.
int PropertyNodeRowCount(const TProperty* prop);

class TPropertyLabel : public TProperty
{
    TV_PROPERTY_CLASS(TPropertyLabel)
public:
    using TProperty::TProperty;
    void PaintText(QPainter*, const QRect&, int) override { }
};

class TPropertyMultirow : public TProperty
{
    TV_PROPERTY_CLASS(TPropertyMultirow)
public:
    explicit TPropertyMultirow(TProperties* properties);
    bool Merge(const TProperty* other) override;
    void GetRowRange(int& minRows, int& maxRows) const override;
    void Assign(const TProperty* source) override;
    void SetMinRows(int n);
    void SetMaxRows(int n);

    int MinRows = 3;
    int MaxRows = 3;
};

// ----- in-place editors: each keeps its row and clears the row's editor
// reference when it goes.

// Tab and Enter in an editor: the focus goes back to the tree, which is posted
// a Tab key (next row; Shift: previous).
void ReturnFocusToTree(QWidget* editor, bool shift);

template<class Row, class Base> class TInPropertyEditor : public Base
{
public:
    explicit TInPropertyEditor(Row* row, QWidget* parent = nullptr)
        : Base(parent)
        , m_row(row)
    {
    }
    Row* row() const { return m_row; }
    void unlink() { m_row = nullptr; }

protected:
    bool event(QEvent* event) override;
    // Whether Enter leaves the editor (not in the memo).
    virtual bool enterLeaves() const { return true; }
    // A Tab or Enter handled by the editor itself (the point and angle editors).
    virtual bool handleTab(bool /*shift*/) { return false; }
    Row* m_row;
};

class TPropertyTextCustom : public TProperty
{
public:
    using TProperty::TProperty;
    class TComplexEditInProperty* Editor = nullptr;
};

class TComplexEditInProperty : public TInPropertyEditor<TPropertyTextCustom, TComplexEdit>
{
    Q_OBJECT
public:
    using TInPropertyEditor::TInPropertyEditor;
    ~TComplexEditInProperty() override;
};

class TPropertyText : public TPropertyTextCustom
{
    TV_PROPERTY_CLASS(TPropertyText)
public:
    using TPropertyTextCustom::TPropertyTextCustom;
    void ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus) override;
    void HideEditor() override;
    bool Merge(const TProperty* other) override;
    void Assign(const TProperty* source) override;
    QString GetText() const override { return DisplayText.isEmpty() ? Text : DisplayText; }
    virtual void GetItems(QStringList& items);
    virtual void MeasureItem(int index, int& height);
    virtual void DrawItem(int index, QPainter* canvas, bool inRow, int state, const QRect& rect);
    void SetText(const QString& s);

    QString Text;
    QString DisplayText;
    QString EditMask;
    int MaxLength = 0;
    bool ChangeOnKeystroke = true;
    TAlignment Alignment = taLeftJustify;

protected:
    void takeEditorText();
    QStringList m_shownItems;
};

class TPropertyTextCombo : public TPropertyText
{
    TV_PROPERTY_CLASS(TPropertyTextCombo)
public:
    using TPropertyText::TPropertyText;
    void GetItems(QStringList& items) override { items = Items; }
    bool Merge(const TProperty* other) override;
    void Assign(const TProperty* source) override;
    void SetItems(const QStringList& list) { Items = list; }
    QStringList Items;
};

class TPropertyTextComboUser : public TPropertyText
{
    TV_PROPERTY_CLASS(TPropertyTextComboUser)
public:
    using TPropertyText::TPropertyText;
    void GetItems(QStringList& items) override;
    bool Merge(const TProperty*) override { return false; }
    std::function<void(TProperty*, QStringList&)> OnGetItems;
};

class TMemoInProperty : public TInPropertyEditor<class TPropertyMemo, QPlainTextEdit>
{
    Q_OBJECT
public:
    using TInPropertyEditor::TInPropertyEditor;
    ~TMemoInProperty() override;

protected:
    bool enterLeaves() const override { return false; }
};

class TPropertyMemo : public TPropertyMultirow
{
    TV_PROPERTY_CLASS(TPropertyMemo)
public:
    using TPropertyMultirow::TPropertyMultirow;
    void PaintText(QPainter* canvas, const QRect& rect, int state) override;
    void ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus) override;
    void HideEditor() override;
    bool Merge(const TProperty* other) override;
    void Assign(const TProperty* source) override;
    QString GetText() const override { return Text; }
    void SetText(const QString& s);

    QString Text;
    int MaxLength = 0;
    TMemoInProperty* Editor = nullptr;
};

// ----- list and check rows

class TComboEditInProperty : public TInPropertyEditor<class TPropertyIntComboCustom, TComboEdit>
{
    Q_OBJECT
public:
    using TInPropertyEditor::TInPropertyEditor;
    ~TComboEditInProperty() override;
};

class TPropertyIntComboCustom : public TProperty
{
public:
    using TProperty::TProperty;
    bool HasItemImage(const QRect& rect, int index) const override;
    void DrawItemImage(int index, QPainter* canvas, bool enabled, const QRect& rect) override;
    void PaintText(QPainter* canvas, const QRect& rect, int state) override;
    void KeyDown(int& key, Qt::KeyboardModifiers shift) override;
    void ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus) override;
    void HideEditor() override;
    bool Merge(const TProperty* other) override;
    void Assign(const TProperty* source) override;
    virtual void MeasureItem(int index, int& height);
    virtual void DrawItem(int index, QPainter* canvas, bool inRow, int state, const QRect& rect);
    virtual void ItemChanged() = 0;
    virtual int GetItemIndex() const = 0;
    int ItemImageIndex(int index) const;
    void AddItem(const QString& text, int imageIndex = -1);

    QStringList Items;
    QList<int> ItemImages; // the image of each item, -1 none
    int EditorWidth = 0;
    TComboEditInProperty* Editor = nullptr;
};

class TPropertyIntCombo : public TPropertyIntComboCustom
{
    TV_PROPERTY_CLASS(TPropertyIntCombo)
public:
    using TPropertyIntComboCustom::TPropertyIntComboCustom;
    void MeasureItem(int index, int& height) override;
    void DrawItem(int index, QPainter* canvas, bool inRow, int state, const QRect& rect) override;
    void ItemChanged() override;
    int GetItemIndex() const override { return ItemIndex; }
    bool Merge(const TProperty* other) override;
    void Assign(const TProperty* source) override;
    QString GetText() const override;
    int GetAsInteger() const override { return ItemIndex; }
    double GetAsFloat() const override { return ItemIndex; }
    bool GetAsBoolean() const override { return ItemIndex != 0; }
    void SetItemIndex(int index);

    int ItemIndex = -1;
    std::function<void(TProperty*, int index, int& height)> OnMeasureItem;
    std::function<void(TProperty*, int index, bool inRow, int state, const QRect& rect, QPainter* canvas)> OnDrawItem;
};

class TPropertyBoolean : public TProperty
{
    TV_PROPERTY_CLASS(TPropertyBoolean)
public:
    using TProperty::TProperty;
    bool AlwaysPaintValue() const override { return true; }
    void PaintValue(QPainter* canvas, const QRect& rect, int state, int downX, int mouseX) override;
    void Click(int downX, int upX) override;
    void KeyDown(int& key, Qt::KeyboardModifiers shift) override;
    bool Merge(const TProperty* other) override;
    void Assign(const TProperty* source) override;
    QString GetText() const override;
    int GetAsInteger() const override { return State != 0 ? 1 : 0; }
    double GetAsFloat() const override { return State != 0 ? 1 : 0; }
    bool GetAsBoolean() const override { return State != 0; }
    void SetState(quint8 state);
    void SetChecked(bool checked) { SetState(checked ? 1 : 0); }
    bool IsChecked() const { return State != 0; }
    // 0 becomes 1, anything else 0; then the change is reported.
    void Toggle();
    // The library image of the box, by the table of looks.
    int BoxImageIndex(bool editable) const;

    quint8 State = 0;
    bool AsStateIcon = false;
    bool Radio = false;
};

// ----- numeric rows

class TPropertyControl : public TProperty
{
public:
    using TProperty::TProperty;
    bool AlwaysPaintValue() const override { return !ValueCaption.isEmpty(); }
    void PaintValue(QPainter* canvas, const QRect& rect, int state, int downX, int mouseX) override;
    void Assign(const TProperty* source) override;
    virtual QWidget* GetControl() const { return nullptr; }
    // The editor's rectangle: EditorWidth wide unless that does not fit.
    QRect EditorRect(const QRect& rect) const;

    int EditorWidth = 100;
};

class TPropertyInteractive : public TPropertyControl
{
public:
    using TPropertyControl::TPropertyControl;
    bool Immediate = false;
};

class TPropertyNumber : public TPropertyInteractive
{
public:
    using TPropertyInteractive::TPropertyInteractive;
    void Assign(const TProperty* source) override;
    virtual void SetNone(bool none) = 0;
    virtual void SetAllowNone(bool allowNone) = 0;

    bool AllowNone = false;
    bool None = false;
    QStringList Suggestions;
};

class TIntegerEditInProperty : public TInPropertyEditor<class TPropertyInteger, TIntegerEdit>
{
    Q_OBJECT
public:
    using TInPropertyEditor::TInPropertyEditor;
    ~TIntegerEditInProperty() override;
};

class TPropertyInteger : public TPropertyNumber
{
    TV_PROPERTY_CLASS(TPropertyInteger)
public:
    using TPropertyNumber::TPropertyNumber;
    ~TPropertyInteger() override;
    void KeyDown(int& key, Qt::KeyboardModifiers shift) override;
    void ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus) override;
    void HideEditor() override;
    bool Merge(const TProperty* other) override;
    void Assign(const TProperty* source) override;
    QString GetText() const override;
    int GetAsInteger() const override { return Value; }
    double GetAsFloat() const override { return Value; }
    bool GetAsBoolean() const override { return Value != 0; }
    QWidget* GetControl() const override;
    void SetNone(bool none) override;
    void SetAllowNone(bool allowNone) override;
    void SetValue(int value);

    int Value = 0;
    int MinValue = -2147483647;
    int MaxValue = 2147483647;
    int Step = 1;
    TIntegerEditInProperty* Editor = nullptr;
    double Factor = 0;

private:
    void takeEdit();
};

class TFloatEditInProperty : public TInPropertyEditor<class TPropertyDouble, TFloatEdit>
{
    Q_OBJECT
public:
    using TInPropertyEditor::TInPropertyEditor;
    ~TFloatEditInProperty() override;
};
class TFloatEditInPropertyPaired : public TFloatEditInProperty
{
    Q_OBJECT
public:
    using TFloatEditInProperty::TFloatEditInProperty;
    ~TFloatEditInPropertyPaired() override;
};
class TPicketEditInProperty : public TInPropertyEditor<class TPropertyDouble, TPicketEdit>
{
    Q_OBJECT
public:
    using TInPropertyEditor::TInPropertyEditor;
    ~TPicketEditInProperty() override;
};

class TPropertyDouble : public TPropertyNumber
{
    TV_PROPERTY_CLASS(TPropertyDouble)
public:
    using TPropertyNumber::TPropertyNumber;
    void KeyDown(int& key, Qt::KeyboardModifiers shift) override;
    void ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus) override;
    void HideEditor() override;
    bool Merge(const TProperty* other) override;
    void Assign(const TProperty* source) override;
    QString GetText() const override;
    int GetAsInteger() const override;
    double GetAsFloat() const override { return None ? 0 : Value; }
    bool GetAsBoolean() const override { return !IsZero(Value); }
    QWidget* GetControl() const override { return Editor; }
    void SetNone(bool none) override;
    void SetAllowNone(bool allowNone) override;
    void SetValue(double value);
    // The digits shown: Digits, or the root's when negative.
    int ShownDigits() const;
    TCustomFloatEdit* MainEditor() const;

    double Value = 0;
    double MinValue = -1.7e308;
    double MaxValue = 1.7e308;
    double Step = 1.0;
    QWidget* Editor = nullptr; // a TFloatEditInProperty or TPicketEditInProperty
    TFloatEditInPropertyPaired* PairedEditor = nullptr;
    quint8 PlusDigits = 0;
    quint8 Decimal = 0;
    int Digits = -1;
    double Factor = 0;
    qint16 FactorExtraDigits = 0;

    void takeMainEdit();
    void takePairedEdit();
};

// ----- date and point rows

class TTimeEditInProperty : public TInPropertyEditor<class TPropertyDateTime, TTimeEdit>
{
    Q_OBJECT
public:
    using TInPropertyEditor::TInPropertyEditor;
    ~TTimeEditInProperty() override;
};

class TPropertyDateTime : public TPropertyInteractive
{
    TV_PROPERTY_CLASS(TPropertyDateTime)
public:
    explicit TPropertyDateTime(TProperties* properties);
    void KeyDown(int& key, Qt::KeyboardModifiers shift) override;
    void ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus) override;
    void HideEditor() override;
    bool Merge(const TProperty* other) override;
    void Assign(const TProperty* source) override;
    QString GetText() const override;
    int GetAsInteger() const override { return qRound(Value); }
    double GetAsFloat() const override { return Value; }
    bool GetAsBoolean() const override { return !IsZero(Value); }
    QWidget* GetControl() const override { return Editor; }
    void SetValue(double value);
    void SetStyle(TDateTimeStyle style);
    void SetNone(bool none);

    double Value;
    TTimeEditInProperty* Editor = nullptr;
    bool AllowNone = false;
    bool None = false;
    TDateTimeStyle Style = dtDate;
    TTimeViewStyle TimeView = dtHourMinSec;

private:
    void takeEdit();
};
// The time format of a view style: short or long time, or a milliseconds
// format built from the locale.
QString PropertyTimeFormat(TTimeViewStyle view, const QLocale& locale);

class TFloatPoint1InProperty : public TInPropertyEditor<class TPropertyPoint, TFloatEdit>
{
    Q_OBJECT
public:
    using TInPropertyEditor::TInPropertyEditor;
    ~TFloatPoint1InProperty() override;

protected:
    bool handleTab(bool shift) override;
};
class TPicketPoint1InProperty : public TInPropertyEditor<class TPropertyPoint, TPicketEdit>
{
    Q_OBJECT
public:
    using TInPropertyEditor::TInPropertyEditor;
    ~TPicketPoint1InProperty() override;

protected:
    bool handleTab(bool shift) override;
};
class TFloatPoint2InProperty : public TInPropertyEditor<class TPropertyPoint, TFloatEdit>
{
    Q_OBJECT
public:
    using TInPropertyEditor::TInPropertyEditor;
    ~TFloatPoint2InProperty() override;

protected:
    bool handleTab(bool shift) override;
};

class TPropertyPoint : public TProperty
{
    TV_PROPERTY_CLASS(TPropertyPoint)
public:
    using TProperty::TProperty;
    void KeyDown(int& key, Qt::KeyboardModifiers shift) override;
    void ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus) override;
    void HideEditor() override;
    bool Merge(const TProperty* other) override;
    void Assign(const TProperty* source) override;
    QString GetText() const override;
    int GetAsInteger() const override { return qRound(X); }
    double GetAsFloat() const override { return X; }
    bool GetAsBoolean() const override;
    void SetPoint(const TDoublePoint& point);
    void SetNoneX(bool none);
    void SetNoneY(bool none);
    TCustomFloatEdit* XEditor() const;

    double X = 0;
    double Y = 0;
    double Step = 1.0;
    QWidget* EditorX = nullptr; // a TFloatPoint1InProperty or TPicketPoint1InProperty
    TFloatPoint2InProperty* EditorY = nullptr;
    int EditorWidth = 200;
    bool AllowNone = false;
    bool NoneX = false;
    bool NoneY = false;
    bool Immediate = false;
    quint8 PlusDigits = 0;
    quint8 Decimal = 0;
    bool XRangeCheck = false;
    double MinValue = 0;
    double MaxValue = 0;
    bool YRangeCheck = false;

    void takeEdit(QObject* sender);
};
// P.X from Default when NoneX, else the row's X; likewise Y.
void ResolvePoint(const TPropertyPoint* row, const TDoublePoint& defaultPoint, TDoublePoint& p);

class TAngleEditInProperty : public TInPropertyEditor<class TPropertyAngle, TAngleEdit>
{
    Q_OBJECT
public:
    using TInPropertyEditor::TInPropertyEditor;
    ~TAngleEditInProperty() override;
    // Past the last part the focus goes back to the tree, to the next row.
    void FocusNextControl() override;

protected:
    bool handleTab(bool shift) override;
};

// An angle held in radians and edited in degrees, minutes and seconds.
class TPropertyAngle : public TProperty
{
    TV_PROPERTY_CLASS(TPropertyAngle)
public:
    using TProperty::TProperty;
    void KeyDown(int& key, Qt::KeyboardModifiers shift) override;
    void ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus) override;
    void HideEditor() override;
    bool Merge(const TProperty* other) override;
    void Assign(const TProperty* source) override;
    QString GetText() const override;
    int GetAsInteger() const override;
    double GetAsFloat() const override { return Value; }
    bool GetAsBoolean() const override { return !IsZero(Value); }
    void SetValue(double value);
    void SetNone(bool none);
    // The angle text format of a precision: 2, 4 or 9.
    static quint8 AngleFormatOf(TAnglePrecision precision);

    double Value = 0;
    TAngleRange Range = arUnlimited;
    TAngleOrigin Origin = aoRightCCW;
    TAnglePrecision Precision = apDegreesMinutesSeconds;
    TAngleEditInProperty* Editor = nullptr;
    int EditorWidth = 150;
    bool AllowNone = false;
    bool None = false;
    bool Immediate = false;

    void takeEdit();
};

// ----- folder, computer, picture and binary rows

class TPropertyFolderComputer : public TPropertyTextCustom
{
public:
    using TPropertyTextCustom::TPropertyTextCustom;
    void ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus) override;
    void HideEditor() override;
    virtual void TextChanged() = 0;
};

class TPropertyFolder : public TPropertyFolderComputer
{
    TV_PROPERTY_CLASS(TPropertyFolder)
public:
    explicit TPropertyFolder(TProperties* properties);
    bool Merge(const TProperty* other) override;
    void Assign(const TProperty* source) override;
    QString GetText() const override { return Folder; }
    void TextChanged() override;
    // Opens the folder dialog; a confirmed choice is taken and reported.
    void Browse();

    QString Folder;
    QString Instruction;
    QString Root;
};

class TPropertyComputer : public TPropertyFolderComputer
{
    TV_PROPERTY_CLASS(TPropertyComputer)
public:
    explicit TPropertyComputer(TProperties* properties);
    bool Merge(const TProperty* other) override;
    void Assign(const TProperty* source) override;
    QString GetText() const override { return Computer; }
    void TextChanged() override;
    void Browse();

    QString Computer;
    QString Instruction;
};

// Runs a browse dialog: folder (kind 0) or computer (1). Tests replace it.
using TPropertyBrowseHook
    = std::function<bool(int kind, const QString& instruction, const QString& root, QString& value)>;
void SetPropertyBrowseHook(TPropertyBrowseHook hook);

class TPropertyPicture : public TPropertyMultirow
{
    TV_PROPERTY_CLASS(TPropertyPicture)
public:
    using TPropertyMultirow::TPropertyMultirow;
    bool AlwaysPaintValue() const override { return true; }
    void PaintText(QPainter* canvas, const QRect& rect, int state) override;
    void Assign(const TProperty* source) override;
    void SetPicture(const QImage& picture) { Picture = picture; }

    QImage Picture;
};
// The largest rectangle with the graphic's aspect that starts at the top-left
// of rect and fits in it; empty for an empty graphic.
QRect FitPictureRect(const QSize& graphic, const QRect& rect);
// The picture a field holds: a blob longer than 8 bytes with the header
// (count 1, type $0100, size = length - 8) and a bitmap after it; else none.
QImage PictureFromField(const QByteArray& blob);

class TPropertyBinary : public TPropertyMultirow
{
    TV_PROPERTY_CLASS(TPropertyBinary)
public:
    using TPropertyMultirow::TPropertyMultirow;
    bool AlwaysPaintValue() const override { return true; }
    void PaintText(QPainter* canvas, const QRect& rect, int state) override;
    void Assign(const TProperty* source) override;
    void SetBytes(const QByteArray& bytes) { Bytes = bytes; }

    QByteArray Bytes;
};
// The dump lines a row of rect's height shows: one per 10 pixels while the
// line ends above the bottom, 16 bytes each.
QStringList BinaryDumpLines(const QByteArray& bytes, const QRect& rect);

// ---------------------------------------------------------------------------
// The tree

// Posted to the tree: a row changed (WM_USER+1) or a verb was chosen (WM_USER+2).
inline constexpr QEvent::Type PropertyChangeEvent = QEvent::Type(QEvent::User + 1);
inline constexpr QEvent::Type PropertyVerbEvent = QEvent::Type(QEvent::User + 2);

class TPropertyTree : public TCustomPropTreeView
{
    Q_OBJECT
public:
    explicit TPropertyTree(QWidget* parent = nullptr);
    ~TPropertyTree() override;

    TTreeProperties* Properties() const { return m_properties.get(); }
    TProperty* GetSelectedProperty() const;
    void SelectProperty(TProperty* prop);
    IContainer* Container() const { return m_container; }
    void SetContainer(IContainer* container) { m_container = container; }

    virtual void DoPropertyChange(TProperty* prop, bool stateClicked);
    virtual void DoPropertyIconClick(TProperty* prop);

    std::function<void(QObject* sender, TProperty* prop, bool stateClicked)> OnPropertyChange;
    std::function<void(QObject* sender, TProperty* prop)> OnPropertyIconClick;

    bool FocusEditorOnShow = false;
    TProperty* PressedRow() const { return m_pressedRow; }
    int PressedAction() const { return m_pressedAction; }

    // The row a node carries; null for none or a placeholder.
    static TProperty* RowOf(const TTreeNode* node);
    // x relative to the value area.
    int ValueX(int clientX) const { return clientX - GetDividerPos() - 3; }
    // How many posted notifications were dropped because their row had gone.
    int StaleNotifications() const { return m_staleNotifications; }

    void DrawParamArea(TTreeNode* node, QPainter* painter, TCustomDrawState state, const QRect& rect) override;
    void ShowEditor(TTreeNode* node, TCustomPropTreeView* tree, const QRect& rect) override;
    void HideEditor(TTreeNode* node) override;
    bool IsNodeEnabled(TTreeNode* node, bool forLayerIcon) override;
    TTreeNodeState DoGetNodeState(TTreeNode* node) override;
    TTreeDrawOptions DoGetNodeDrawOptions(TTreeNode* node) override;
    void DoBeforeDrawNode(TTreeNode* node) override;
    QColor DoGetNodeBackground(TTreeNode* node) override;
    void DoBeforeDrawNodeText(TTreeNode* node, QPainter* painter, QRect& textRect) override;
    void DoMeasureNode(
        TTreeNode* node, bool& resizable, int& heightFactor, int& minHeightFactor, int& maxHeightFactor) override;
    void DoNodeResize(TTreeNode* node, int heightFactor) override;
    void DoRowSelectClick(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;
    void DoForceExpand(TTreeNode* node) override;
    void DoExpanded(TTreeNode* node) override;
    void DoCollapsed(TTreeNode* node) override;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void NodeDeleting(TTreeNode* node) override;

private:
    friend class TProperty;
    friend class TPropertyMenu;
    friend class TProperties;
    void postChange(TProperty* row, bool stateClicked);
    void postVerb(TPropertyMenu* menu, int index);
    void clearNodeLinks(TTreeNode* node);
    void triggerAction(TProperty* row, int index, TTreeNode* node);

    std::unique_ptr<TTreeProperties> m_properties;
    IContainer* m_container = nullptr;
    TProperty* m_pressedRow = nullptr;
    int m_pressedAction = -1;
    int m_downX = 0;
    int m_staleNotifications = 0;
    bool m_settingExpansion = false;
};
