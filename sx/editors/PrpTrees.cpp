/*
 * Implements a tree of editable property rows. Collections own rows, a row may own a nested
 * collection, and a tree node points to its row through Data. A setter writes a value into the
 * open editor or repaints the row; an editor's signal writes it back into the row, which posts an
 * event that the tree later passes to its handler. Rebuilding runs between BeginUpdate and
 * EndUpdate: Clear leaves placeholders in the nodes, new rows are added, and UpdateNodes matches
 * them to old nodes by ids. Expansion and heights set by the user are remembered process-wide by
 * ids.
 */
#include "sx/editors/PrpTrees.h"

#include "platform/core/AnsiCodec.h"
#include "sx/base/TextUtils.h"
#include "sx/controls/FrmtText.h"
#include "sx/controls/GrpUtils.h"
#include "sx/controls/VelkaRes.h"
#include "sx/controls/VelkaResRegs.h"
#include "sx/editors/FoldDlgs.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSet>
#include <QStyleOptionButton>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
// The counter is raised before it is returned, so the first id handed out is 1000000001. Ids that
// a program writes as constants must stay below that range to keep clear of the drawn ones. It is
// a plain int, so ids are to be drawn on one thread.
int s_lastPropertyId = 1000000000;

[[noreturn]] void raise(const char* message)
{
    throw EPropertyError(QString::fromUtf8(message));
}

// clBtnFace and the silver of the value column's edges.
const QColor ButtonFace(0xF0, 0xF0, 0xF0);
const QColor Silver(0xC0, 0xC0, 0xC0);

// The remembered collapsed state and height of rows, by ids, for every tree
// of the process.
QHash<TPropertyIds, quint8>& collapsedMemory()
{
    // Holds 1 for collapsed and 0 for expanded. The key is the four ids alone, so two rows with
    // equal ids in different trees or of different classes share one entry. An entry appears when
    // a node is expanded or collapsed outside the m_settingExpansion flag; until then the row's
    // own Collapsed counts.
    static QHash<TPropertyIds, quint8> memory;
    return memory;
}
QHash<TPropertyIds, int>& rowCountMemory()
{
    // Filled by DoNodeResize with the height factor the user dragged to. Without an entry
    // PropertyNodeRowCount() falls back to the row's Rows.
    static QHash<TPropertyIds, int> memory;
    return memory;
}

// Gives null for a null collection, for one whose owner row is detached, and for a root that
// belongs to no tree. Callers take null to mean that there is nothing on screen to update.
TTreeProperties* treeRootOf(const TProperties* properties)
{
    return properties ? dynamic_cast<TTreeProperties*>(properties->GetRoot()) : nullptr;
}

// A row's own HideEditor cannot run from the base destructor, so whoever frees
// a row closes its editor first.
void freeRow(TProperty* row)
{
    if (row) {
        row->HideEditor();
        delete row;
    }
}

TPropertyBrowseHook& browseHook()
{
    // An empty hook is the normal state: runBrowse() then opens the real dialogs.
    static TPropertyBrowseHook hook;
    return hook;
}

// A flag set while a scope lives.
class Quiet
{
public:
    // The earlier value is saved rather than assumed to be false, so that an inner scope on the
    // same flag does not switch it off while an outer one still needs it.
    explicit Quiet(bool& flag)
        : m_flag(flag)
        , m_saved(flag)
    {
        flag = true;
    }
    ~Quiet() { m_flag = m_saved; }

private:
    bool& m_flag;
    bool m_saved;
};

// Rows whose editor report is being written into them by the row itself.
QSet<const TProperty*>& quietRows()
{
    static QSet<const TProperty*> rows;
    return rows;
}
class QuietRow
{
public:
    // m_added is worked out before the constructor body inserts the row. If an outer scope already
    // made the row quiet, m_added is false and the inner destructor leaves the entry alone, so the
    // row stays quiet until the outermost scope ends.
    explicit QuietRow(const TProperty* row)
        : m_row(row)
        , m_added(!quietRows().contains(row))
    {
        quietRows().insert(row);
    }
    ~QuietRow()
    {
        if (m_added) {
            quietRows().remove(m_row);
        }
    }

private:
    const TProperty* m_row;
    bool m_added;
};
bool isQuiet(const TProperty* row)
{
    return quietRows().contains(row);
}

// Takes a row's editor down: hidden, cut from the row (so its last reports go
// nowhere), the slot cleared before the delete so nothing reaches it midway.
template<class Editor> void dropEditor(Editor*& slot)
{
    if (Editor* editor = slot) {
        editor->hide();
        editor->unlink();
        slot = nullptr;
        delete editor;
    }
}

// The same for a slot that holds one of two editor kinds (a plain or a picket
// number editor).
template<class First, class Second> void dropEitherEditor(QWidget*& slot)
{
    if (QWidget* editor = slot) {
        editor->hide();
        // The slot is a bare QWidget pointer and QWidget has no unlink(), so the kind has to be
        // found by casting. An editor of a third kind would be deleted without being cut from its
        // row, so both template arguments must cover what the slot can hold.
        if (auto* first = dynamic_cast<First*>(editor)) {
            first->unlink();
        } else if (auto* second = dynamic_cast<Second*>(editor)) {
            second->unlink();
        }
        slot = nullptr;
        delete editor;
    }
}

// Shows a row's new value: in its open editor, without the editor's report
// coming back into the row, or by repainting the row when none is open.
template<class Editor, class Show> void showInEditor(TProperty* row, Editor* editor, Show show)
{
    if (editor) {
        QuietRow quiet(row);
        show(editor);
    } else {
        row->InvalidateRow();
    }
}

// A row's none state; shown in its editor only while the row allows none.
template<class Row> void showNone(Row* row, bool none)
{
    if (row->None == none) {
        return;
    }
    // The state is stored even when the row does not allow none; in that case neither the editor
    // nor the screen changes, and ShowEditor hands the stored state over the next time it runs.
    row->None = none;
    if (row->AllowNone) {
        showInEditor(row, row->Editor, [&](auto* editor) { editor->SetNone(none); });
    }
}

void setEditorCommon(TCustomComplexEdit* edit)
{
    edit->SetAutoSize(false);
    edit->SetModifyByReturn(mbrEnableDialogEnter);
}

// The largest width of two editors' value: 0 when either is 0.
int mergeWidth(int a, int b)
{
    // For the callers 0 means no limit, so the unlimited side wins: 80 and 120 give 120, while 80
    // and 0 give 0.
    return a == 0 || b == 0 ? 0 : std::max(a, b);
}

// Merge's step of one row class: the base's Merge has decided whether the rows
// are of one kind; Own merges the fields the class adds from the other row.
template<class Row, class Own> bool mergeOwn(bool baseMerged, const TProperty* other, Own&& own)
{
    if (!baseMerged) {
        return false;
    }
    // The downcast relies on TProperty::Merge having compared ClassType() first: after it returned
    // true, both rows are of the same class.
    own(*static_cast<const Row*>(other));
    return true;
}

// A field the merged rows disagree on falls back to Blank.
template<class T> void keepCommon(T& field, const T& other, const T& blank = T())
{
    // The default blank is an empty text or 0; callers whose blank differs pass it, such as -1 for
    // an item index or 2 for a check state. Once a field is blank it stays blank however many
    // further rows are merged in.
    if (field != other) {
        field = blank;
    }
}

// Rows that disagree on a value show none, and so must allow it.
void noneUnlessSame(bool same, bool& none, bool& allowNone)
{
    if (!same) {
        none = true;
        allowNone = true;
    }
}

// The editing settings a number, angle or point row merges alike.
template<class Row> void mergeEditing(Row& row, const Row& other)
{
    // None is allowed if either row allows it, while Immediate survives only when both rows have
    // it: one row that reports at the end of editing makes the merged row do the same.
    row.EditorWidth = mergeWidth(row.EditorWidth, other.EditorWidth);
    row.AllowNone = row.AllowNone || other.AllowNone;
    row.Immediate = row.Immediate && other.Immediate;
}

// The merge of a number row of either kind: one exact value or none (a NaN
// counts as different), the widest range, the finest step, a common factor.
template<class Row> void mergeNumber(Row& row, const Row& other)
{
    // Example: value 5, range 0 to 10, step 1, merged with value 7, range 5 to 20, step 0.5, gives
    // none, range 0 to 20, step 0.5. A Factor of 0 switches the second, multiplied value off, so
    // rows with different factors show just one number.
    noneUnlessSame(row.Value == other.Value, row.None, row.AllowNone);
    row.MinValue = std::min(row.MinValue, other.MinValue);
    row.MaxValue = std::max(row.MaxValue, other.MaxValue);
    row.Step = std::min(row.Step, other.Step);
    mergeEditing(row, other);
    row.None = row.None || other.None;
    if (!SameValue(row.Factor, other.Factor)) {
        row.Factor = 0;
    }
}

// A number row's range and step from a range record.
template<class Row, class Range> Row* withRange(Row* row, const Range& range)
{
    // The fields are written directly. The value set before is not checked against the new range,
    // and an open editor learns the limits at its next ShowEditor.
    row->MinValue = range.MinValue;
    row->MaxValue = range.MaxValue;
    row->Step = range.Step;
    return row;
}

// Assign's step of one row class: the fields it adds, copied from a source of
// the same class.
template<class Row, class Source, class... Fields> void copyOwn(Row* row, const Source* source, Fields... fields)
{
    // A source of another class is skipped without an error, so assigning between different kinds
    // of row copies just the part they share. The fields are assigned directly, past any setter,
    // which means no repaint and no update of an open editor; values that an editor shows are
    // therefore assigned through their setters instead.
    if (const auto* from = dynamic_cast<const Row*>(source)) {
        ((row->*fields = from->*fields), ...);
    }
}

// A number row's (first) editor: a picket editor when the row shows plus
// digits, else a plain one.
template<class Picket, class Plain, class Row> TCustomFloatEdit* newNumberEditor(Row* row)
{
    // The choice is made when the editor is created. A later change of PlusDigits or Decimal does
    // not reach an editor that is already open; it has to be hidden and shown again.
    if (row->PlusDigits != 0) {
        auto* picket = new Picket(row);
        picket->SetPlusDigits(row->PlusDigits);
        picket->SetDecimal(row->Decimal);
        return picket;
    }
    return new Plain(row);
}

// An editor hands its value to the row on each change when the row is
// Immediate, else once editing ends; never while the row itself fills it.
template<class Take>
void connectTakeEdit(TCustomComplexEdit* editor, const TProperty* row, const bool& immediate, Take take)
{
    // The immediate parameter is a reference to the row's own field, so switching Immediate takes
    // effect without connecting again. It also means that the row must outlive the editor, which
    // freeRow() ensures by hiding the editor before the delete. Both signals are connected, and
    // the flag decides which of the two is listened to.
    QObject::connect(editor, &TCustomComplexEdit::change, [row, &immediate, take] {
        if (immediate && !isQuiet(row)) {
            take();
        }
    });
    QObject::connect(editor, &TCustomComplexEdit::modify, [row, &immediate, take](CmplxEdt::TModifyReason) {
        if (!immediate && !isQuiet(row)) {
            take();
        }
    });
}

// Fixed notation with the process-wide decimal separator, as the edits write.
QString fixed(double value, int digits)
{
    // The C locale writes no group separators, so just the point needs replacing: 1234.5 with 2
    // digits and a comma as the separator gives "1234,50". Negative digits count as 0.
    QString text = QLocale::c().toString(value, 'f', std::max(digits, 0));
    text.replace(QLatin1Char('.'), decimalSeparator());
    return text;
}

void placeEditor(QWidget* editor, TPropertyTree* parent, const QRect& rect, bool focus)
{
    // Setting a parent hides a widget in Qt, so it is done only when the parent really changes,
    // and before show(). The focus moves on request alone; otherwise it stays in the tree and the
    // arrow keys keep walking through the rows.
    if (editor->parentWidget() != parent->viewport()) {
        editor->setParent(parent->viewport());
    }
    editor->setGeometry(rect);
    editor->show();
    if (focus && !editor->hasFocus()) {
        editor->setFocus();
    }
    editor->update();
}

QDateTime qDateTimeOf(double value)
{
    // The value counts days from 30 December 1899, with the time of day as the fraction: 1.25 is
    // 1.25 * 86400000 = 108000000 milliseconds, that is 31 December 1899, 06:00. Rounding to whole
    // milliseconds keeps a binary fraction from landing one millisecond short.
    static const QDateTime origin(QDate(1899, 12, 30), QTime(0, 0));
    return origin.addMSecs(qint64(std::llround(value * 86400000.0)));
}

double nowAsDateTime()
{
    // The reverse of qDateTimeOf(): milliseconds since the same origin, divided by the
    // milliseconds of a day. Both functions must keep the same origin.
    static const QDateTime origin(QDate(1899, 12, 30), QTime(0, 0));
    return origin.msecsTo(QDateTime::currentDateTime()) / 86400000.0;
}
} // namespace

int NewPropertyId()
{
    return ++s_lastPropertyId;
}

std::vector<int> NewPropertyIdBlock(int count)
{
    std::vector<int> ids;
    // A negative count would turn into a huge unsigned size in reserve(), so it is raised to 0;
    // the loop then adds nothing and the block is empty. The ids of a block follow one another
    // without gaps.
    ids.reserve(std::max(count, 0));
    for (int i = 0; i < count; ++i) {
        ids.push_back(NewPropertyId());
    }
    return ids;
}

size_t qHash(const TPropertyIds& ids, size_t seed) noexcept
{
    // QHash finds this function by the type of its key. All four ids take part, and their order
    // matters to qHashMulti.
    return qHashMulti(seed, ids.Id1, ids.Id2, ids.Id3, ids.Id4);
}

QColor PropertyColorToQColor(int color)
{
    // The lowest byte is red: 0x0000FF is red and 0xFF0000 is blue, the other way round from Qt's
    // own QRgb. The top byte is ignored, so special values such as clDefault have to be sorted out
    // before the call.
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// ---------------------------------------------------------------------------
// Actions

void TPropertyAction::Assign(const TPropertyAction* source)
{
    if (source) {
        // Property is left out on purpose of ownership: the copy belongs to another row, and
        // whoever clones an action sets it, as TProperty::Assign() does.
        copyOwn(this, source, &TPropertyAction::Enabled, &TPropertyAction::HitLeft, &TPropertyAction::HitRight);
    }
}

// The caller owns the returned object. Its class must match this one, since Assign() copies the
// caption, image and handler only between two buttons.
TPropertyAction* TPropertyButton::Clone() const
{
    auto* clone = new TPropertyButton;
    clone->Assign(this);
    return clone;
}

void TPropertyButton::Assign(const TPropertyAction* source)
{
    TPropertyAction::Assign(source);
    copyOwn(this, source, &TPropertyButton::Caption, &TPropertyButton::ImageIndex, &TPropertyButton::OnClick);
}

TPropertyVerb* TPropertyVerb::Clone() const
{
    auto* clone = new TPropertyVerb;
    clone->Assign(this);
    return clone;
}

void TPropertyVerb::Assign(const TPropertyVerb* source)
{
    if (source) {
        copyOwn(this, source, &TPropertyVerb::Caption, &TPropertyVerb::ImageIndex, &TPropertyVerb::Enabled,
            &TPropertyVerb::Checked, &TPropertyVerb::Tag);
    }
}

// Menus copy their verbs through this virtual call. Without the override a copied menu would hold
// plain TPropertyVerb objects and lose every Proc.
TPropertyVerb* TPropertyVerbProc::Clone() const
{
    auto* clone = new TPropertyVerbProc;
    clone->Assign(this);
    return clone;
}

void TPropertyVerbProc::Assign(const TPropertyVerb* source)
{
    TPropertyVerb::Assign(source);
    copyOwn(this, source, &TPropertyVerbProc::Proc);
}

TPropertyVerb* TPropertyVerbContainerProc::Clone() const
{
    auto* clone = new TPropertyVerbContainerProc;
    clone->Assign(this);
    return clone;
}

void TPropertyVerbContainerProc::Assign(const TPropertyVerb* source)
{
    TPropertyVerbProc::Assign(source);
    copyOwn(this, source, &TPropertyVerbContainerProc::Container);
}

// Verb events still in the queue hold the shared cell, not the menu. Emptying the cell lets the
// tree see on delivery that the menu is gone.
TPropertyMenu::~TPropertyMenu()
{
    if (m_handle) {
        *m_handle = nullptr;
    }
}

TPropertyAction* TPropertyMenu::Clone() const
{
    auto* clone = new TPropertyMenu;
    clone->Assign(this);
    return clone;
}

void TPropertyMenu::Assign(const TPropertyAction* source)
{
    TPropertyAction::Assign(source);
    if (auto* menu = dynamic_cast<const TPropertyMenu*>(source)) {
        Compact = menu->Compact;
        // The own list is emptied before the source is read, so the source has to be another menu.
        // Verbs are cloned and not shared, because both menus own theirs.
        m_verbs.clear();
        for (const auto& verb : menu->m_verbs) {
            m_verbs.emplace_back(verb->Clone());
        }
    }
}

// An empty verbClass gives a plain TPropertyVerbProc. The menu owns the verb from the second line
// on; the returned pointer is for setting further fields and lasts as long as the verb stays in
// the menu.
TPropertyVerbProc* TPropertyMenu::AddVerb(const QString& caption, int imageIndex, const TPropertyVerbClass& verbClass,
    bool enabled, const TPropertyVerbProcedure& proc)
{
    TPropertyVerbProc* verb = verbClass ? verbClass() : new TPropertyVerbProc;
    m_verbs.emplace_back(verb);
    verb->Caption = caption;
    verb->ImageIndex = imageIndex;
    verb->Enabled = enabled;
    verb->Proc = proc;
    return verb;
}

TPropertyVerb* TPropertyMenu::AddSeparator()
{
    auto* verb = new TPropertyVerb;
    // The caption "-" is what Popup() recognises as a separator. A separator takes up an index
    // like any other verb, so it counts in the numbers passed to GetVerb().
    verb->Caption = QStringLiteral("-");
    m_verbs.emplace_back(verb);
    return verb;
}

TPropertyVerb* TPropertyMenu::GetVerb(int index) const
{
    if (index < 0 || index >= GetVerbCount()) {
        raise("Недопустимый номер команды меню в свойстве");
    }
    return m_verbs[size_t(index)].get();
}

// Builds a temporary menu from the verbs, shows it and waits for the choice. A chosen verb is not
// run from the menu's signal: VerbClick() posts it to the tree. A menu whose row is in no tree
// still opens, but its commands do nothing and show no icons.
void TPropertyMenu::Popup(const QPoint& screenPoint, const QRect& screenRect)
{
    QMenu menu;
    TPropertyTree* tree = Property ? Property->Tree() : nullptr;
    for (int i = 0; i < GetVerbCount(); ++i) {
        TPropertyVerb* verb = m_verbs[size_t(i)].get();
        if (verb->Caption == QStringLiteral("-")) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(verb->Caption);
        if (tree && verb->ImageIndex >= 0) {
            action->setIcon(SharedImageList()->icon(verb->ImageIndex));
        }
        action->setCheckable(verb->Checked);
        action->setChecked(verb->Checked);
        auto* procVerb = dynamic_cast<TPropertyVerbProc*>(verb);
        // A TPropertyVerbProc without a Proc has nothing to run and is greyed. A plain
        // TPropertyVerb follows its Enabled flag alone.
        action->setEnabled(verb->Enabled && (!procVerb || procVerb->Proc));
        // The index is captured, not the verb, and the tree looks the verb up again when the event
        // arrives. The index counts separators too.
        QObject::connect(action, &QAction::triggered, [this, i] { VerbClick(i); });
    }
    // Below the button, or above it when there is no room below.
    QPoint at(screenRect.left(), screenPoint.y());
    const QSize size = menu.sizeHint();
    if (const QScreen* screen = QGuiApplication::screenAt(screenPoint)) {
        // Example: with the usable screen ending at 1000, a point at y 950 and a menu 80 high,
        // 1030 is past the end, so the menu opens with its lower edge at the top of the button.
        if (at.y() + size.height() > screen->availableGeometry().bottom()) {
            at.setY(screenRect.top() - size.height());
        }
    }
    menu.exec(at);
    // Delivers what the menu left in the queue, the posted verb included. Its handler may rebuild
    // the rows and with them free this menu, so no member may be used after this line.
    QCoreApplication::processEvents();
}

void TPropertyMenu::VerbClick(int index)
{
    if (TPropertyTree* tree = Property ? Property->Tree() : nullptr) {
        tree->postVerb(this, index);
    }
}

std::shared_ptr<TPropertyMenu*> TPropertyMenu::Handle()
{
    // The cell is made at the first request and shared by everyone who asks later. Holders read
    // the pointer through it and find null once the destructor has run, which a plain pointer
    // could not tell them.
    if (!m_handle) {
        m_handle = std::make_shared<TPropertyMenu*>(this);
    }
    return m_handle;
}

// ---------------------------------------------------------------------------
// Collections

TProperties::TProperties(TProperty* owner)
    : m_owner(owner)
{
}

TProperties::~TProperties()
{
    for (TProperty* row : m_rows) {
        // Cleared first, so that the row's destructor does not climb through a collection that is
        // itself being destroyed to look for its root.
        row->Properties = nullptr;
        freeRow(row);
    }
}

// Null means no conversion: the ToDisplay and FromDisplay methods then hand their argument back
// unchanged.
IPropertiesCoordinates* TProperties::GetCoordinates() const
{
    const TRootProperties* root = GetRoot();
    return root ? root->GetCoordinates() : nullptr;
}

// The macro contains the return, so it must be the last thing in a getter. The fallbacks serve
// collections without a root and equal the values that restoreDefaults() sets; the two lists have
// to be kept in step.
#define ROOT_OR(getter, fallback)                                                                                      \
    const TRootProperties* root = GetRoot();                                                                           \
    return root ? root->getter() : (fallback)

QString TProperties::GetXCaption() const
{
    ROOT_OR(GetXCaption, QStringLiteral("X"));
}
QString TProperties::GetYCaption() const
{
    ROOT_OR(GetYCaption, QStringLiteral("Y"));
}
QString TProperties::GetLengthUnit() const
{
    ROOT_OR(GetLengthUnit, QStringLiteral("м"));
}
QString TProperties::GetSmallLengthUnit() const
{
    ROOT_OR(GetSmallLengthUnit, QStringLiteral("мм"));
}
QString TProperties::GetCoordinateUnit() const
{
    ROOT_OR(GetCoordinateUnit, QStringLiteral("м"));
}
QString TProperties::GetAreaUnit() const
{
    ROOT_OR(GetAreaUnit, QStringLiteral("м$^2"));
}
int TProperties::GetDigits() const
{
    ROOT_OR(GetDigits, 2);
}
#undef ROOT_OR

// Climbs from a collection to its owner row and on to that row's collection. If the climb ends at
// a collection that still has an owner row, that row is in no collection and there is no root, so
// the answer is null. A topmost collection that is not a TRootProperties gives null as well.
TRootProperties* TProperties::GetRoot() const
{
    const TProperties* top = this;
    while (top->m_owner && top->m_owner->Properties) {
        top = top->m_owner->Properties;
    }
    if (top->m_owner) {
        return nullptr;
    }
    return dynamic_cast<TRootProperties*>(const_cast<TProperties*>(top));
}

TPropertyTree* TProperties::Tree() const
{
    TTreeProperties* root = treeRootOf(this);
    return root ? root->BoundTree() : nullptr;
}

TProperty* TProperties::GetProperty(int index) const
{
    if (index < 0 || index >= Count()) {
        throw EPropertyError(QStringLiteral("List index out of bounds (%1)").arg(index));
    }
    return m_rows[size_t(index)];
}

// With wildcard a 0 among the wanted ids matches anything: 5, 0, 0, 0 finds a row with 5, 3, 1, 0.
// Without it zeros have to match zeros. The class is compared exactly, so a derived row is not
// found through its base class; a null class accepts all. The first match in row order wins, and
// -1 means none.
int TProperties::IndexOfIds(int id1, int id2, int id3, int id4, TPropertyClass propClass, bool wildcard) const
{
    const int want[4] = {id1, id2, id3, id4};
    for (int i = 0; i < Count(); ++i) {
        const TProperty* row = m_rows[size_t(i)];
        if (propClass && row->ClassType() != propClass) {
            continue;
        }
        const int have[4] = {row->Ids.Id1, row->Ids.Id2, row->Ids.Id3, row->Ids.Id4};
        bool match = true;
        for (int k = 0; k < 4 && match; ++k) {
            match = (wildcard && want[k] == 0) || want[k] == have[k];
        }
        if (match) {
            return i;
        }
    }
    return -1;
}

TProperty* TProperties::FindExact(const TPropertyIds& ids, TPropertyClass propClass) const
{
    // Rows of different classes may share ids, so the index can hold several entries for one key.
    // They stand next to each other in the hash, and the walk stops at the first entry with
    // another key.
    for (auto it = m_byIds.constFind(ids); it != m_byIds.cend() && it.key() == ids; ++it) {
        if (it.value()->ClassType() == propClass) {
            return it.value();
        }
    }
    return nullptr;
}

TProperty* TProperties::FindProperty(
    const std::function<bool(TProperty*, void*)>& predicate, void* data, bool recursive) const
{
    if (!predicate) {
        return nullptr;
    }
    // Depth first: a row is tested before its own subrows, and these before the next row. The walk
    // goes over the list itself, so the predicate must not add or remove rows.
    for (TProperty* row : m_rows) {
        if (predicate(row, data)) {
            return row;
        }
        if (recursive && row->HasSubProperties()) {
            if (TProperty* found = row->SubProperties->FindProperty(predicate, data, true)) {
                return found;
            }
        }
    }
    return nullptr;
}

void TProperties::indexRow(TProperty* row)
{
    // The entry is filed under the ids the row has now. Ids must not change while the row is in a
    // collection, or unindexRow() would look in the wrong place and leave the old entry behind.
    m_byIds.insert(row->Ids, row);
}

void TProperties::unindexRow(TProperty* row)
{
    m_byIds.remove(row->Ids, row);
}

// Takes the row out of the list and the index and does no more: the row is not freed, its node is
// not touched and its Properties still points here. The caller sees to all that.
void TProperties::detach(TProperty* row)
{
    auto it = std::find(m_rows.begin(), m_rows.end(), row);
    if (it != m_rows.end()) {
        m_rows.erase(it);
        unindexRow(row);
    }
}

// Finds or creates: a row with the same ids and class is reused and just gets the new caption, and
// index then has no effect. Missing ids are filled with zeros, so {7, 2} means 7, 2, 0, 0. A new
// row goes to the given position, or to the end when that lies outside the list.
TProperty* TProperties::AddProperty(
    TPropertyClass propClass, const QString& name, std::initializer_list<int> ids, int index)
{
    if (!propClass) {
        raise("Класс свойства не задан");
    }
    if (ids.size() == 0) {
        raise("Идентификаторы свойств не заданы");
    }
    if (ids.size() > 4) {
        raise("Задано слишком много идентификаторов свойств");
    }
    int given[4] = {0, 0, 0, 0};
    std::copy(ids.begin(), ids.end(), given);
    const TPropertyIds key {given[0], given[1], given[2], given[3]};
    if (key == TPropertyIds {}) {
        raise("Идентификаторы свойств не могут быть нулевыми");
    }
    TProperty* row = FindExact(key, propClass);
    if (!row) {
        // Owns the new row until it stands in the list and the index; from release() on, the
        // collection owns it.
        std::unique_ptr<TProperty> created(propClass->Create(this));
        created->Ids = key;
        row = created.get();
        const bool insert = index >= 0 && index < Count();
        if (insert) {
            m_rows.insert(m_rows.begin() + index, row);
        } else {
            m_rows.push_back(row);
        }
        indexRow(row);
        created.release();
        try {
            // In an update no node is made here. EndUpdate calls UpdateNodes(), which may find an
            // old node for the row instead of making a new one.
            if (!IsUpdating() && Tree()) {
                placeNewNode(row, insert ? index : -1);
            }
        } catch (...) {
            // The row is taken out again in full, so a failure while making the node leaves the
            // collection as it was before the call.
            detach(row);
            freeRow(row);
            throw;
        }
    }
    row->SetCaption(name);
    if (!IsUpdating() && row->Node) {
        row->Node->ImageIndex = row->ImageIndex;
        row->Node->SelectedIndex = row->ImageIndex;
        row->Node->StateIndex = row->StateIndex;
        if (TPropertyTree* tree = Tree()) {
            // The node is brought to the remembered state, which is no choice of the user. With
            // the flag set, DoExpanded and DoCollapsed do not write it back to the memory.
            Quiet quiet(tree->m_settingExpansion);
            row->Node->SetExpanded(!IsPropertyNodeCollapsed(row));
        }
    }
    return row;
}

void TProperties::placeNewNode(TProperty* row, int index)
{
    TPropertyTree* tree = Tree();
    TTreeNode* parent = m_owner ? m_owner->Node : nullptr;
    // A nested row whose owner has no node yet cannot be placed. It gets its node when
    // UpdateNodes() reaches the owner.
    if (m_owner && !parent) {
        return;
    }
    const int count = parent ? parent->Count() : tree->TopCount();
    const int position = index >= 0 && index < count ? index : count;
    TTreeNode* node = tree->Insert(parent, position, row->Caption);
    // Data is read back as a TPropertyNodeData pointer, so it must be stored as one; the address
    // of the TProperty itself could differ from that of its base.
    node->Data = static_cast<TPropertyNodeData*>(row);
    row->Node = node;
    tree->UpdateNodeHeight(node);
}

bool TProperties::IsUpdating() const
{
    TTreeProperties* root = treeRootOf(this);
    return root && root->UpdateCount() > 0;
}

// Cuts the rows from their nodes but leaves the nodes in the tree. Each node gets a
// TDeletedProperty that remembers the ids, for UpdateNodes() to find. The root keeps these objects
// alive until EndUpdate is done. Subrows go first, while their collections still exist.
void TProperties::leavePlaceholders()
{
    TTreeProperties* root = treeRootOf(this);
    for (TProperty* row : m_rows) {
        if (row->SubProperties) {
            row->SubProperties->leavePlaceholders();
        }
        if (row->Node && row->Node->Data == static_cast<TPropertyNodeData*>(row)) {
            auto placeholder = std::make_unique<TDeletedProperty>(row->Ids);
            row->Node->Data = static_cast<TPropertyNodeData*>(placeholder.get());
            if (root) {
                root->m_placeholders.push_back(std::move(placeholder));
            }
        }
        row->Node = nullptr;
    }
}

// There are three cases. In an update the nodes stay behind with placeholders; outside one the
// nodes are deleted at once, the whole tree for the root or just the owner's children for a nested
// collection; without a tree only the rows go. In every case the rows are freed last.
void TProperties::Clear()
{
    if (IsUpdating()) {
        leavePlaceholders();
    } else if (TPropertyTree* tree = Tree()) {
        if (!m_owner) {
            tree->Clear();
        } else if (TTreeNode* node = m_owner->Node) {
            while (node->Count() > 0) {
                tree->Delete(node->Item(node->Count() - 1));
            }
        }
    }
    std::vector<TProperty*> rows;
    // The list is swapped out and the index emptied before any row is freed, so whatever the
    // freeing calls finds an empty collection, not one with dead pointers.
    rows.swap(m_rows);
    m_byIds.clear();
    for (TProperty* row : rows) {
        row->Properties = nullptr;
        freeRow(row);
    }
}

// Brings one level of nodes into the order of m_rows and then descends. Old nodes are reused so
// that the tree does not lose its selection. Example: placeholders A, B, C and new rows C, A: step
// 2 deletes B, row C moves its node from position 1 to 0, and row A finds its node at position 1.
void TProperties::UpdateNodes()
{
    TPropertyTree* tree = Tree();
    if (!tree) {
        return;
    }
    TTreeNode* parent = m_owner ? m_owner->Node : nullptr;
    if (m_owner && !parent) {
        return;
    }
    auto levelCount = [&] { return parent ? parent->Count() : tree->TopCount(); };
    auto levelItem = [&](int i) { return parent ? parent->Item(i) : tree->TopItem(i); };
    auto placeholderOf
        = [](TTreeNode* node) { return dynamic_cast<TDeletedProperty*>(static_cast<TPropertyNodeData*>(node->Data)); };
    // 1. No rows: no nodes.
    if (m_rows.empty()) {
        if (!parent) {
            tree->Clear();
        } else {
            while (parent->Count() > 0) {
                tree->Delete(parent->Item(parent->Count() - 1));
            }
        }
        return;
    }
    // 2. Placeholders of rows that did not come back go.
    for (int i = levelCount() - 1; i >= 0; --i) {
        TTreeNode* node = levelItem(i);
        if (const TDeletedProperty* placeholder = placeholderOf(node);
            placeholder && !m_byIds.contains(placeholder->Ids)) {
            tree->Delete(node);
        }
    }
    // 3. The ids the remaining placeholders stand for.
    QHash<TPropertyIds, int> waiting;
    for (int i = 0; i < levelCount(); ++i) {
        if (const TDeletedProperty* placeholder = placeholderOf(levelItem(i))) {
            // Counted, not just noted: rows of different classes may have the same ids, and then
            // several placeholders wait under one key.
            ++waiting[placeholder->Ids];
        }
    }
    // 4. Each row takes its own node, a placeholder of its ids, or a new node.
    TTreeNode* prev = nullptr;
    for (TProperty* row : m_rows) {
        // The nodes before start already belong to the rows handled so far, so the search begins
        // here and a node found is moved to this very place.
        const int start = prev ? prev->Index() + 1 : 0;
        TTreeNode* node = nullptr;
        auto it = waiting.find(row->Ids);
        const bool hasPlaceholder = it != waiting.end() && it.value() > 0;
        // The stored node is trusted only if it sits on this level and still points back to the
        // row; otherwise it has passed to someone else.
        const bool ownsNode
            = row->Node && row->Node->Parent() == parent && row->Node->Data == static_cast<TPropertyNodeData*>(row);
        // When neither holds there is nothing to look for, and the scan over the level is skipped.
        if (hasPlaceholder || ownsNode) {
            if (hasPlaceholder) {
                --it.value();
            }
            const int count = levelCount();
            for (int i = start; i < count && !node; ++i) {
                TTreeNode* candidate = levelItem(i);
                const TDeletedProperty* placeholder = placeholderOf(candidate);
                if (candidate->Data == static_cast<TPropertyNodeData*>(row)
                    || (placeholder && placeholder->Ids == row->Ids)) {
                    node = candidate;
                }
            }
            if (node && node->Index() != start) {
                // takeRow() removes the row from the model without deleting its items, which makes
                // the view drop its selection. The selection is noted before and set again after
                // the move.
                const bool wasSelected = node->Selected();
                QStandardItem* owner
                    = parent ? static_cast<QStandardItem*>(parent) : node->model()->invisibleRootItem();
                const QList<QStandardItem*> taken = owner->takeRow(node->Index());
                owner->insertRow(start, taken);
                if (wasSelected) {
                    tree->Select(node);
                }
            }
        }
        if (!node) {
            node = tree->Insert(parent, start, row->Caption);
        }
        node->Data = static_cast<TPropertyNodeData*>(row);
        // Must be set before the descent: the nested UpdateNodes() hangs its nodes under
        // m_owner->Node and returns at once without one.
        row->Node = node;
        if (row->HasSubProperties()) {
            row->SubProperties->UpdateNodes();
        } else {
            // A reused node can still carry the children of the row it stood for earlier.
            while (node->Count() > 0) {
                tree->Delete(node->Item(node->Count() - 1));
            }
        }
        if (node->Text() != row->Caption) {
            node->SetText(row->Caption);
        }
        node->ImageIndex = row->ImageIndex;
        node->SelectedIndex = row->ImageIndex;
        node->StateIndex = row->StateIndex;
        {
            Quiet quiet(tree->m_settingExpansion);
            node->SetExpanded(!IsPropertyNodeCollapsed(row));
        }
        prev = node;
    }
    // 5. Nodes after the last row's go.
    while (levelCount() > prev->Index() + 1) {
        tree->Delete(levelItem(levelCount() - 1));
    }
}

void TProperties::PointToDisplay(const TDoublePoint& p, TDoublePoint& q) const
{
    if (IPropertiesCoordinates* c = GetCoordinates()) {
        c->PointForward(p, q);
    } else {
        q = p;
    }
}

void TProperties::PointFromDisplay(const TDoublePoint& p, TDoublePoint& q) const
{
    if (IPropertiesCoordinates* c = GetCoordinates()) {
        c->PointBack(p, q);
    } else {
        q = p;
    }
}

double TProperties::LengthToDisplay(double x) const
{
    IPropertiesCoordinates* c = GetCoordinates();
    return c ? c->LengthForward(x) : x;
}

double TProperties::LengthFromDisplay(double x) const
{
    IPropertiesCoordinates* c = GetCoordinates();
    return c ? c->LengthBack(x) : x;
}

double TProperties::AreaToDisplay(double x) const
{
    IPropertiesCoordinates* c = GetCoordinates();
    if (!c) {
        return x;
    }
    // An area is converted through the side of a square of that size. With lengths doubled, an
    // area of 4 has side 2, which becomes 4 and gives 16. The root is taken of the absolute value
    // and the sign put back afterwards. If the result equals x within SameValue's tolerance, x
    // itself is returned, so rounding in the root does not disturb unscaled areas.
    const double length = c->LengthForward(std::sqrt(std::abs(x)));
    const double area = std::copysign(length * length, x);
    return SameValue(area, x) ? x : area;
}

QString TProperties::FormatLength(double x) const
{
    return fixed(LengthToDisplay(x), GetDigits());
}

QString TProperties::FormatArea(double x) const
{
    return fixed(AreaToDisplay(x), GetDigits());
}

// ----- builders

template<class T>
T* TProperties::addTyped(TPropertyClass propClass, const QString& name, std::initializer_list<int> ids, int index)
{
    // A null propClass stands for the class of T. A class that is passed in must be T or derived
    // from it, since the result is handed back as a T.
    TProperty* row = AddProperty(propClass ? propClass : PropertyClassOf<T>(), name, ids, index);
    T* typed = dynamic_cast<T*>(row);
    if (!typed) {
        raise("Класс свойства не подходит для этой строки");
    }
    return typed;
}

TProperty* TProperties::AddLabel(const QString& name, std::initializer_list<int> ids, int index)
{
    return addTyped<TPropertyLabel>(nullptr, name, ids, index);
}

TProperty* TProperties::AddGroup(const QString& name, std::initializer_list<int> ids, int index)
{
    TProperty* row = addTyped<TPropertyLabel>(nullptr, name, ids, index);
    row->SetColor(PropertyGroupColor);
    row->SetFontStyle(fsBold);
    // Without this flag DoGetNodeDrawOptions() leaves tdoShortBackground out of the row's drawing
    // options.
    row->IndentColored = false;
    return row;
}

TPropertyText* TProperties::AddText(
    const QString& name, const QString& text, std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    TPropertyText* row = addTyped<TPropertyText>(propClass, name, ids, index);
    // The setters do not call Changed(), so filling a row through a builder sends no notification.
    // When the row already existed and its editor is open, the new text shows up in that editor.
    row->SetText(text);
    return row;
}

TPropertyTextCombo* TProperties::AddTextCombo(const QString& name, const QString& text, const QStringList& items,
    std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    TPropertyTextCombo* row = addTyped<TPropertyTextCombo>(propClass, name, ids, index);
    row->SetText(text);
    row->Items = items;
    return row;
}

TPropertyTextComboUser* TProperties::AddTextUser(const QString& name, const QString& text,
    const std::function<void(TProperty*, QStringList&)>& onGetItems, std::initializer_list<int> ids,
    TPropertyClass propClass, int index)
{
    TPropertyTextComboUser* row = addTyped<TPropertyTextComboUser>(propClass, name, ids, index);
    // The list is asked for at every ShowEditor, so the function may answer differently each time.
    // It goes in before the text, which may already refresh an open editor.
    row->OnGetItems = onGetItems;
    row->SetText(text);
    return row;
}

namespace {
void setMultirowLimits(TPropertyMultirow* row, int rows)
{
    // Example: 1 row gives limits of 1 to 20, 5 rows give 2 to 20. Both limit setters clamp the
    // current Rows as a side effect, so the wanted number is set after them.
    row->SetMinRows(rows < 3 ? rows : 2);
    row->SetMaxRows(std::max(rows, 20));
    row->SetRows(rows);
}
} // namespace

TPropertyMemo* TProperties::AddMemo(const QString& name, const QString& text, int rows, std::initializer_list<int> ids,
    TPropertyClass propClass, int index)
{
    TPropertyMemo* row = addTyped<TPropertyMemo>(propClass, name, ids, index);
    row->SetText(text);
    setMultirowLimits(row, rows);
    return row;
}

TPropertyMemo* TProperties::AddMemoField(const QString& name, const QVariant& field, int rows,
    std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    QString text;
    if (field.typeId() == QMetaType::QByteArray) {
        // One character per byte, in the system's ANSI code page.
        text = AnsiCodec::toUnicode(field.toByteArray());
    } else {
        // An invalid variant, as an empty field gives, turns into an empty text.
        text = field.toString();
    }
    return AddMemo(name, text, rows, ids, propClass, index);
}

TPropertyPicture* TProperties::AddPicture(const QString& name, const QImage& graphic, int rows,
    std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    TPropertyPicture* row = addTyped<TPropertyPicture>(propClass, name, ids, index);
    // A null graphic leaves the picture of a reused row as it was. AddPictureField() wants it
    // removed and therefore sets a null image itself afterwards.
    if (!graphic.isNull()) {
        row->SetPicture(graphic);
    }
    row->SetMinRows(rows < 3 ? rows : 2);
    row->SetMaxRows(20);
    row->SetRows(rows);
    return row;
}

// Expects an 8-byte header, little-endian, before a BMP file: a count of 1, a type of 0x0100 and
// the number of bytes that follow. A blob of 100 bytes must therefore name 92. Anything that does
// not fit, or that does not load as BMP, gives a null image instead of an error.
QImage PictureFromField(const QByteArray& blob)
{
    if (blob.size() <= 8) {
        return QImage();
    }
    const auto* p = reinterpret_cast<const uchar*>(blob.constData());
    const quint16 count = quint16(p[0] | (p[1] << 8));
    const quint16 type = quint16(p[2] | (p[3] << 8));
    // The bytes are widened to quint32 before shifting, because a byte of 0x80 or more shifted
    // left by 24 would overflow an int.
    const quint32 size = quint32(p[4]) | (quint32(p[5]) << 8) | (quint32(p[6]) << 16) | (quint32(p[7]) << 24);
    if (count != 1 || type != 0x0100 || qint64(size) != blob.size() - 8) {
        return QImage();
    }
    QImage image;
    if (!image.loadFromData(blob.mid(8), "BMP")) {
        return QImage();
    }
    return image;
}

TPropertyPicture* TProperties::AddPictureField(const QString& name, const QVariant& field, int rows,
    std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    QImage picture;
    if (field.typeId() == QMetaType::QByteArray) {
        picture = PictureFromField(field.toByteArray());
    }
    TPropertyPicture* row = AddPicture(name, picture, rows, ids, propClass, index);
    // AddPicture() ignores a null picture, so an old one in a reused row has to be cleared here.
    if (picture.isNull()) {
        row->SetPicture(QImage());
    }
    return row;
}

TPropertyBinary* TProperties::AddBinary(const QString& name, const QByteArray& bytes, int rows,
    std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    TPropertyBinary* row = addTyped<TPropertyBinary>(propClass, name, ids, index);
    row->SetBytes(bytes);
    row->SetMinRows(rows < 3 ? rows : 2);
    row->SetMaxRows(20);
    row->SetRows(rows);
    return row;
}

TPropertyBinary* TProperties::AddBinaryField(const QString& name, const QVariant& field, int rows,
    std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    QByteArray bytes;
    if (field.typeId() == QMetaType::QByteArray) {
        bytes = field.toByteArray();
    } else {
        const QString text = field.toString();
        bytes.reserve(text.size() * 2);
        // A text field is shown as its UTF-16 units, low byte first: "A" gives the bytes 41 00.
        for (QChar c : text) {
            bytes.append(char(c.unicode() & 0xFF));
            bytes.append(char(c.unicode() >> 8));
        }
    }
    return AddBinary(name, bytes, rows, ids, propClass, index);
}

TPropertyIntCombo* TProperties::AddIntCombo(const QString& name, int itemIndex, const QStringList& items,
    std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    TPropertyIntCombo* row = addTyped<TPropertyIntCombo>(propClass, name, ids, index);
    // The row may be left from an earlier call with a list of its own. Both lists are emptied
    // together and refilled through AddItem(), because they run in parallel. The index comes last
    // and is not checked; outside the list the row simply has no text.
    row->Items.clear();
    row->ItemImages.clear();
    for (const QString& item : items) {
        row->AddItem(item, -1);
    }
    row->SetItemIndex(itemIndex);
    return row;
}

TPropertyBoolean* TProperties::AddBoolean(
    const QString& name, bool checked, std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    TPropertyBoolean* row = addTyped<TPropertyBoolean>(propClass, name, ids, index);
    row->SetState(checked ? 1 : 0);
    return row;
}

TPropertyInteger* TProperties::AddInteger(
    const QString& name, int value, std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    TPropertyInteger* row = addTyped<TPropertyInteger>(propClass, name, ids, index);
    row->SetValue(value);
    return row;
}

TPropertyInteger* TProperties::AddIntegerRange(const QString& name, int value, const TPropertyIntRange& range,
    std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    return withRange(AddInteger(name, value, ids, propClass, index), range);
}

TPropertyDouble* TProperties::AddDouble(
    const QString& name, double value, std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    TPropertyDouble* row = addTyped<TPropertyDouble>(propClass, name, ids, index);
    row->SetValue(value);
    return row;
}

TPropertyDouble* TProperties::AddDoubleRange(const QString& name, double value, const TPropertyFloatRange& range,
    std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    return withRange(AddDouble(name, value, ids, propClass, index), range);
}

TPropertyDateTime* TProperties::AddDateTime(
    const QString& name, double value, std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    TPropertyDateTime* row = addTyped<TPropertyDateTime>(propClass, name, ids, index);
    // AddDate() and AddDateTime() make rows of the same class, so equal ids reuse one row and the
    // style has to be set on every call.
    row->SetStyle(dtDateTime);
    row->SetValue(value);
    return row;
}

TPropertyDateTime* TProperties::AddDate(
    const QString& name, double value, std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    TPropertyDateTime* row = addTyped<TPropertyDateTime>(propClass, name, ids, index);
    row->SetStyle(dtDate);
    row->SetValue(value);
    return row;
}

TPropertyPoint* TProperties::AddPoint(const QString& name, const TDoublePoint& point, double step,
    std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    TPropertyPoint* row = addTyped<TPropertyPoint>(propClass, name, ids, index);
    row->SetPoint(point);
    row->Step = step;
    return row;
}

TPropertyAngle* TProperties::AddAngle(
    const QString& name, double value, std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    TPropertyAngle* row = addTyped<TPropertyAngle>(propClass, name, ids, index);
    row->SetValue(value);
    return row;
}

TPropertyAngle* TProperties::AddAngleEx(const QString& name, double value, TAnglePrecision precision, TAngleRange range,
    TAngleOrigin origin, std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    TPropertyAngle* row = AddAngle(name, value, ids, propClass, index);
    row->Precision = precision;
    row->Range = range;
    row->Origin = origin;
    return row;
}

TPropertyFolder* TProperties::AddFolder(const QString& name, const QString& folder, const QString& root,
    const QString& instruction, std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    TPropertyFolder* row = addTyped<TPropertyFolder>(propClass, name, ids, index);
    row->Folder = folder;
    row->Root = root;
    row->Instruction = instruction;
    return row;
}

TPropertyComputer* TProperties::AddComputer(const QString& name, const QString& computer, const QString& instruction,
    std::initializer_list<int> ids, TPropertyClass propClass, int index)
{
    TPropertyComputer* row = addTyped<TPropertyComputer>(propClass, name, ids, index);
    row->Computer = computer;
    row->Instruction = instruction;
    return row;
}

// ----- root collections

TRootProperties::TRootProperties()
    : TProperties(nullptr)
{
    restoreDefaults();
}

TRootProperties::~TRootProperties() = default;

void TRootProperties::restoreDefaults()
{
    XCaption = QStringLiteral("X");
    YCaption = QStringLiteral("Y");
    SmallLengthUnit = QStringLiteral("мм");
    LengthUnit = QStringLiteral("м");
    CoordinateUnit = QStringLiteral("м");
    AreaUnit = QStringLiteral("м$^2");
    Digits = 2;
}

// Captions and units are set anew with every Clear(). With coordinates present the strings are
// handed over empty, not with the defaults, so one that GetCaptions() leaves alone ends up empty.
void TRootProperties::Clear()
{
    TProperties::Clear();
    restoreDefaults();
    if (m_coordinates) {
        XCaption.clear();
        YCaption.clear();
        SmallLengthUnit.clear();
        LengthUnit.clear();
        CoordinateUnit.clear();
        AreaUnit.clear();
        m_coordinates->GetCaptions(XCaption, YCaption, SmallLengthUnit, LengthUnit, CoordinateUnit, AreaUnit);
        Digits = m_coordinates->GetDigits();
    }
}

void TRootProperties::SetCoordinates(ComPtr<IPropertiesCoordinates> coordinates)
{
    // The conversions use the new object at once, while the captions, units and digits follow at
    // the next Clear().
    m_coordinates = std::move(coordinates);
}

TTreeProperties::TTreeProperties(TPropertyTree* tree)
    : m_tree(tree)
{
}

TTreeProperties::~TTreeProperties()
{
    // A kept row without a collection was taken out by Clear() and has no other owner, so it is
    // freed here. One that is still in its collection is freed by the Clear() below and must not
    // be freed twice.
    if (m_keptSelection && !m_keptSelection->Properties) {
        freeRow(m_keptSelection);
    }
    m_keptSelection = nullptr;
    Clear();
}

void TTreeProperties::BeginUpdate()
{
    // Only the outermost call freezes the tree and notes the selected row; inner calls just count.
    // Each call needs its EndUpdate, or the tree stays frozen.
    if (m_updateCount == 0 && m_tree) {
        m_tree->BeginUpdate();
        m_tree->SetRedraw(false);
        m_keptSelection = TPropertyTree::RowOf(m_tree->Selected());
    }
    ++m_updateCount;
}

// In an update the selected row is taken out before the base class frees the rest, because its
// editor may be open and even be the source of the rebuild. It can sit in a nested collection,
// hence the detour through its own Properties. A second Clear() in the same update finds
// Properties null and does not repeat this.
void TTreeProperties::Clear()
{
    TProperty* kept = IsUpdating() ? m_keptSelection : nullptr;
    if (kept && kept->Properties) {
        // The selected row survives the rebuild; its node keeps a placeholder.
        if (kept->Node && kept->Node->Data == static_cast<TPropertyNodeData*>(kept)) {
            auto placeholder = std::make_unique<TDeletedProperty>(kept->Ids);
            kept->Node->Data = static_cast<TPropertyNodeData*>(placeholder.get());
            m_placeholders.push_back(std::move(placeholder));
        }
        kept->Node = nullptr;
        kept->Properties->detach(kept);
        kept->Properties = nullptr;
    }
    TRootProperties::Clear();
}

// Calls without a matching BeginUpdate are ignored, and inner ones only count down. The last one
// matches nodes to rows, settles the fate of the kept row, and then lets the tree draw and place
// its editor again.
void TTreeProperties::EndUpdate(bool keepSelection)
{
    if (m_updateCount == 0) {
        return;
    }
    if (--m_updateCount > 0) {
        return;
    }
    if (!m_tree) {
        m_placeholders.clear();
        return;
    }
    UpdateNodes();
    TProperty* kept = m_keptSelection;
    // Emptied early, so that freeing a row below does not meet itself as the kept selection.
    m_keptSelection = nullptr;
    if (kept) {
        TTreeNode* selected = m_tree->Selected();
        TProperty* fresh = TPropertyTree::RowOf(selected);
        const bool detached = !kept->Properties;
        if (fresh == kept || !detached) {
            // Still in its collection: nothing to take over.
        } else if (keepSelection && fresh && fresh->Ids == kept->Ids) {
            // The old row object takes the place of the new one with the same ids and takes over
            // its data. Its open editor, and every handle held to it, thus survive the rebuild.
            TProperties* collection = fresh->Properties;
            kept->Properties = collection;
            kept->Node = fresh->Node;
            kept->Assign(fresh);
            // Assign() drops the subrows, so the move has to come after it. The moved collection
            // must then name its new owner, as GetRoot() climbs through m_owner and would
            // otherwise enter the row freed below.
            kept->SubProperties = std::move(fresh->SubProperties);
            if (kept->SubProperties) {
                kept->SubProperties->m_owner = kept;
            }
            selected->Data = static_cast<TPropertyNodeData*>(kept);
            auto it = std::find(collection->m_rows.begin(), collection->m_rows.end(), fresh);
            *it = kept;
            // Both rows have the same ids, but the entry has to point to the object that stays.
            collection->unindexRow(fresh);
            collection->indexRow(kept);
            // Cut loose first, so that its destructor leaves alone the node and the collection
            // that now belong to the kept row.
            fresh->Node = nullptr;
            fresh->Properties = nullptr;
            freeRow(fresh);
        } else {
            // Another row is selected now, or the caller did not want the selection kept. No
            // collection owns this row any more, so it is freed here.
            freeRow(kept);
        }
    }
    m_tree->SetRedraw(true);
    m_tree->EndUpdate();
    // The nodes pointed at these objects until UpdateNodes() gave every node a row or deleted it,
    // so they may go no earlier than this.
    m_placeholders.clear();
    m_tree->UpdateEditor();
    m_tree->viewport()->update();
}

// ---------------------------------------------------------------------------
// Rows

TProperty::TProperty(TProperties* properties)
    : Properties(properties)
{
}

TProperty::~TProperty()
{
    // Change events still in the queue hold this cell. They find null in it on delivery and are
    // counted as stale instead of reaching a dead row.
    if (m_handle) {
        *m_handle = nullptr;
    }
    if (TTreeProperties* root = treeRootOf(Properties)) {
        if (root->KeptSelection() == this) {
            // Freed with its collection although it was selected: nothing to keep.
            root->m_keptSelection = nullptr;
        }
        if (TPropertyTree* tree = root->BoundTree(); tree && tree->m_pressedRow == this) {
            tree->m_pressedRow = nullptr;
        }
    }
    // The node may by now point to a placeholder or to another row, which must stay.
    if (Node && Node->Data == static_cast<TPropertyNodeData*>(this)) {
        Node->Data = nullptr;
    }
    Node = nullptr;
    SubProperties.reset();
    Actions.clear();
}

bool TProperty::HasItemImage(const QRect&, int) const
{
    return false;
}

void TProperty::DrawItemImage(int, QPainter*, bool, const QRect&)
{
}

void TProperty::DrawItemText(const QStringList& list, int index, bool, const QRect& rect, QPainter* canvas)
{
    if (index < 0 || index >= list.size()) {
        return;
    }
    QString text = list[index];
    // A trailing character 1 is the mark of a separator, not part of the text.
    if (text.endsWith(QChar(1))) {
        text.chop(1);
    }
    const QFontMetrics metrics(canvas->font());
    canvas->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        metrics.elidedText(text, Qt::ElideRight, rect.width()));
}

void TProperty::PaintValue(QPainter* canvas, const QRect& rect, int state, int, int)
{
    PaintText(canvas, rect, state);
}

// Example: "5" with the suffix "мм" gives "5 мм". An empty value still shows its suffix, without a
// leading blank.
QString PropertyValueText(const QString& text, const QString& suffix)
{
    if (suffix.isEmpty()) {
        return text;
    }
    return text.isEmpty() ? suffix : text + QLatin1Char(' ') + suffix;
}

void DrawPropertyText(const QString& text, QPainter* canvas, const QRect& rect, int)
{
    DrawFormattedTextAligned(canvas, text, rect.translated(2, 1), 2, 2, nullptr, false, true, true, Qt::AlignLeft);
}

void TProperty::PaintText(QPainter* canvas, const QRect& rect, int state)
{
    DrawPropertyText(PropertyValueText(GetText(), Suffix), canvas, rect, state);
}

void TProperty::Click(int, int)
{
}
void TProperty::KeyDown(int&, Qt::KeyboardModifiers)
{
}
void TProperty::ShowEditor(TPropertyTree*, const QRect&, bool)
{
}
void TProperty::HideEditor()
{
}

// Folds another row into this one; unless class and ids agree, it returns false and changes
// nothing. Where the rows differ, a neutral value is taken: tag -1, the default colour, just the
// font styles both have. The smaller image index wins, so -1 in either row means no image. The
// actions go even when both rows have the same ones. Subclasses call this first and merge their
// own fields after it.
bool TProperty::Merge(const TProperty* other)
{
    if (!other || other->ClassType() != ClassType() || other->Ids != Ids) {
        return false;
    }
    if (Tag != other->Tag) {
        Tag = -1;
    }
    Rows = std::max(Rows, other->Rows);
    Actions.clear();
    Access = std::max(Access, other->Access);
    Collapsed = Collapsed || other->Collapsed;
    NoCollapse = NoCollapse || other->NoCollapse;
    ImageIndex = std::min(ImageIndex, other->ImageIndex);
    FontStyle = FontStyle & other->FontStyle;
    if (Color != other->Color) {
        Color = clDefault;
    }
    return true;
}

void TProperty::GetRowRange(int& minRows, int& maxRows) const
{
    // Equal limits make DoMeasureNode() mark the node as not resizable. Rows with several lines
    // override this.
    minRows = Rows;
    maxRows = Rows;
}

// Copies what the row shows, not what it is: ids, node and collection stay, and the subrows are
// dropped. The fields are written without a repaint. EndUpdate uses this to pour a new row into
// the kept one.
void TProperty::Assign(const TProperty* source)
{
    if (!source) {
        return;
    }
    Caption = source->Caption;
    ValueCaption = source->ValueCaption;
    Suffix = source->Suffix;
    ImageIndex = source->ImageIndex;
    StateIndex = source->StateIndex;
    Tag = source->Tag;
    Rows = source->Rows;
    Actions.clear();
    for (const auto& action : source->Actions) {
        TPropertyAction* clone = action->Clone();
        // Actions find the tree through their row, so a clone must name its new owner.
        clone->Property = this;
        Actions.emplace_back(clone);
    }
    SubProperties.reset();
    Access = source->Access;
    Collapsed = source->Collapsed;
    NoCollapse = source->NoCollapse;
    CaptionGridLine = source->CaptionGridLine;
    FontStyle = source->FontStyle;
    Color = source->Color;
}

int TProperty::GetAsInteger() const
{
    bool ok = false;
    // The whole text has to be a number: "12" gives 12, while "12.5" gives 0, just as an empty
    // text does.
    const int value = GetText().toInt(&ok);
    return ok ? value : 0;
}

double TProperty::GetAsFloat() const
{
    const QString text = GetText();
    bool ok = false;
    // The text is read with a decimal point first and, failing that, with the process-wide
    // separator turned into a point. Text that is unreadable both ways gives 0.
    double value = QLocale::c().toDouble(text, &ok);
    if (!ok) {
        value = QLocale::c().toDouble(QString(text).replace(decimalSeparator(), QLatin1Char('.')), &ok);
    }
    return ok ? value : 0;
}

bool TProperty::GetAsBoolean() const
{
    const QString text = GetText();
    // An empty text and "0" are false; any other text counts as true, even "false".
    return !text.isEmpty() && text != QStringLiteral("0");
}

void TProperty::SetCaption(const QString& s)
{
    if (Caption != s) {
        Caption = s;
        if (Node && Node->Text() != s) {
            Node->SetText(s);
        }
    }
}

void TProperty::SetImageIndex(int index)
{
    if (ImageIndex != index) {
        ImageIndex = index;
        if (Node) {
            // The node has its own copies of the index for drawing, so they must follow the row's.
            Node->ImageIndex = index;
            Node->SelectedIndex = index;
            InvalidateRow();
        }
    }
}

void TProperty::SetColor(int color)
{
    if (Color != color) {
        Color = color;
        InvalidateRow();
    }
}

void TProperty::SetFontStyle(TFontStyles style)
{
    if (FontStyle != style) {
        FontStyle = style;
        InvalidateRow();
    }
}

void TProperty::SetCollapsed(bool collapsed)
{
    // NoCollapse beats the argument. This sets no more than the row's default: the node does not
    // move, and IsCollapsed() prefers a state remembered under the ids.
    Collapsed = collapsed && !NoCollapse;
}

bool TProperty::IsCollapsed() const
{
    return IsPropertyNodeCollapsed(this);
}

void TProperty::SetRows(int rows)
{
    if (Rows != rows) {
        Rows = rows;
        if (TPropertyTree* tree = Tree(); tree && Node) {
            // Rows is the default height. A height remembered under these ids still comes first in
            // PropertyNodeRowCount().
            tree->UpdateNodeHeight(Node);
        }
    }
}

TProperties* TProperty::GetSubProperties()
{
    // Creates the collection at the first call. To find out whether there are subrows, ask
    // HasSubProperties() instead, which does not create one.
    if (!SubProperties) {
        SubProperties = std::make_unique<TProperties>(this);
    }
    return SubProperties.get();
}

int TProperty::IndexInCollection() const
{
    if (!Properties) {
        return -1;
    }
    const auto& rows = Properties->m_rows;
    auto it = std::find(rows.begin(), rows.end(), this);
    return it == rows.end() ? -1 : int(it - rows.begin());
}

// Does nothing without a tree or a visible node, so setters may call it on rows that are not
// placed yet.
void TProperty::InvalidateRow()
{
    TPropertyTree* tree = Tree();
    if (tree && Node && Node->IsVisible()) {
        const QRect r = tree->RowRect(Node);
        if (!r.isEmpty()) {
            tree->viewport()->update(r);
        }
    }
}

// Posts the notification instead of calling the handler. It runs from the event loop, after the
// editor's signal has returned, so the handler may rebuild the tree and delete that very editor.
// Without a tree nobody is told.
void TProperty::Changed(bool stateClicked)
{
    if (TPropertyTree* tree = Tree()) {
        tree->postChange(this, stateClicked);
    }
}

std::shared_ptr<TProperty*> TProperty::Handle()
{
    // Works like TPropertyMenu::Handle(): one shared cell per row, emptied by the destructor.
    if (!m_handle) {
        m_handle = std::make_shared<TProperty*>(this);
    }
    return m_handle;
}

TPropertyButton* TProperty::AddButton(
    const QString& caption, bool enabled, const TPropertyButtonClass& buttonClass, const TPropertyButtonClick& onClick)
{
    return AddButtonEx(caption, -1, buttonClass, enabled, onClick);
}

TPropertyButton* TProperty::AddImageButton(
    int imageIndex, bool enabled, const TPropertyButtonClass& buttonClass, const TPropertyButtonClick& onClick)
{
    return AddButtonEx(QString(), imageIndex, buttonClass, enabled, onClick);
}

TPropertyButton* TProperty::AddButtonEx(const QString& caption, int imageIndex, const TPropertyButtonClass& buttonClass,
    bool enabled, const TPropertyButtonClick& onClick)
{
    TPropertyButton* button = buttonClass ? buttonClass() : new TPropertyButton;
    Actions.emplace_back(button);
    button->Property = this;
    button->Caption = caption;
    button->ImageIndex = imageIndex;
    button->OnClick = onClick;
    // A button without a handler is disabled whatever the caller asked for. If OnClick is set
    // later, Enabled has to be set along with it.
    button->Enabled = enabled && onClick != nullptr;
    return button;
}

TPropertyMenu* TProperty::AddMenu(bool enabled)
{
    auto* menu = new TPropertyMenu;
    Actions.emplace_back(menu);
    menu->Property = this;
    menu->Enabled = enabled;
    return menu;
}

TPropertyAction* TProperty::GetAction(int index) const
{
    if (index < 0 || index >= GetActionCount()) {
        raise("Недопустимый номер кнопки в свойстве");
    }
    return Actions[size_t(index)].get();
}

namespace {
void actionLook(const TPropertyAction* action, QString& caption, int& image, bool& compact)
{
    // All three results are reset first, so an action of any other kind is measured and drawn as a
    // button without caption and image.
    caption.clear();
    image = -1;
    compact = false;
    if (auto* button = dynamic_cast<const TPropertyButton*>(action)) {
        caption = button->Caption;
        image = button->ImageIndex;
    } else if (auto* menu = dynamic_cast<const TPropertyMenu*>(action)) {
        compact = menu->Compact != 0;
    }
}
} // namespace

int TProperty::ActionsWidth(QPainter* canvas) const
{
    if (Actions.empty()) {
        return 0;
    }
    // Bold and italics are taken off because DrawActions() draws without them; the width reserved
    // here would not match the buttons otherwise. Without a canvas, as when an editor is placed,
    // the application font is measured.
    QFont font = canvas ? canvas->font() : QApplication::font();
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    int width = 3;
    for (const auto& action : Actions) {
        QString caption;
        int image;
        bool compact;
        actionLook(action.get(), caption, image, compact);
        width += DropButtonWidth(font, caption, image, compact);
    }
    return width;
}

// Draws from the last action to the first, each at the right edge of what is left, so the first
// one ends up leftmost. rect is shrunk on the way and comes back as the room for the value. The
// hit ranges stored here are what the mouse handlers test, so a button can be clicked only after
// it has been painted.
void TProperty::DrawActions(QPainter* canvas, QRect& rect, TPropertyTree*, bool tracking, int pressedIndex, int mouseX)
{
    canvas->save();
    QFont font = canvas->font();
    font.setBold(false);
    font.setItalic(false);
    canvas->setFont(font);
    for (int i = int(Actions.size()) - 1; i >= 0; --i) {
        TPropertyAction* action = Actions[size_t(i)].get();
        QString caption;
        int image;
        bool compact;
        actionLook(action, caption, image, compact);
        const bool usable = action->IsUsable();
        canvas->setPen(usable ? QColor(Qt::black) : QColor(0x6D, 0x6D, 0x6D));
        const int width = DropButtonWidthInRect(canvas, rect, caption, image, compact);
        // QRect's right edge is inclusive. With right at 99 and a width of 20 the button covers 80
        // to 99, and the next one has its right edge at 79.
        const int left = rect.right() + 1 - width;
        const bool inside = mouseX >= left && mouseX <= rect.right();
        // A held button looks pushed only while the cursor is over it. The other buttons do not
        // light up during that time, because pressedIndex then names neither them nor -1.
        const bool pushed = inside && pressedIndex == i;
        const bool hot = tracking && inside && (pressedIndex == -1 || pressedIndex == i);
        const TCustomImageList* images = image >= 0 ? SharedImageList() : nullptr;
        DrawDropButton(canvas, rect, pushed, !usable, caption, true, hot, images, image, compact);
        action->HitLeft = left;
        action->HitRight = rect.right();
        rect.setRight(left - 1);
    }
    canvas->restore();
}

// A text that ends in character 1 asks for a separator line below its item.
bool ListItemHasSeparator(const QStringList& list, int index)
{
    return index >= 0 && index < list.size() && list[index].endsWith(QChar(1));
}

int PropertyListItemHeight(const QStringList& list, int index)
{
    // Heights are 11 for a negative index, 14 for an item and 17 for an item with a separator. The
    // extra 3 pixels are those that DrawListItem() keeps free of the highlight.
    if (index < 0) {
        return 11;
    }
    return 14 + (ListItemHasSeparator(list, index) ? 3 : 0);
}

void TProperty::DrawListItem(
    const QStringList& list, int index, bool inRow, int state, const QRect& rect, QPainter* canvas)
{
    // The separator belongs to the drop-down list, so it is left out when the item is drawn as the
    // face of the combo box.
    const bool separator = !(state & pdsComboEdit) && ListItemHasSeparator(list, index);
    QRect item = rect;
    if (separator) {
        item.setBottom(item.bottom() - 3);
    }
    canvas->save();
    // In a row of the tree the background and the pen are the caller's. In the list the item fills
    // its own background, white first and the highlight over it.
    if (!inRow) {
        canvas->fillRect(rect, Qt::white);
        if (state & pdsSelected) {
            canvas->fillRect(item, QColor(0x00, 0x78, 0xD7));
            canvas->setPen(Qt::white);
        }
    }
    QRect textRect = item;
    if (rect.height() > 10) {
        const bool image = HasItemImage(rect, index);
        const int w = ItemImageWidth() + 2;
        if (image) {
            int x = item.left() + 2;
            if ((state & pdsComboEdit) && !inRow) {
                x -= 2;
            }
            DrawItemImage(index, canvas, !(state & pdsDisabled),
                QRect(x, item.top() + ((state & pdsComboEdit) ? 1 : 0), w - 2, item.height()));
            textRect.setLeft(textRect.left() + w);
        }
    }
    textRect.setLeft(textRect.left() + 2);
    DrawItemText(list, index, inRow, textRect, canvas);
    if (separator) {
        const int y = rect.bottom() - 2;
        canvas->setPen(QColor(0xA0, 0xA0, 0xA0));
        canvas->drawLine(rect.left(), y - 1, rect.right(), y - 1);
        canvas->setPen(Qt::white);
        canvas->drawLine(rect.left(), y, rect.right(), y);
    }
    canvas->restore();
}

// A state remembered for the ids beats the row's own Collapsed, so a rebuilt row opens the way the
// user left it. PropertyNodeRowCount() treats the height in the same way.
bool IsPropertyNodeCollapsed(const TProperty* prop)
{
    auto it = collapsedMemory().constFind(prop->Ids);
    return it != collapsedMemory().cend() ? it.value() != 0 : prop->Collapsed;
}

int PropertyNodeRowCount(const TProperty* prop)
{
    auto it = rowCountMemory().constFind(prop->Ids);
    return it != rowCountMemory().cend() ? it.value() : prop->Rows;
}

// ----- multirow

TPropertyMultirow::TPropertyMultirow(TProperties* properties)
    : TProperty(properties)
{
    Rows = 3;
}

bool TPropertyMultirow::Merge(const TProperty* other)
{
    return mergeOwn<TPropertyMultirow>(TProperty::Merge(other), other, [this](const TPropertyMultirow& o) {
        MinRows = std::min(MinRows, o.MinRows);
        MaxRows = std::min(MaxRows, o.MaxRows);
    });
}

void TPropertyMultirow::GetRowRange(int& minRows, int& maxRows) const
{
    minRows = MinRows;
    maxRows = MaxRows;
}

void TPropertyMultirow::Assign(const TProperty* source)
{
    TProperty::Assign(source);
    copyOwn(this, source, &TPropertyMultirow::MinRows, &TPropertyMultirow::MaxRows);
}

// Keeps 1 <= MinRows <= MaxRows <= 20 with Rows in between. The limit just set wins: a maximum of
// 4 with a minimum of 6 and 8 rows gives a minimum of 4 and 4 rows. The order matters, as
// std::clamp needs its lower bound not above the upper one.
void TPropertyMultirow::SetMaxRows(int n)
{
    MaxRows = std::clamp(n, 1, 20);
    MinRows = std::clamp(MinRows, 1, MaxRows);
    SetRows(std::clamp(Rows, MinRows, MaxRows));
}

void TPropertyMultirow::SetMinRows(int n)
{
    // The mirror of SetMaxRows(): here the minimum wins, so a minimum of 10 lifts a maximum of 5
    // to 10.
    MinRows = std::clamp(n, 1, 20);
    MaxRows = std::clamp(MaxRows, MinRows, 20);
    SetRows(std::clamp(Rows, MinRows, MaxRows));
}

// ---------------------------------------------------------------------------
// In-place editors

void ReturnFocusToTree(QWidget* editor, bool shift)
{
    // The editor is a child of the tree's viewport, so the climb passes at least one widget before
    // it meets the tree. An editor outside a tree keeps the focus.
    QWidget* tree = editor->parentWidget();
    while (tree && !qobject_cast<TPropertyTree*>(tree)) {
        tree = tree->parentWidget();
    }
    if (!tree) {
        return;
    }
    tree->setFocus(Qt::TabFocusReason);
    // Posted, not sent: the tree turns Tab into a step to the next row, which takes this editor
    // down, and the editor is still busy with its own key at this moment.
    QCoreApplication::postEvent(tree,
        new QKeyEvent(
            QEvent::KeyPress, shift ? Qt::Key_Backtab : Qt::Key_Tab, shift ? Qt::ShiftModifier : Qt::NoModifier));
}

template<class Row, class Base> bool TInPropertyEditor<Row, Base>::event(QEvent* event)
{
    // Tab has to be caught here, because QWidget::event() uses it to move the focus before
    // keyPressEvent() sees it. Enter is treated like Tab where enterLeaves() says so, and Shift
    // reverses the direction for both.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        const bool enter = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && enterLeaves();
        if (tab || enter) {
            const bool shift = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
            // True means that the editor has moved the focus itself, as between the two halves of
            // a point. Otherwise the tree goes on to the neighbouring row.
            if (!handleTab(shift)) {
                ReturnFocusToTree(this, shift);
            }
            return true;
        }
    }
    return Base::event(event);
}

// The editors' vtables may be emitted with their meta-objects, elsewhere.
template class TInPropertyEditor<TPropertyTextCustom, TComplexEdit>;
template class TInPropertyEditor<TPropertyMemo, QPlainTextEdit>;
template class TInPropertyEditor<TPropertyIntComboCustom, TComboEdit>;
template class TInPropertyEditor<TPropertyInteger, TIntegerEdit>;
template class TInPropertyEditor<TPropertyDouble, TFloatEdit>;
template class TInPropertyEditor<TPropertyDouble, TPicketEdit>;
template class TInPropertyEditor<TPropertyDateTime, TTimeEdit>;
template class TInPropertyEditor<TPropertyPoint, TFloatEdit>;
template class TInPropertyEditor<TPropertyPoint, TPicketEdit>;
template class TInPropertyEditor<TPropertyAngle, TAngleEdit>;

TComplexEditInProperty::~TComplexEditInProperty()
{
    dismantle();
    // An editor can also be deleted from outside, with the viewport as its parent. The row's
    // pointer is then cleared here, while after unlink() there is no row left to tell.
    if (m_row) {
        m_row->Editor = nullptr;
    }
}

TMemoInProperty::~TMemoInProperty()
{
    if (m_row) {
        m_row->Editor = nullptr;
    }
}

TComboEditInProperty::~TComboEditInProperty()
{
    if (m_row) {
        m_row->Editor = nullptr;
    }
}

TIntegerEditInProperty::~TIntegerEditInProperty()
{
    dismantle();
    if (m_row) {
        m_row->Editor = nullptr;
    }
}

TFloatEditInProperty::~TFloatEditInProperty()
{
    dismantle();
    // A row can have two editors, and its slot may be empty or refilled by now, so it is cleared
    // only if it still holds this one.
    if (m_row && m_row->Editor == this) {
        m_row->Editor = nullptr;
    }
}

TFloatEditInPropertyPaired::~TFloatEditInPropertyPaired()
{
    dismantle();
    if (m_row && m_row->PairedEditor == this) {
        m_row->PairedEditor = nullptr;
    }
    m_row = nullptr;
}

TPicketEditInProperty::~TPicketEditInProperty()
{
    dismantle();
    if (m_row) {
        m_row->Editor = nullptr;
    }
}

TTimeEditInProperty::~TTimeEditInProperty()
{
    dismantle();
    if (m_row) {
        m_row->Editor = nullptr;
    }
}

TFloatPoint1InProperty::~TFloatPoint1InProperty()
{
    dismantle();
    if (m_row) {
        m_row->EditorX = nullptr;
    }
}

TPicketPoint1InProperty::~TPicketPoint1InProperty()
{
    dismantle();
    if (m_row) {
        m_row->EditorX = nullptr;
    }
}

TFloatPoint2InProperty::~TFloatPoint2InProperty()
{
    dismantle();
    if (m_row) {
        m_row->EditorY = nullptr;
    }
}

namespace {
// X editor: Tab or Enter to the Y editor; with Shift back to the tree.
bool pointXTab(QWidget* self, TPropertyPoint* row, bool shift)
{
    if (shift || !row || !row->EditorY) {
        ReturnFocusToTree(self, true);
    } else {
        row->EditorY->setFocus(Qt::TabFocusReason);
    }
    return true;
}
} // namespace

bool TFloatPoint1InProperty::handleTab(bool shift)
{
    return pointXTab(this, m_row, shift);
}

bool TPicketPoint1InProperty::handleTab(bool shift)
{
    return pointXTab(this, m_row, shift);
}

bool TFloatPoint2InProperty::handleTab(bool shift)
{
    // A plain Tab leaves the point: ReturnFocusToTree() posts a Tab that the tree turns into a
    // step down.
    if (shift && m_row && m_row->EditorX) {
        m_row->EditorX->setFocus(Qt::BacktabFocusReason);
    } else {
        ReturnFocusToTree(this, false);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Text rows

void TPropertyText::SetText(const QString& s)
{
    if (Text == s) {
        return;
    }
    Text = s;
    showInEditor(this, Editor, [&](auto* editor) { editor->SetText(s); });
}

void TPropertyText::GetItems(QStringList&)
{
}

void TPropertyText::MeasureItem(int, int&)
{
}

void TPropertyText::DrawItem(int index, QPainter* canvas, bool inRow, int state, const QRect& rect)
{
    DrawListItem(m_shownItems, index, inRow, state, rect, canvas);
}

void TPropertyText::ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus)
{
    // Read-only rows get no editor; the tree paints their value even when they are selected. The
    // other kinds of row follow the same pattern as this method: the editor is created and
    // connected at the first call, and later calls just refresh and move it.
    if (IsReadOnly()) {
        return;
    }
    // Covers the creation as well as the filling, so nothing written into the editor below comes
    // back as a change made by the user.
    QuietRow quiet(this);
    if (!Editor) {
        auto* editor = new TComplexEditInProperty(this);
        Editor = editor;
        setEditorCommon(editor);
        editor->SetArrowsShow(false);
        editor->SetComboDropDownCount(32);
        QObject::connect(editor, &TCustomComplexEdit::comboDraw,
            [this](QPainter* canvas, int index, const QRect& r, QStyle::State state) {
                int s = 0;
                if (state & QStyle::State_Selected) {
                    s |= pdsSelected;
                }
                DrawItem(index, canvas, false, s, r);
            });
        QObject::connect(editor, &TCustomComplexEdit::comboMeasureItem, [this](int index, int& height) {
            // The usual height is put in first, and MeasureItem() may then alter it.
            height = PropertyListItemHeight(m_shownItems, index);
            MeasureItem(index, height);
        });
        auto take = [this] {
            if (!isQuiet(this)) {
                takeEditorText();
            }
        };
        QObject::connect(editor, &TCustomComplexEdit::change, [this, take] {
            // The flag is read at each signal, so it can be switched while the editor is open. One
            // of the two connections takes the text and the other stays idle.
            if (ChangeOnKeystroke) {
                take();
            }
        });
        QObject::connect(editor, &TCustomComplexEdit::modify, [this, take](CmplxEdt::TModifyReason) {
            if (!ChangeOnKeystroke) {
                take();
            }
        });
    }
    Editor->SetAlignment(Alignment);
    Editor->SetEditMask(EditMask);
    Editor->SetText(Text);
    Editor->SetMaxLength(MaxLength);
    // The drawing and measuring handlers above index this list, so it must be filled before the
    // editor gets its items. A row whose GetItems() adds nothing becomes a plain edit box without
    // a button.
    m_shownItems.clear();
    GetItems(m_shownItems);
    Editor->SetComboItems(m_shownItems);
    Editor->SetComboMode(!m_shownItems.isEmpty());
    Editor->SetButtonShow(!m_shownItems.isEmpty());
    placeEditor(Editor, parent, rect, focus);
}

void TPropertyText::takeEditorText()
{
    // Editors also report when nothing has changed, such as on leaving the field; an equal text
    // must not produce a notification.
    if (!Editor || Editor->Text() == Text) {
        return;
    }
    DisplayText.clear();
    // This also writes the text back into the editor, but quietly, so no second round starts.
    SetText(Editor->Text());
    Changed(false);
}

void TPropertyText::HideEditor()
{
    dropEditor(Editor);
}

bool TPropertyText::Merge(const TProperty* other)
{
    return mergeOwn<TPropertyText>(TProperty::Merge(other), other, [this](const TPropertyText& o) {
        keepCommon(Text, o.Text);
        MaxLength = mergeWidth(MaxLength, o.MaxLength);
    });
}

void TPropertyText::Assign(const TProperty* source)
{
    TProperty::Assign(source);
    if (auto* o = dynamic_cast<const TPropertyText*>(source)) {
        // Goes through the setter so that an open editor shows the new text; in EndUpdate the kept
        // row receives its fresh value this way.
        SetText(o->Text);
        copyOwn(this, o, &TPropertyText::MaxLength, &TPropertyText::ChangeOnKeystroke);
    }
}

bool TPropertyTextCombo::Merge(const TProperty* other)
{
    return mergeOwn<TPropertyTextCombo>(
        TPropertyText::Merge(other), other, [this](const TPropertyTextCombo& o) { keepCommon(Items, o.Items); });
}

void TPropertyTextCombo::Assign(const TProperty* source)
{
    TPropertyText::Assign(source);
    copyOwn(this, source, &TPropertyTextCombo::Items);
}

void TPropertyTextComboUser::GetItems(QStringList& items)
{
    if (OnGetItems) {
        OnGetItems(this, items);
    }
}

// ----- memo

void TPropertyMemo::SetText(const QString& s)
{
    if (Text == s) {
        return;
    }
    Text = s;
    showInEditor(this, Editor, [&](auto* editor) { editor->setPlainText(s); });
}

void TPropertyMemo::PaintText(QPainter* canvas, const QRect& rect, int)
{
    canvas->drawText(rect.adjusted(2, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, Text);
}

void TPropertyMemo::ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus)
{
    if (IsReadOnly()) {
        return;
    }
    QuietRow quiet(this);
    if (!Editor) {
        auto* editor = new TMemoInProperty(this);
        Editor = editor;
        editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        editor->setFrameShape(QFrame::NoFrame);
        // Tab is handled in TInPropertyEditor::event() and should not move the focus by Qt's own
        // order.
        editor->setTabChangesFocus(false);
        QObject::connect(editor, &QPlainTextEdit::textChanged, [this] {
            if (isQuiet(this) || !Editor) {
                return;
            }
            QString text = Editor->toPlainText();
            // A MaxLength of 0 means no limit. The stored text is cut before it is compared, so
            // typing on at the end of a full text changes nothing and reports nothing.
            if (MaxLength > 0 && text.size() > MaxLength) {
                text.truncate(MaxLength);
            }
            if (text != Text) {
                Text = text;
                Changed(false);
            }
        });
    }
    // setPlainText() resets the cursor and the undo history, so it is called only when the texts
    // differ. ShowEditor also runs when the editor is just being moved.
    if (Editor->toPlainText() != Text) {
        Editor->setPlainText(Text);
    }
    placeEditor(Editor, parent, rect, focus);
}

void TPropertyMemo::HideEditor()
{
    dropEditor(Editor);
}

bool TPropertyMemo::Merge(const TProperty* other)
{
    return mergeOwn<TPropertyMemo>(TPropertyMultirow::Merge(other), other, [this](const TPropertyMemo& o) {
        keepCommon(Text, o.Text);
        MaxLength = mergeWidth(MaxLength, o.MaxLength);
    });
}

void TPropertyMemo::Assign(const TProperty* source)
{
    TPropertyMultirow::Assign(source);
    if (auto* o = dynamic_cast<const TPropertyMemo*>(source)) {
        SetText(o->Text);
        MaxLength = o->MaxLength;
    }
}

// ---------------------------------------------------------------------------
// List rows

void TPropertyIntComboCustom::AddItem(const QString& text, int imageIndex)
{
    // Items and ItemImages are parallel lists and have to grow together; an image index of -1
    // means none.
    Items.append(text);
    ItemImages.append(imageIndex);
}

int TPropertyIntComboCustom::ItemImageIndex(int index) const
{
    return index >= 0 && index < ItemImages.size() ? ItemImages[index] : -1;
}

bool TPropertyIntComboCustom::HasItemImage(const QRect& rect, int index) const
{
    return rect.height() > 10 && index >= 0 && index < Items.size() && ItemImageIndex(index) >= 0;
}

void TPropertyIntComboCustom::DrawItemImage(int index, QPainter* canvas, bool enabled, const QRect& rect)
{
    const int image = ItemImageIndex(index);
    if (image < 0) {
        return;
    }
    const QImage picture = SharedImageList()->image(image);
    if (picture.isNull()) {
        return;
    }
    const int middle = rect.top() + rect.height() / 2;
    canvas->save();
    if (!enabled) {
        canvas->setOpacity(0.4);
    }
    // Centres a picture of 16 pixels: its top lies 8 above the middle of the rectangle.
    canvas->drawImage(rect.left(), middle - 8, picture);
    canvas->restore();
}

void TPropertyIntComboCustom::MeasureItem(int, int&)
{
}

void TPropertyIntComboCustom::DrawItem(int index, QPainter* canvas, bool inRow, int state, const QRect& rect)
{
    DrawListItem(Items, index, inRow, state, rect, canvas);
}

void TPropertyIntComboCustom::PaintText(QPainter* canvas, const QRect& rect, int state)
{
    DrawItem(GetItemIndex(), canvas, true, state | pdsComboEdit, rect);
}

void TPropertyIntComboCustom::KeyDown(int& key, Qt::KeyboardModifiers)
{
    // Space opens the list while the focus is still in the tree. Setting the key to 0 tells the
    // tree that it has been used. Once the editor has the focus, it handles its own keys.
    if (key == Qt::Key_Space && Editor && !Editor->hasFocus()) {
        key = 0;
        Editor->setFocus();
        Editor->SetDroppedDown(true);
    }
}

void TPropertyIntComboCustom::ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus)
{
    if (IsReadOnly()) {
        return;
    }
    QuietRow quiet(this);
    if (!Editor) {
        auto* editor = new TComboEditInProperty(this);
        Editor = editor;
        editor->SetStyle(csOwnerDrawVariable);
        editor->SetItemHeight(11);
        editor->SetDropDownCount(32);
        editor->OnDrawItem
            = [this](TCustomComboEdit*, int index, QPainter* painter, const QRect& r, QStyle::State state) {
                  int s = 0;
                  if (state & QStyle::State_Selected) {
                      s |= pdsSelected;
                  }
                  if (!(state & QStyle::State_Enabled)) {
                      s |= pdsDisabled;
                  }
                  DrawItem(index, painter, false, s, r);
              };
        editor->OnMeasureItem = [this](int index) {
            // The separator's 3 pixels are added after MeasureItem(), so a row that sets its own
            // height need not think of them.
            int height = 14;
            MeasureItem(index, height);
            return height + (ListItemHasSeparator(Items, index) ? 3 : 0);
        };
        editor->OnChange = [this](TCustomComboEdit*) {
            if (!isQuiet(this)) {
                ItemChanged();
            }
        };
        // Placed far away until it is parented, so that it does not flash.
        editor->move(100000, 0);
        editor->setParent(parent->viewport());
    }
    // With an equal count the items are patched in place, and only where they differ, which leaves
    // the editor's list standing. With another count the list is built anew. Either way the row is
    // quiet, so the index changes that this causes in the editor are not taken for a choice.
    if (Editor->count() == Items.size()) {
        for (int i = 0; i < Items.size(); ++i) {
            if (Editor->itemText(i) != Items[i]) {
                Editor->setItemText(i, Items[i]);
            }
            if (Editor->itemData(i).toInt() != ItemImageIndex(i)) {
                Editor->setItemData(i, ItemImageIndex(i));
            }
        }
    } else {
        Editor->clear();
        for (int i = 0; i < Items.size(); ++i) {
            Editor->addItem(Items[i], ItemImageIndex(i));
        }
    }
    // Comes after the items, since clearing and refilling them can move the current index.
    Editor->SetItemIndex(GetItemIndex());
    QRect r = rect;
    if (EditorWidth > 0 && EditorWidth < rect.width()) {
        r.setWidth(EditorWidth);
    }
    placeEditor(Editor, parent, r, focus);
}

void TPropertyIntComboCustom::HideEditor()
{
    dropEditor(Editor);
}

bool TPropertyIntComboCustom::Merge(const TProperty* other)
{
    return mergeOwn<TPropertyIntComboCustom>(TProperty::Merge(other), other, [this](const TPropertyIntComboCustom& o) {
        // Without items every index is out of range, so the merged row has no text and nothing to
        // choose from.
        if (Items != o.Items) {
            Items.clear();
            ItemImages.clear();
        }
        EditorWidth = mergeWidth(EditorWidth, o.EditorWidth);
    });
}

void TPropertyIntComboCustom::Assign(const TProperty* source)
{
    TProperty::Assign(source);
    copyOwn(this, source, &TPropertyIntComboCustom::Items, &TPropertyIntComboCustom::ItemImages,
        &TPropertyIntComboCustom::EditorWidth);
}

void TPropertyIntCombo::MeasureItem(int index, int& height)
{
    if (OnMeasureItem) {
        OnMeasureItem(this, index, height);
    }
}

void TPropertyIntCombo::DrawItem(int index, QPainter* canvas, bool inRow, int state, const QRect& rect)
{
    if (OnDrawItem) {
        OnDrawItem(this, index, inRow, state, rect, canvas);
    } else {
        TPropertyIntComboCustom::DrawItem(index, canvas, inRow, state, rect);
    }
}

void TPropertyIntCombo::ItemChanged()
{
    // The index is compared first, because choosing the same item again is no change.
    if (Editor && Editor->ItemIndex() != ItemIndex) {
        SetItemIndex(Editor->ItemIndex());
        Changed(false);
    }
}

void TPropertyIntCombo::SetItemIndex(int index)
{
    if (ItemIndex == index) {
        return;
    }
    ItemIndex = index;
    showInEditor(this, Editor, [&](auto* editor) { editor->SetItemIndex(index); });
}

QString TPropertyIntCombo::GetText() const
{
    if (ItemIndex < 0 || ItemIndex >= Items.size()) {
        return QString();
    }
    QString text = Items[ItemIndex];
    if (text.endsWith(QChar(1))) {
        text.chop(1);
    }
    return text;
}

bool TPropertyIntCombo::Merge(const TProperty* other)
{
    return mergeOwn<TPropertyIntCombo>(TPropertyIntComboCustom::Merge(other), other,
        [this](const TPropertyIntCombo& o) { keepCommon(ItemIndex, o.ItemIndex, -1); });
}

void TPropertyIntCombo::Assign(const TProperty* source)
{
    TPropertyIntComboCustom::Assign(source);
    copyOwn(this, source, &TPropertyIntCombo::ItemIndex);
}

// ----- check rows

QString TPropertyBoolean::GetText() const
{
    // State 2 is the undetermined one, which merging different rows leaves behind. Its empty text
    // counts as false in the base class's GetAsBoolean().
    if (State == 2) {
        return QString();
    }
    return State != 0 ? QStringLiteral("1") : QStringLiteral("0");
}

void TPropertyBoolean::SetState(quint8 state)
{
    if (State != state) {
        State = state;
        InvalidateRow();
    }
}

void TPropertyBoolean::Toggle()
{
    // An undetermined box goes to unchecked: 2 becomes 0, 1 becomes 0 and 0 becomes 1.
    SetState(State != 0 ? 0 : 1);
    Changed(false);
}

int TPropertyBoolean::BoxImageIndex(bool editable) const
{
    static const int table[4][3] = {{1583, 1581, 1582}, {1585, 1584, 1585}, {1588, 1586, 1587}, {1590, 1589, 1590}};
    // The table row is 0 for a check box and 1 for a radio button, plus 2 when it cannot be
    // edited; the column is the state, with anything above 2 taken as 2. A read-only radio button
    // in state 1 is row 3, column 1, hence 1589.
    const int look = (Radio ? 1 : 0) + (editable ? 0 : 2);
    return table[look][std::min<int>(State, 2)];
}

void TPropertyBoolean::PaintValue(QPainter* canvas, const QRect& rect, int state, int, int mouseX)
{
    if (AsStateIcon) {
        return;
    }
    const int size = rect.height();
    const QRect box(rect.left(), rect.top(), size, size);
    const bool editable = !IsReadOnly() && !(state & pdsDisabled);
    // The style's own check box or radio button, as the themed element.
    QStyleOptionButton option;
    // The 13-pixel mark is centred in a square as high as the row: at a height of 17 it starts 2
    // pixels in.
    option.rect = QRect(box.left() + (size - 13) / 2, box.top() + (size - 13) / 2, 13, 13);
    option.state = editable ? QStyle::State_Enabled : QStyle::State_None;
    // The same range that Click() accepts, counted from the value area. INT_MAX, which the tree
    // passes when the cursor is elsewhere, falls outside it.
    const bool over = mouseX >= 1 && mouseX <= 15;
    if (editable && over) {
        option.state |= (state & pdsPressed) ? QStyle::State_Sunken : QStyle::State_MouseOver;
    }
    if (State == 1) {
        option.state |= QStyle::State_On;
    } else if (State == 2 && !Radio) {
        // A radio button has no undetermined look, so its state 2 ends up in the branch below and
        // is drawn as off.
        option.state |= QStyle::State_NoChange;
    } else {
        option.state |= QStyle::State_Off;
    }
    QApplication::style()->drawPrimitive(
        Radio ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox, &option, canvas);
    const QString text = (state & pdsSelected) ? ValueCaption : Suffix;
    if (!text.isEmpty()) {
        DrawPropertyText(
            text, canvas, QRect(box.right() + 4, rect.top(), rect.right() - box.right() - 3, rect.height()), state);
    }
}

void TPropertyBoolean::Click(int downX, int upX)
{
    // Both the press and the release must lie on the box, so a press can be taken back by moving
    // away. With AsStateIcon the box is not in the value area, and mousePressEvent() toggles it
    // there.
    if (!IsReadOnly() && !AsStateIcon && downX >= 1 && downX <= 15 && upX >= 1 && upX <= 15) {
        Toggle();
    }
}

void TPropertyBoolean::KeyDown(int& key, Qt::KeyboardModifiers)
{
    if (key == Qt::Key_Space && !IsReadOnly()) {
        key = 0;
        Toggle();
    }
}

bool TPropertyBoolean::Merge(const TProperty* other)
{
    return mergeOwn<TPropertyBoolean>(
        TProperty::Merge(other), other, [this](const TPropertyBoolean& o) { keepCommon(State, o.State, quint8(2)); });
}

void TPropertyBoolean::Assign(const TProperty* source)
{
    TProperty::Assign(source);
    copyOwn(this, source, &TPropertyBoolean::State, &TPropertyBoolean::AsStateIcon, &TPropertyBoolean::Radio);
}

// ---------------------------------------------------------------------------
// Numeric rows

QRect TPropertyControl::EditorRect(const QRect& rect) const
{
    QRect r = rect;
    // A width of 0, or one that is not narrower than the area, leaves the editor the whole area.
    if (EditorWidth > 0 && EditorWidth < rect.width()) {
        r.setWidth(EditorWidth);
    }
    return r;
}

void TPropertyControl::PaintValue(QPainter* canvas, const QRect& rect, int state, int downX, int mouseX)
{
    // While an editor is open it shows the value itself, so just the caption is painted, 3 pixels
    // to the right of the editor.
    if (QWidget* control = GetControl()) {
        canvas->save();
        canvas->setPen(Qt::black);
        const int width = EditorRect(rect).width();
        DrawPropertyText(ValueCaption, canvas,
            QRect(rect.left() + width + 3, rect.top(), rect.width() - width - 3, rect.height()), state);
        canvas->restore();
        Q_UNUSED(control);
        return;
    }
    TProperty::PaintValue(canvas, rect, state, downX, mouseX);
}

void TPropertyControl::Assign(const TProperty* source)
{
    TProperty::Assign(source);
    copyOwn(this, source, &TPropertyControl::EditorWidth);
}

void TPropertyNumber::Assign(const TProperty* source)
{
    TPropertyControl::Assign(source);
    copyOwn(this, source, &TPropertyNumber::AllowNone, &TPropertyNumber::None, &TPropertyNumber::Immediate);
}

namespace {
void startEditingByKey(int& key, QWidget* editor, std::initializer_list<int> extraKeys)
{
    // Typing a digit on a selected row starts editing: the focus moves to the open editor and the
    // same key is posted to it, so the first character is not lost. Setting the key to 0 keeps the
    // tree from using it too. Without an open editor, or when it already has the focus, the key is
    // left alone. Qt's codes for these keys equal their character codes, which is why QChar(key)
    // gives the text.
    const bool digit = key >= Qt::Key_0 && key <= Qt::Key_9;
    const bool extra = std::find(extraKeys.begin(), extraKeys.end(), key) != extraKeys.end();
    if ((digit || extra) && editor && !editor->hasFocus()) {
        editor->setFocus();
        const QString text = key == Qt::Key_Period ? QStringLiteral(".")
            : key == Qt::Key_Comma                 ? QStringLiteral(",")
                                                   : QString(QChar(key));
        QCoreApplication::postEvent(editor, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
        key = 0;
    }
}
} // namespace

TPropertyInteger::~TPropertyInteger() = default;

QWidget* TPropertyInteger::GetControl() const
{
    return Editor;
}

QString TPropertyInteger::GetText() const
{
    if (AllowNone && None) {
        return QString();
    }
    QString text = QString::number(Value);
    // Example: value 5 with a factor of 0.5 gives "5;2", as 2.5 goes to the even neighbour.
    if (Factor != 0) {
        // Halves to even.
        text += QLatin1Char(';') + QString::number(qint64(std::nearbyint(Value * Factor)));
    }
    return text;
}

void TPropertyInteger::KeyDown(int& key, Qt::KeyboardModifiers)
{
    ::startEditingByKey(key, Editor, {});
}

void TPropertyInteger::ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus)
{
    if (IsReadOnly()) {
        return;
    }
    QuietRow quiet(this);
    if (!Editor) {
        auto* editor = new TIntegerEditInProperty(this);
        Editor = editor;
        setEditorCommon(editor);
        editor->SetModifyByUpDown(true);
        connectTakeEdit(editor, this, Immediate, [this] { takeEdit(); });
    }
    Editor->SetComboItems(Suggestions);
    Editor->SetComboMode(!Suggestions.isEmpty());
    Editor->SetButtonShow(!Suggestions.isEmpty());
    // A minimum that is not below the maximum means that there is no range to check.
    Editor->SetRangeCheck(MinValue < MaxValue);
    Editor->SetMinValue(MinValue);
    Editor->SetMaxValue(MaxValue);
    Editor->SetStep(Step);
    // The limits are already set, so the editor may refuse the value. It then shows 0, while the
    // row keeps its own value.
    try {
        Editor->SetValue(Value);
    } catch (const Exception&) {
        Editor->SetValue(0);
    }
    Editor->SetAllowNone(AllowNone);
    Editor->SetNone(None);
    placeEditor(Editor, parent, EditorRect(rect), focus);
}

void TPropertyInteger::takeEdit()
{
    if (!Editor || Editor->Value() == Value) {
        return;
    }
    SetValue(Editor->Value());
    // Follows SetValue(), and both come before Changed(), so the handler finds the row complete.
    SetNone(Editor->GetNone());
    Changed(false);
}

void TPropertyInteger::HideEditor()
{
    dropEditor(Editor);
}

void TPropertyInteger::SetValue(int value)
{
    if (Value == value) {
        return;
    }
    Value = value;
    showInEditor(this, Editor, [&](auto* editor) { editor->SetValue(value); });
}

void TPropertyInteger::SetNone(bool none)
{
    showNone(this, none);
}

void TPropertyInteger::SetAllowNone(bool allowNone)
{
    if (AllowNone == allowNone) {
        return;
    }
    AllowNone = allowNone;
    // Only switching it off is passed on at once; an open editor learns that none is allowed at
    // the next ShowEditor.
    if (!allowNone) {
        showInEditor(this, Editor, [&](auto* editor) {
            editor->SetAllowNone(false);
            editor->SetNone(None);
        });
    }
}

bool TPropertyInteger::Merge(const TProperty* other)
{
    return mergeOwn<TPropertyInteger>(
        TProperty::Merge(other), other, [this](const TPropertyInteger& o) { mergeNumber(*this, o); });
}

void TPropertyInteger::Assign(const TProperty* source)
{
    TPropertyNumber::Assign(source);
    if (auto* o = dynamic_cast<const TPropertyInteger*>(source)) {
        SetValue(o->Value);
        copyOwn(this, o, &TPropertyInteger::MinValue, &TPropertyInteger::MaxValue, &TPropertyInteger::Step,
            &TPropertyInteger::Factor);
    }
}

// ----- floating rows

int TPropertyDouble::ShownDigits() const
{
    // The row's own digits count unless they are negative; then those of the root do, and 2 when
    // the row is in no collection.
    return Digits >= 0 ? Digits : (Properties ? Properties->GetDigits() : 2);
}

QString TPropertyDouble::GetText() const
{
    if (None) {
        return QString();
    }
    if (PlusDigits != 0) {
        return PicketToStr(Decimal, PlusDigits, Extended(Value));
    }
    const int digits = ShownDigits();
    QString text = fixed(Value, digits);
    if (Factor != 0) {
        // Example: value 1.5 with factor 2, 2 digits and 1 extra digit gives "1,50; 3,000" with a
        // comma as the separator. With 0 digits the second number has none either.
        const int extra = digits == 0 ? 0 : digits + FactorExtraDigits;
        text += QStringLiteral("; ") + fixed(Value * Factor, extra);
    }
    return text;
}

int TPropertyDouble::GetAsInteger() const
{
    // Rounds the value itself rather than reading the text, which may hold two numbers. Halves go
    // away from zero: 2.5 gives 3.
    return int(std::llround(Value));
}

TCustomFloatEdit* TPropertyDouble::MainEditor() const
{
    return static_cast<TCustomFloatEdit*>(Editor);
}

void TPropertyDouble::KeyDown(int& key, Qt::KeyboardModifiers)
{
    ::startEditingByKey(key, Editor, {Qt::Key_Period, Qt::Key_Comma});
}

void TPropertyDouble::ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus)
{
    if (IsReadOnly()) {
        return;
    }
    QuietRow quiet(this);
    if (!Editor) {
        TCustomFloatEdit* main = newNumberEditor<TPicketEditInProperty, TFloatEditInProperty>(this);
        // The second editor shows the value times the factor. Rows in picket notation have none.
        if (PlusDigits == 0 && Factor != 0) {
            PairedEditor = new TFloatEditInPropertyPaired(this);
        }
        Editor = main;
        for (TCustomFloatEdit* edit : {main, static_cast<TCustomFloatEdit*>(PairedEditor)}) {
            if (!edit) {
                continue;
            }
            setEditorCommon(edit);
            edit->SetModifyByUpDown(true);
            // Each editor's report must go to its own method, since the paired one has to divide
            // by the factor first.
            const bool paired = edit != main;
            connectTakeEdit(edit, this, Immediate, [this, paired] { paired ? takePairedEdit() : takeMainEdit(); });
        }
    }
    TCustomFloatEdit* main = MainEditor();
    main->SetComboItems(Suggestions);
    main->SetComboMode(!Suggestions.isEmpty());
    main->SetButtonShow(!Suggestions.isEmpty());
    const bool rangeCheck = MinValue < MaxValue;
    main->SetRangeCheck(rangeCheck);
    main->SetMinValue(MinValue);
    main->SetMaxValue(MaxValue);
    main->SetStep(Step);
    if (PairedEditor) {
        PairedEditor->SetRangeCheck(rangeCheck);
        PairedEditor->SetMinValue(MinValue * Factor);
        PairedEditor->SetMaxValue(MaxValue * Factor);
        PairedEditor->SetStep(Step * Factor);
    }
    // An infinite value is not passed to SetValue(); the text INF is put in at the end instead.
    const bool infinite = std::isinf(Value);
    if (main->Value() != Value && !infinite) {
        try {
            main->SetValue(Value);
            if (PairedEditor) {
                PairedEditor->SetValue(Value * Factor);
            }
        } catch (const Exception&) {
            main->SetValue(0);
            if (PairedEditor) {
                PairedEditor->SetValue(0);
            }
        }
    }
    main->SetDigits(ShownDigits());
    main->SetAllowNone(AllowNone);
    main->SetNone(None);
    if (PairedEditor) {
        PairedEditor->SetDigits(ShownDigits() == 0 ? 0 : ShownDigits() + FactorExtraDigits);
        PairedEditor->SetAllowNone(AllowNone);
        PairedEditor->SetNone(None);
    }
    if (infinite) {
        // Last, so that no setting above writes the value over it.
        main->SetText(QStringLiteral("INF"));
        if (PairedEditor) {
            PairedEditor->SetText(QStringLiteral("INF"));
        }
    }
    const QRect r = EditorRect(rect);
    // The factor can become 0 after the second editor was made. That editor is then hidden and
    // taken out of the viewport but kept; placeEditor() gives it a parent again when it is needed.
    if (!PairedEditor || Factor == 0) {
        placeEditor(main, parent, r, focus);
        if (PairedEditor) {
            PairedEditor->hide();
            PairedEditor->setParent(nullptr);
        }
    } else {
        // The left half is rounded down and the right one takes the rest, 50 and 51 of 101 pixels,
        // so no gap remains.
        const int half = r.width() / 2;
        placeEditor(main, parent, QRect(r.left(), r.top(), half, r.height()), false);
        placeEditor(PairedEditor, parent, QRect(r.left() + half, r.top(), r.width() - half, r.height()), false);
        // The focus is given once, after both are in place, and not at all if one of them has it;
        // otherwise placing them again would pull the cursor out of the second editor.
        if (focus && !main->hasFocus() && !PairedEditor->hasFocus()) {
            main->setFocus();
        }
    }
}

void TPropertyDouble::takeMainEdit()
{
    TCustomFloatEdit* main = MainEditor();
    if (!main || SameValue(main->Value(), Value)) {
        return;
    }
    SetValue(main->Value());
    SetNone(main->GetNone());
    if (PairedEditor && Factor != 0) {
        // The other editor follows quietly. Its change would otherwise come back through
        // takePairedEdit().
        QuietRow quiet(this);
        PairedEditor->SetValue(Value * Factor);
        PairedEditor->SetNone(None);
    }
    Changed(false);
}

void TPropertyDouble::takePairedEdit()
{
    try {
        if (!PairedEditor || Factor == 0 || SameValue(PairedEditor->Value(), Value * Factor)) {
            return;
        }
        // The factor is not 0 here, as the test above has returned in that case. With factor 2 an
        // entry of 3 stores 1.5.
        SetValue(PairedEditor->Value() / Factor);
        SetNone(PairedEditor->GetNone());
        if (TCustomFloatEdit* main = MainEditor()) {
            QuietRow quiet(this);
            main->SetValue(Value);
            main->SetNone(None);
        }
        Changed(false);
    } catch (const Exception&) {
        // A value the main editor refuses leaves the row as the paired editor set it.
    }
}

void TPropertyDouble::HideEditor()
{
    dropEditor(PairedEditor);
    dropEitherEditor<TFloatEditInProperty, TPicketEditInProperty>(Editor);
}

void TPropertyDouble::SetValue(double value)
{
    // Compared with SameValue's tolerance, so rounding on the way through an editor does not count
    // as a change.
    if (SameValue(Value, value)) {
        return;
    }
    Value = value;
    if (TCustomFloatEdit* main = MainEditor()) {
        QuietRow quiet(this);
        main->SetValue(value);
    } else {
        InvalidateRow();
    }
}

void TPropertyDouble::SetNone(bool none)
{
    if (None == none) {
        return;
    }
    None = none;
    QuietRow quiet(this);
    if (TCustomFloatEdit* main = MainEditor()) {
        main->SetNone(none);
    } else {
        InvalidateRow();
    }
    if (PairedEditor) {
        PairedEditor->SetNone(none);
    }
}

void TPropertyDouble::SetAllowNone(bool allowNone)
{
    if (AllowNone == allowNone) {
        return;
    }
    AllowNone = allowNone;
    if (!allowNone) {
        QuietRow quiet(this);
        if (TCustomFloatEdit* main = MainEditor()) {
            main->SetAllowNone(false);
            main->SetNone(None);
        } else {
            InvalidateRow();
        }
        if (PairedEditor) {
            PairedEditor->SetAllowNone(false);
            PairedEditor->SetNone(None);
        }
    }
}

bool TPropertyDouble::Merge(const TProperty* other)
{
    return mergeOwn<TPropertyDouble>(TProperty::Merge(other), other, [this](const TPropertyDouble& o) {
        mergeNumber(*this, o);
        keepCommon(FactorExtraDigits, o.FactorExtraDigits);
    });
}

void TPropertyDouble::Assign(const TProperty* source)
{
    TPropertyNumber::Assign(source);
    if (auto* o = dynamic_cast<const TPropertyDouble*>(source)) {
        SetValue(o->Value);
        copyOwn(this, o, &TPropertyDouble::MinValue, &TPropertyDouble::MaxValue, &TPropertyDouble::Step,
            &TPropertyDouble::Factor, &TPropertyDouble::FactorExtraDigits);
    }
}

// ---------------------------------------------------------------------------
// Date rows

QString PropertyTimeFormat(TTimeViewStyle view, const QLocale& locale)
{
    if (view == dtHourMin) {
        return locale.timeFormat(QLocale::ShortFormat);
    }
    const QString longFormat = locale.timeFormat(QLocale::LongFormat);
    if (view == dtHourMinSec) {
        return longFormat;
    }
    // The locale's formats have no milliseconds, so this one is put together. It takes from the
    // locale's long format whether the hour has a leading zero, and whether an AM/PM mark stands
    // before or after it: "h:mm:ss AP t" gives "h:mm:ss.zzz AP".
    const bool leadingZero = longFormat.contains(QStringLiteral("hh"), Qt::CaseInsensitive);
    QString format = (leadingZero ? QStringLiteral("hh") : QStringLiteral("h")) + QStringLiteral(":mm:ss.zzz");
    const int ampm = longFormat.indexOf(QStringLiteral("ap"), 0, Qt::CaseInsensitive);
    if (ampm >= 0) {
        const int hour = longFormat.indexOf(QLatin1Char('h'), 0, Qt::CaseInsensitive);
        format = ampm < hour ? QStringLiteral("AP ") + format : format + QStringLiteral(" AP");
    }
    return format;
}

TPropertyDateTime::TPropertyDateTime(TProperties* properties)
    : TPropertyInteractive(properties)
    , Value(nowAsDateTime())
{
}

QString TPropertyDateTime::GetText() const
{
    // None counts only where the row allows it; otherwise the stored date is shown.
    if (None && AllowNone) {
        return QString();
    }
    const QLocale locale;
    const QDateTime at = qDateTimeOf(Value);
    const QString date = locale.toString(at.date(), QLocale::ShortFormat);
    const QString time = at.time().toString(PropertyTimeFormat(TimeView, locale));
    switch (Style) {
    case dtDate:
        return date;
    case dtTime:
        return time;
    default:
        return date + QLatin1Char(' ') + time;
    }
}

void TPropertyDateTime::KeyDown(int& key, Qt::KeyboardModifiers)
{
    ::startEditingByKey(key, Editor, {Qt::Key_Period});
}

void TPropertyDateTime::ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus)
{
    if (IsReadOnly()) {
        return;
    }
    QuietRow quiet(this);
    if (!Editor) {
        auto* editor = new TTimeEditInProperty(this);
        Editor = editor;
        setEditorCommon(editor);
        connectTakeEdit(editor, this, Immediate, [this] { takeEdit(); });
    }
    Editor->SetStyle(Style);
    Editor->SetTimeView(TimeView);
    Editor->SetButtonShow(false);
    try {
        // A date that the editor refuses is replaced by the current time in the editor, while the
        // row's own value stays. Style and view are set first, so the value is shown in the right
        // parts.
        Editor->SetDateTime(Value);
    } catch (const Exception&) {
        Editor->SetDateTime(nowAsDateTime());
    }
    Editor->SetAllowNone(AllowNone);
    Editor->SetNone(None);
    placeEditor(Editor, parent, EditorRect(rect), focus);
}

void TPropertyDateTime::takeEdit()
{
    // Reports only a date that differs by more than SameValue's tolerance, so leaving the editor
    // untouched sends nothing.
    if (Editor && !SameValue(Editor->GetDateTime(), Value)) {
        SetValue(Editor->GetDateTime());
        Changed(false);
    }
}

void TPropertyDateTime::HideEditor()
{
    dropEditor(Editor);
}

void TPropertyDateTime::SetValue(double value)
{
    if (SameValue(Value, value)) {
        return;
    }
    Value = value;
    showInEditor(this, Editor, [&](auto* editor) { editor->SetDateTime(value); });
}

void TPropertyDateTime::SetStyle(TDateTimeStyle style)
{
    if (Style == style) {
        return;
    }
    Style = style;
    showInEditor(this, Editor, [&](auto* editor) { editor->SetStyle(style); });
}

void TPropertyDateTime::SetNone(bool none)
{
    None = none;
    if (AllowNone) {
        showInEditor(this, Editor, [&](auto* editor) { editor->SetNone(none); });
    }
}

bool TPropertyDateTime::Merge(const TProperty* other)
{
    return mergeOwn<TPropertyDateTime>(TProperty::Merge(other), other, [this](const TPropertyDateTime& o) {
        // A date row merged with a date-and-time row shows both parts.
        keepCommon(Style, o.Style, dtDateTime);
        noneUnlessSame(SameValue(Value, o.Value), None, AllowNone);
        EditorWidth = mergeWidth(EditorWidth, o.EditorWidth);
        Immediate = Immediate && o.Immediate;
    });
}

void TPropertyDateTime::Assign(const TProperty* source)
{
    TPropertyControl::Assign(source);
    if (auto* o = dynamic_cast<const TPropertyDateTime*>(source)) {
        SetStyle(o->Style);
        SetValue(o->Value);
    }
}

// ---------------------------------------------------------------------------
// Point rows

void ResolvePoint(const TPropertyPoint* row, const TDoublePoint& defaultPoint, TDoublePoint& p)
{
    // Each coordinate is settled by itself: with just NoneX set, the default's X goes together
    // with the row's own Y.
    p.X = row->NoneX ? defaultPoint.X : row->X;
    p.Y = row->NoneY ? defaultPoint.Y : row->Y;
}

TCustomFloatEdit* TPropertyPoint::XEditor() const
{
    return static_cast<TCustomFloatEdit*>(EditorX);
}

QString TPropertyPoint::GetText() const
{
    // The text is empty when both coordinates are none. If one is, it becomes a question mark, as
    // in "?; 5,00". The picket notation applies to X alone.
    if (AllowNone && NoneX && NoneY) {
        return QString();
    }
    const int digits = Properties ? Properties->GetDigits() : 2;
    QString x;
    if (AllowNone && NoneX) {
        x = QStringLiteral("?");
    } else if (PlusDigits != 0) {
        x = PicketToStr(Decimal, PlusDigits, Extended(X));
    } else {
        x = fixed(X, digits);
    }
    const QString y = AllowNone && NoneY ? QStringLiteral("?") : fixed(Y, digits);
    return QStringLiteral("%1; %2").arg(x, y);
}

bool TPropertyPoint::GetAsBoolean() const
{
    // Here true means that both coordinates are determined; the none flags are not looked at.
    return !IsUndefinedValue(X) && !IsUndefinedValue(Y);
}

void TPropertyPoint::KeyDown(int& key, Qt::KeyboardModifiers)
{
    ::startEditingByKey(key, EditorX, {Qt::Key_Period, Qt::Key_Comma});
}

void TPropertyPoint::ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus)
{
    if (IsReadOnly()) {
        return;
    }
    QuietRow quiet(this);
    // Both editors are made and dropped together, so testing one is enough. Range checks and
    // limits are set only at this point, while step and none follow at every call.
    if (!EditorX) {
        TCustomFloatEdit* x = newNumberEditor<TPicketPoint1InProperty, TFloatPoint1InProperty>(this);
        EditorX = x;
        EditorY = new TFloatPoint2InProperty(this);
        x->SetRangeCheck(XRangeCheck);
        EditorY->SetRangeCheck(YRangeCheck);
        for (TCustomFloatEdit* edit : {x, static_cast<TCustomFloatEdit*>(EditorY)}) {
            edit->SetMinValue(MinValue);
            edit->SetMaxValue(MaxValue);
            setEditorCommon(edit);
            edit->SetModifyByUpDown(true);
            // The editor is passed along to tell takeEdit() which coordinate has changed.
            connectTakeEdit(edit, this, Immediate, [this, edit] { takeEdit(edit); });
        }
    }
    TCustomFloatEdit* x = XEditor();
    // If either coordinate is refused, both editors show 0; the row's own X and Y stay as they
    // are.
    try {
        x->SetValue(X);
        EditorY->SetValue(Y);
    } catch (const Exception&) {
        x->SetValue(0);
        EditorY->SetValue(0);
    }
    for (TCustomFloatEdit* edit : {x, static_cast<TCustomFloatEdit*>(EditorY)}) {
        edit->SetStep(Step);
        edit->SetAllowNone(AllowNone);
    }
    x->SetNone(NoneX);
    EditorY->SetNone(NoneY);
    const int width = EditorWidth > 0 && EditorWidth < rect.width() ? EditorWidth : rect.width();
    const int half = width / 2;
    placeEditor(x, parent, QRect(rect.left(), rect.top(), half, rect.height()), false);
    placeEditor(EditorY, parent, QRect(rect.left() + half, rect.top(), width - half, rect.height()), false);
    if (focus && !x->hasFocus() && !EditorY->hasFocus()) {
        x->setFocus();
    }
}

void TPropertyPoint::takeEdit(QObject* sender)
{
    TCustomFloatEdit* x = XEditor();
    // A report concerns one coordinate, and the other is left alone. A value equal within the
    // tolerance ends in the last branch, without a notification.
    if (sender == x && x && !SameValue(x->Value(), X)) {
        X = x->Value();
        SetNoneX(x->GetNone());
    } else if (sender == EditorY && EditorY && !SameValue(EditorY->Value(), Y)) {
        Y = EditorY->Value();
        SetNoneY(EditorY->GetNone());
    } else {
        return;
    }
    Changed(false);
}

void TPropertyPoint::HideEditor()
{
    // The plain Y editor and the X editor, which has two possible kinds, need different ways of
    // being dropped.
    dropEditor(EditorY);
    dropEitherEditor<TFloatPoint1InProperty, TPicketPoint1InProperty>(EditorX);
}

void TPropertyPoint::SetPoint(const TDoublePoint& point)
{
    if (SamePoint(point, TDoublePoint {X, Y})) {
        return;
    }
    X = point.X;
    Y = point.Y;
    if (EditorX) {
        QuietRow quiet(this);
        XEditor()->SetValue(X);
        EditorY->SetValue(Y);
    } else {
        InvalidateRow();
    }
}

void TPropertyPoint::SetNoneX(bool none)
{
    NoneX = none;
    if (AllowNone) {
        if (EditorX) {
            QuietRow quiet(this);
            XEditor()->SetNone(none);
        } else {
            InvalidateRow();
        }
    }
}

void TPropertyPoint::SetNoneY(bool none)
{
    NoneY = none;
    if (AllowNone) {
        showInEditor(this, EditorY, [&](auto* editor) { editor->SetNone(none); });
    }
}

bool TPropertyPoint::Merge(const TProperty* other)
{
    return mergeOwn<TPropertyPoint>(TProperty::Merge(other), other, [this](const TPropertyPoint& o) {
        // The coordinates are compared one by one: the points 1; 2 and 1; 5 keep X = 1, and only Y
        // becomes none.
        noneUnlessSame(SameValue(X, o.X), NoneX, AllowNone);
        noneUnlessSame(SameValue(Y, o.Y), NoneY, AllowNone);
        Step = std::min(Step, o.Step);
        mergeEditing(*this, o);
        NoneX = NoneX || o.NoneX;
        NoneY = NoneY || o.NoneY;
    });
}

void TPropertyPoint::Assign(const TProperty* source)
{
    TProperty::Assign(source);
    if (auto* o = dynamic_cast<const TPropertyPoint*>(source)) {
        SetPoint(TDoublePoint {o->X, o->Y});
        copyOwn(this, o, &TPropertyPoint::Step, &TPropertyPoint::EditorWidth, &TPropertyPoint::AllowNone,
            &TPropertyPoint::NoneX, &TPropertyPoint::NoneY, &TPropertyPoint::Immediate);
    }
}

// ---------------------------------------------------------------------------
// Angle rows

TAngleEditInProperty::~TAngleEditInProperty()
{
    dismantle();
    if (m_row) {
        m_row->Editor = nullptr;
    }
}

void TAngleEditInProperty::FocusNextControl()
{
    // When the editor wants to pass the focus on after its last field, the next control is the
    // next row of the tree.
    ReturnFocusToTree(this, false);
}

bool TAngleEditInProperty::handleTab(bool shift)
{
    // Tab goes from the degrees to the minutes if there are any. With whole degrees, or going
    // backwards, the editor is left.
    if (shift || AnglePrecision() == apDegrees || !minutesEdit()) {
        ReturnFocusToTree(this, shift);
    } else {
        minutesEdit()->setFocus(Qt::TabFocusReason);
    }
    return true;
}

quint8 TPropertyAngle::AngleFormatOf(TAnglePrecision precision)
{
    switch (precision) {
    case apDegrees:
        return 2;
    case apDegreesMinutes:
        return 4;
    default:
        return 9;
    }
}

QString TPropertyAngle::GetText() const
{
    if (None && AllowNone) {
        return QString();
    }
    return AngleToStr(AngleFormatOf(Precision), true, Value);
}

int TPropertyAngle::GetAsInteger() const
{
    // The value is held in radians and the integer is in whole degrees: a quarter turn gives 90.
    return int(std::lround(Value * 180 / M_PI));
}

void TPropertyAngle::KeyDown(int& key, Qt::KeyboardModifiers)
{
    ::startEditingByKey(key, Editor, {});
}

void TPropertyAngle::ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus)
{
    if (IsReadOnly()) {
        return;
    }
    QuietRow quiet(this);
    if (!Editor) {
        auto* editor = new TAngleEditInProperty(this);
        Editor = editor;
        editor->SetEnterSelectsNext(true);
        editor->SetRoundUpDown(true);
        setEditorCommon(editor);
        editor->SetModifyByUpDown(true);
        editor->SetButtonShow(true);
        connectTakeEdit(editor, this, Immediate, [this] { takeEdit(); });
    }
    Editor->SetSecondsDigits(3);
    // Range, origin and precision go in before the angle, so the angle is set under the settings
    // it is to be shown with.
    Editor->SetRange(Range);
    Editor->SetOrigin(Origin);
    Editor->SetAnglePrecision(Precision);
    Editor->SetAllowNone(AllowNone);
    if (None && AllowNone) {
        Editor->SetNone(true);
    } else {
        try {
            Editor->SetAngleRadians(Value);
        } catch (const Exception&) {
            Editor->SetAngleRadians(0);
        }
    }
    QRect r = rect;
    if (EditorWidth > 0 && EditorWidth < rect.width()) {
        r.setWidth(EditorWidth);
    }
    placeEditor(Editor, parent, r, focus);
}

void TPropertyAngle::takeEdit()
{
    if (!Editor) {
        return;
    }
    const double radians = Editor->GetAngleRadians();
    // A change of the none state alone is enough for a report here, as the angle may stay the
    // same.
    if (radians == Value && Editor->GetNone() == None) {
        return;
    }
    SetValue(radians);
    SetNone(Editor->GetNone());
    Changed(false);
}

void TPropertyAngle::HideEditor()
{
    dropEditor(Editor);
}

void TPropertyAngle::SetValue(double value)
{
    if (SameValue(Value, value)) {
        return;
    }
    Value = value;
    showInEditor(this, Editor, [&](auto* editor) { editor->SetAngleRadians(value); });
}

void TPropertyAngle::SetNone(bool none)
{
    showNone(this, none);
}

bool TPropertyAngle::Merge(const TProperty* other)
{
    return mergeOwn<TPropertyAngle>(TProperty::Merge(other), other, [this](const TPropertyAngle& o) {
        noneUnlessSame(SameValue(Value, o.Value), None, AllowNone);
        // Settings that differ fall back to fixed ones: an unlimited range, the aoTopCW origin and
        // the precision down to seconds.
        keepCommon(Range, o.Range, arUnlimited);
        keepCommon(Origin, o.Origin, aoTopCW);
        keepCommon(Precision, o.Precision, apDegreesMinutesSeconds);
        mergeEditing(*this, o);
        None = None || o.None;
    });
}

void TPropertyAngle::Assign(const TProperty* source)
{
    TProperty::Assign(source);
    if (auto* o = dynamic_cast<const TPropertyAngle*>(source)) {
        SetValue(o->Value);
        copyOwn(this, o, &TPropertyAngle::Range, &TPropertyAngle::Origin, &TPropertyAngle::Precision,
            &TPropertyAngle::EditorWidth, &TPropertyAngle::AllowNone, &TPropertyAngle::None,
            &TPropertyAngle::Immediate);
    }
}

// ---------------------------------------------------------------------------
// Folder and computer rows

void SetPropertyBrowseHook(TPropertyBrowseHook hook)
{
    browseHook() = std::move(hook);
}

namespace {
// Kind 0 asks for a folder, any other for a computer. value goes in as the starting point and
// comes out as the choice; the dialogs leave it alone when they are cancelled. A hook that is set
// replaces both dialogs.
bool runBrowse(int kind, const QString& instruction, const QString& root, QString& value)
{
    if (browseHook()) {
        return browseHook()(kind, instruction, root, value);
    }
    if (kind == 0) {
        TFolderDialog dialog(qApp);
        dialog.SetInstruction(instruction);
        dialog.SetRoot(root);
        dialog.SetDirectory(value);
        if (!dialog.Execute()) {
            return false;
        }
        value = dialog.Directory();
        return true;
    }
    TComputerDialog dialog(qApp);
    dialog.SetInstruction(instruction);
    dialog.SetComputer(value);
    if (!dialog.Execute()) {
        return false;
    }
    value = dialog.Computer();
    return true;
}
} // namespace

void TPropertyFolderComputer::ShowEditor(TPropertyTree* parent, const QRect& rect, bool focus)
{
    if (IsReadOnly()) {
        return;
    }
    if (!Editor) {
        auto* editor = new TComplexEditInProperty(this);
        Editor = editor;
        setEditorCommon(editor);
        editor->SetArrowsShow(false);
        // TextChanged() compares the text with the stored one, so a report that brings the row's
        // own text changes nothing.
        QObject::connect(editor, &TCustomComplexEdit::modify, [this](CmplxEdt::TModifyReason) { TextChanged(); });
    }
    {
        QuietRow quiet(this);
        Editor->SetText(GetText());
        Editor->SetButtonShow(false);
    }
    placeEditor(Editor, parent, rect, focus);
}

void TPropertyFolderComputer::HideEditor()
{
    dropEditor(Editor);
}

TPropertyFolder::TPropertyFolder(TProperties* properties)
    : TPropertyFolderComputer(properties)
{
    AddImageButton(3069, true, nullptr, [this](TProperty*, const QRect&) { Browse(); });
}

void TPropertyFolder::Browse()
{
    // The browsing works on a copy, so a cancelled dialog leaves the row unchanged.
    QString value = Folder;
    if (runBrowse(0, Instruction, Root, value)) {
        Folder = value;
        Changed(false);
    }
}

void TPropertyFolder::TextChanged()
{
    if (Editor && Editor->Text() != Folder) {
        Folder = Editor->Text();
        Changed(false);
    }
}

bool TPropertyFolder::Merge(const TProperty* other)
{
    return mergeOwn<TPropertyFolder>(TProperty::Merge(other), other, [this](const TPropertyFolder& o) {
        keepCommon(Folder, o.Folder);
        keepCommon(Root, o.Root);
        keepCommon(Instruction, o.Instruction);
    });
}

void TPropertyFolder::Assign(const TProperty* source)
{
    TProperty::Assign(source);
    copyOwn(this, source, &TPropertyFolder::Folder, &TPropertyFolder::Root, &TPropertyFolder::Instruction);
}

TPropertyComputer::TPropertyComputer(TProperties* properties)
    : TPropertyFolderComputer(properties)
{
    AddImageButton(3068, true, nullptr, [this](TProperty*, const QRect&) { Browse(); });
}

void TPropertyComputer::Browse()
{
    QString value = Computer;
    if (runBrowse(1, Instruction, QString(), value)) {
        Computer = value;
        Changed(false);
    }
}

void TPropertyComputer::TextChanged()
{
    if (Editor && Editor->Text() != Computer) {
        Computer = Editor->Text();
        Changed(false);
    }
}

bool TPropertyComputer::Merge(const TProperty* other)
{
    return mergeOwn<TPropertyComputer>(TProperty::Merge(other), other, [this](const TPropertyComputer& o) {
        keepCommon(Computer, o.Computer);
        keepCommon(Instruction, o.Instruction);
    });
}

void TPropertyComputer::Assign(const TProperty* source)
{
    TProperty::Assign(source);
    copyOwn(this, source, &TPropertyComputer::Computer, &TPropertyComputer::Instruction);
}

// ---------------------------------------------------------------------------
// Picture and binary rows

QRect FitPictureRect(const QSize& graphic, const QRect& rect)
{
    if (graphic.width() < 1 || graphic.height() < 1) {
        return QRect();
    }
    const qint64 gw = graphic.width();
    const qint64 gh = graphic.height();
    const qint64 rw = rect.width();
    const qint64 rh = rect.height();
    // Compares the two aspect ratios by multiplying crosswise, in 64 bits, so that large pictures
    // do not overflow. A picture of 100 x 50 in a 60 x 60 area gives 6000 against 3000: it fills
    // the width and becomes 60 x 30. Small pictures are enlarged in the same way, and the result
    // sits at the top left.
    if (gw * rh < gh * rw) {
        const int width = int(std::lround(double(gw) * double(rh) / double(gh)));
        return QRect(rect.left(), rect.top(), width, int(rh));
    }
    const int height = int(std::lround(double(gh) * double(rw) / double(gw)));
    return QRect(rect.left(), rect.top(), int(rw), height);
}

void TPropertyPicture::PaintText(QPainter* canvas, const QRect& rect, int state)
{
    // The row's text is drawn first, and the picture then lies over it.
    TProperty::PaintText(canvas, rect, state);
    if (Picture.isNull() || Picture.width() < 1 || Picture.height() < 1) {
        return;
    }
    canvas->drawImage(FitPictureRect(Picture.size(), rect), Picture);
}

void TPropertyPicture::Assign(const TProperty* source)
{
    TPropertyMultirow::Assign(source);
    copyOwn(this, source, &TPropertyPicture::Picture);
}

QStringList BinaryDumpLines(const QByteArray& bytes, const QRect& rect)
{
    QStringList lines;
    int offset = 0;
    // Just the lines that fit are made, 10 pixels each, so a large block costs no more than a
    // small one. The comparison is strict: an area 35 high takes 3 lines, that is 48 bytes, and
    // one exactly 30 high takes 2.
    for (int top = rect.top(); top + 10 < rect.bottom() + 1 && offset < bytes.size(); top += 10) {
        const int count = std::min<int>(16, int(bytes.size()) - offset);
        lines.append(FormatHexDumpLine(
            0, bytes.size(), 16, hdChars | hdDotControls, QByteArrayView(bytes.constData() + offset, count)));
        offset += count;
    }
    return lines;
}

void TPropertyBinary::PaintText(QPainter* canvas, const QRect& rect, int state)
{
    TProperty::PaintText(canvas, rect, state);
    if (Bytes.isEmpty()) {
        return;
    }
    canvas->save();
    // The desktop's fixed-pitch font: a family asked for by name is whatever
    // the machine's font configuration makes of it.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(8);
    canvas->setFont(font);
    canvas->setPen(Qt::black);
    const QFontMetrics metrics(font);
    const QStringList lines = BinaryDumpLines(Bytes, rect);
    int top = rect.top();
    for (const QString& line : lines) {
        canvas->drawText(rect.left() + 1, top - 2 + metrics.ascent(), line);
        top += 10;
    }
    canvas->restore();
}

void TPropertyBinary::Assign(const TProperty* source)
{
    TPropertyMultirow::Assign(source);
    copyOwn(this, source, &TPropertyBinary::Bytes);
}

// ---------------------------------------------------------------------------
// The tree

namespace {
// Carries the row's shared cell rather than the row, since the row may be freed between posting
// and delivery.
class TPropertyChangeMessage : public QEvent
{
public:
    TPropertyChangeMessage(std::shared_ptr<TProperty*> row, bool stateClicked)
        : QEvent(PropertyChangeEvent)
        , Row(std::move(row))
        , StateClicked(stateClicked)
    {
    }
    std::shared_ptr<TProperty*> Row;
    bool StateClicked;
};

// The same for a menu command; the index is turned into a verb on delivery, when the menu is known
// to exist.
class TPropertyVerbMessage : public QEvent
{
public:
    TPropertyVerbMessage(std::shared_ptr<TPropertyMenu*> menu, int index)
        : QEvent(PropertyVerbEvent)
        , Menu(std::move(menu))
        , Index(index)
    {
    }
    std::shared_ptr<TPropertyMenu*> Menu;
    int Index;
};
} // namespace

TPropertyTree::TPropertyTree(QWidget* parent)
    : TCustomPropTreeView(parent)
    , m_properties(std::make_unique<TTreeProperties>(this))
{
    SetFormatted(true);
    SetReadOnly(true);
    SetRowSelect(true);
    SetDragAutomatic(false);
}

TPropertyTree::~TPropertyTree()
{
    // The rows and their nodes go while this object is still a complete TPropertyTree. Clearing
    // them calls back into the tree, which the base class's destructor would be too late for.
    m_properties.reset();
}

// Gives null for no node, for a node without data and for a placeholder, because TDeletedProperty
// is no TProperty. Code that goes through this method thus passes over nodes whose rows are gone
// in the middle of an update.
TProperty* TPropertyTree::RowOf(const TTreeNode* node)
{
    if (!node || !node->Data) {
        return nullptr;
    }
    return dynamic_cast<TProperty*>(static_cast<TPropertyNodeData*>(node->Data));
}

TProperty* TPropertyTree::GetSelectedProperty() const
{
    return RowOf(Selected());
}

void TPropertyTree::SelectProperty(TProperty* prop)
{
    // Searches by the nodes' data, so a row that has no node clears the selection.
    const QList<TTreeNode*> nodes = AllNodes();
    for (TTreeNode* node : nodes) {
        if (prop && RowOf(node) == prop) {
            Select(node);
            return;
        }
    }
    Select(nullptr);
}

void TPropertyTree::DoPropertyChange(TProperty* prop, bool stateClicked)
{
    if (OnPropertyChange) {
        OnPropertyChange(this, prop, stateClicked);
    }
}

void TPropertyTree::DoPropertyIconClick(TProperty* prop)
{
    if (OnPropertyIconClick) {
        OnPropertyIconClick(this, prop);
    }
}

void TPropertyTree::postChange(TProperty* row, bool stateClicked)
{
    QCoreApplication::postEvent(this, new TPropertyChangeMessage(row->Handle(), stateClicked));
}

void TPropertyTree::postVerb(TPropertyMenu* menu, int index)
{
    QCoreApplication::postEvent(this, new TPropertyVerbMessage(menu->Handle(), index));
}

bool TPropertyTree::event(QEvent* event)
{
    if (event->type() == PropertyChangeEvent) {
        auto* message = static_cast<TPropertyChangeMessage*>(event);
        // An empty cell means that the row was freed after the event was posted. Such events are
        // only counted.
        if (TProperty* row = *message->Row) {
            guarded([&] { DoPropertyChange(row, message->StateClicked); });
        } else {
            ++m_staleNotifications;
        }
        return true;
    }
    if (event->type() == PropertyVerbEvent) {
        auto* message = static_cast<TPropertyVerbMessage*>(event);
        TPropertyMenu* menu = *message->Menu;
        if (!menu || !menu->Property) {
            ++m_staleNotifications;
            return true;
        }
        // A bad index raises the menu's own message, reported as a handler's failure.
        guarded([&] {
            TPropertyVerb* verb = menu->GetVerb(message->Index);
            if (auto* proc = dynamic_cast<TPropertyVerbProc*>(verb); proc && proc->Proc) {
                proc->Proc(menu->Property, verb);
            }
        });
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
            // Tab steps to the next row and Shift+Tab to the previous one. The key is replaced
            // here, before QWidget::event() can use it to move the focus out of the tree, and the
            // new key takes the normal path through keyPressEvent().
            QCoreApplication::postEvent(
                this, new QKeyEvent(QEvent::KeyPress, back ? Qt::Key_Up : Qt::Key_Down, Qt::NoModifier));
            return true;
        }
    }
    return TCustomPropTreeView::event(event);
}

void TPropertyTree::keyPressEvent(QKeyEvent* event)
{
    // While a caption is being edited, the keys belong to that edit.
    if (EditingNode()) {
        TCustomPropTreeView::keyPressEvent(event);
        return;
    }
    const int code = event->key();
    if (code == Qt::Key_Return || code == Qt::Key_Enter) {
        // Enter moves into the editor of the selected row. ShowEditor() uses the flag up.
        FocusEditorOnShow = true;
        UpdateEditor();
        return;
    }
    if (TProperty* row = GetSelectedProperty()) {
        int key = code;
        guarded([&] { row->KeyDown(key, event->modifiers()); });
        // A row sets the key to 0 when it has used it, as for Space on a check box.
        if (key == 0) {
            return;
        }
    }
    // Characters do not start an incremental search.
    const QString text = event->text();
    const bool character = !text.isEmpty() && text[0].unicode() >= 32 && text[0].unicode() <= 1103 && code != Qt::Key_Up
        && code != Qt::Key_Down && code != Qt::Key_Left && code != Qt::Key_Right;
    if (character) {
        return;
    }
    TCustomPropTreeView::keyPressEvent(event);
}

void TPropertyTree::NodeDeleting(TTreeNode* node)
{
    if (node) {
        // The links are cut before the base class deletes the nodes. The rows live on without a
        // node and would otherwise hold dead pointers.
        clearNodeLinks(node);
    }
    TCustomPropTreeView::NodeDeleting(node);
}

void TPropertyTree::clearNodeLinks(TTreeNode* node)
{
    // The row may have moved to another node in the meantime, and that link must stay.
    if (TProperty* row = RowOf(node); row && row->Node == node) {
        row->Node = nullptr;
    }
    for (int i = 0; i < node->Count(); ++i) {
        clearNodeLinks(node->Item(i));
    }
}

void TPropertyTree::DrawParamArea(TTreeNode* node, QPainter* painter, TCustomDrawState state, const QRect& area)
{
    TProperty* row = RowOf(node);
    if (!row) {
        return;
    }
    QRect rect = area.adjusted(1, 0, 0, -1);
    auto* check = dynamic_cast<TPropertyBoolean*>(row);
    const bool stateIcon = check && check->AsStateIcon;
    const bool label = dynamic_cast<TPropertyLabel*>(row) != nullptr;
    painter->save();
    if (!label && !stateIcon) {
        QColor fill = ButtonFace;
        if (row->Color != clDefault) {
            const QColor own = PropertyColorToQColor(row->Color);
            // The row's colour is mixed half and half with the button face: a component of 128
            // becomes (240 + 128) / 2 = 184.
            fill = QColor(
                (fill.red() + own.red()) / 2, (fill.green() + own.green()) / 2, (fill.blue() + own.blue()) / 2);
        }
        painter->fillRect(area.adjusted(0, 0, 0, -1), fill);
        painter->fillRect(QRect(area.left(), area.top(), 1, area.height()), Silver);
        if (ShowExtraArea()) {
            painter->fillRect(QRect(area.right(), area.top(), 1, area.height()), Silver);
        }
    }
    const bool editable = IsNodeEnabled(node, false);
    // Disabled rows are silver, read-only ones black and editable ones blue.
    const QColor fontColor = !editable ? Silver : row->IsReadOnly() ? QColor(Qt::black) : QColor(0, 0, 0xFF);
    painter->setPen(fontColor);
    QFont font = painter->font();
    font.setBold(false);
    painter->setFont(font);
    const QPoint cursor = viewport()->mapFromGlobal(QCursor::pos());
    const QRect rowRect = RowRect(node);
    // When the cursor is not at the height of this row, INT_MAX puts it to the right of
    // everything, so no button or box lights up.
    const int mouseX = cursor.y() >= rowRect.top() && cursor.y() <= rowRect.bottom() ? cursor.x() : INT_MAX;
    const bool leftDown = QGuiApplication::mouseButtons() & Qt::LeftButton;
    // The left button is asked for as well, so a press whose release never arrived does not leave
    // a button looking pushed.
    const int pressedIndex = leftDown && m_pressedRow == row ? m_pressedAction : -1;
    const bool tracking = !m_pressedRow || m_pressedRow == row;
    if (!row->Actions.empty()) {
        row->DrawActions(painter, rect, this, tracking, pressedIndex, mouseX);
    }
    const bool selected = node == Selected();
    // The open editor covers the value, so there is nothing to paint unless the row asks for it.
    // DrawActions() has run by now, so the buttons are there either way.
    if (selected && !row->AlwaysPaintValue() && editable && !row->IsReadOnly()) {
        painter->restore();
        return;
    }
    int drawState = 0;
    if (selected) {
        drawState |= pdsSelected;
    }
    if (state & cdsFocused) {
        drawState |= pdsFocused;
    }
    if (!editable) {
        drawState |= pdsDisabled;
    }
    // INT_MAX is kept out of ValueX(), whose shift would turn it into an ordinary number.
    int rowMouseX = mouseX == INT_MAX ? INT_MAX : ValueX(mouseX);
    if (m_pressedRow) {
        if (m_pressedRow == row) {
            drawState |= pdsPressed;
        } else {
            // While the mouse is held on one row, the others do not react to the cursor.
            rowMouseX = INT_MAX;
        }
    }
    painter->setClipRect(rect);
    row->PaintValue(painter, rect, drawState, m_downX, rowMouseX);
    painter->restore();
}

void TPropertyTree::ShowEditor(TTreeNode* node, TCustomPropTreeView*, const QRect& rect)
{
    TProperty* row = RowOf(node);
    if (!row) {
        return;
    }
    QRect r = rect;
    QPainter* none = nullptr;
    // The editor ends where the row's buttons begin.
    r.setRight(r.right() - row->ActionsWidth(none));
    const bool focus = FocusEditorOnShow;
    // The request holds for one editor. It is cleared before the call, so the editors shown next
    // do not take the focus.
    FocusEditorOnShow = false;
    row->ShowEditor(this, r, focus);
}

void TPropertyTree::HideEditor(TTreeNode* node)
{
    if (TProperty* row = RowOf(node)) {
        row->HideEditor();
    }
}

bool TPropertyTree::IsNodeEnabled(TTreeNode* node, bool forLayerIcon)
{
    TProperty* row = RowOf(node);
    if (row && row->IsDisabled()) {
        return false;
    }
    return TCustomPropTreeView::IsNodeEnabled(node, forLayerIcon);
}

TTreeNodeState TPropertyTree::DoGetNodeState(TTreeNode* node)
{
    if (auto* check = dynamic_cast<TPropertyBoolean*>(RowOf(node)); check && check->AsStateIcon) {
        const bool grayed = check->IsReadOnly();
        if (check->Radio) {
            if (check->State == 1) {
                return grayed ? tnsRadioCheckedGrayed : tnsRadioCheckedNormal;
            }
            // A radio button has no mixed state, so anything but 1 shows as unchecked.
            return grayed ? tnsRadioUncheckedGrayed : tnsRadioUncheckedNormal;
        }
        switch (check->State) {
        case 1:
            return grayed ? tnsCheckCheckedGrayed : tnsCheckCheckedNormal;
        case 2:
            return grayed ? tnsCheckMixedGrayed : tnsCheckMixedNormal;
        default:
            return grayed ? tnsCheckUncheckedGrayed : tnsCheckUncheckedNormal;
        }
    }
    return TCustomPropTreeView::DoGetNodeState(node);
}

TTreeDrawOptions TPropertyTree::DoGetNodeDrawOptions(TTreeNode* node)
{
    TTreeDrawOptions options = TCustomPropTreeView::DoGetNodeDrawOptions(node);
    TProperty* row = RowOf(node);
    if (!row) {
        return options;
    }
    // The subrows are not there until DoForceExpand() asks for them, so the node has no children
    // yet to show by itself.
    if (row->OnFillChildren) {
        options |= tdoForceExpand;
    }
    if (row->NoCollapse) {
        options |= tdoDisableCollapse;
    }
    if (row->IndentColored) {
        options |= tdoShortBackground;
    } else {
        options &= ~TTreeDrawOptions(tdoShortBackground);
    }
    if (row->CaptionGridLine) {
        options |= tdoNoGridLines;
    }
    auto* check = dynamic_cast<TPropertyBoolean*>(row);
    if (row->StateIndex >= 0 || (check && check->AsStateIcon)) {
        options |= tdoDrawStateImage;
    }
    return options;
}

void TPropertyTree::DoBeforeDrawNode(TTreeNode* node)
{
    TProperty* row = RowOf(node);
    const TFontStyles style = row ? row->FontStyle : 0;
    // The font is shared by all rows, so every style is set or cleared for each node. A node
    // without a row gets a plain font and not that of the node before it.
    QFont& font = RowFont();
    font.setBold(style & fsBold);
    font.setItalic(style & fsItalic);
    font.setUnderline(style & fsUnderline);
    font.setStrikeOut(style & fsStrikeOut);
    TCustomPropTreeView::DoBeforeDrawNode(node);
}

QColor TPropertyTree::DoGetNodeBackground(TTreeNode* node)
{
    TProperty* row = RowOf(node);
    if (row && row->Color != clDefault) {
        QColor color = PropertyColorToQColor(row->Color);
        // A row with its own colour does not go through the base class, so the handler is called
        // here and may still change the colour.
        if (OnGetNodeBackground) {
            OnGetNodeBackground(this, node, color);
        }
        return color;
    }
    return TCustomPropTreeView::DoGetNodeBackground(node);
}

void TPropertyTree::DoBeforeDrawNodeText(TTreeNode* node, QPainter* painter, QRect& textRect)
{
    TCustomPropTreeView::DoBeforeDrawNodeText(node, painter, textRect);
    TProperty* row = RowOf(node);
    auto* check = dynamic_cast<TPropertyBoolean*>(row);
    const bool runsOn = !row || dynamic_cast<TPropertyLabel*>(row) || (check && check->AsStateIcon);
    const int end = SourceWidth() - 1;
    // The caption of a row with a value must end before the value column. Labels and rows with a
    // state icon have no value there and run on. The inner maximum keeps the rectangle from
    // turning inside out in a narrow column.
    if (!runsOn && textRect.right() > end) {
        textRect.setRight(std::max(end, textRect.left()));
    }
}

void TPropertyTree::DoMeasureNode(
    TTreeNode* node, bool& resizable, int& heightFactor, int& minHeightFactor, int& maxHeightFactor)
{
    TCustomPropTreeView::DoMeasureNode(node, resizable, heightFactor, minHeightFactor, maxHeightFactor);
    if (TProperty* row = RowOf(node)) {
        // Overrides what the base class has filled in. A remembered height beats the row's own,
        // and the node can be resized only if the row's limits leave room.
        heightFactor = PropertyNodeRowCount(row);
        row->GetRowRange(minHeightFactor, maxHeightFactor);
        resizable = minHeightFactor < maxHeightFactor;
    }
}

void TPropertyTree::DoNodeResize(TTreeNode* node, int heightFactor)
{
    if (TProperty* row = RowOf(node)) {
        // Stored first, so that a measurement made by the base class already finds the new height.
        rowCountMemory().insert(row->Ids, heightFactor);
    }
    TCustomPropTreeView::DoNodeResize(node, heightFactor);
    UpdateEditor();
}

void TPropertyTree::DoRowSelectClick(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    TCustomPropTreeView::DoRowSelectClick(button, shift, x, y);
    // A plain left click to the right of the divider asks for the editor to take the focus. Every
    // other click clears the request, so selecting a row by its caption leaves the focus in the
    // tree.
    FocusEditorOnShow = button == Qt::LeftButton && shift == Qt::NoModifier && x > SourceWidth() + 3;
}

void TPropertyTree::DoForceExpand(TTreeNode* node)
{
    TProperty* row = RowOf(node);
    if (!row || !row->OnFillChildren || node->HasChildren()) {
        return;
    }
    // The function is taken out and the field emptied before the call. The rows are thus filled
    // once, even if filling leads back here.
    auto fill = std::move(row->OnFillChildren);
    row->OnFillChildren = nullptr;
    fill(row, m_container);
    if (row->HasSubProperties() && row->Node) {
        BeginUpdate();
        Select(row->Node);
        row->SubProperties->UpdateNodes();
        Select(row->Node);
        row->Node->SetExpanded(true);
        EndUpdate();
    }
    viewport()->update();
}

void TPropertyTree::DoExpanded(TTreeNode* node)
{
    // A state that the program sets under the flag is not remembered, or the row's default would
    // be stored as the user's wish.
    if (TProperty* row = RowOf(node); row && !m_settingExpansion) {
        collapsedMemory().insert(row->Ids, 0);
    }
    TCustomPropTreeView::DoExpanded(node);
}

void TPropertyTree::DoCollapsed(TTreeNode* node)
{
    TProperty* row = RowOf(node);
    if (row && row->NoCollapse) {
        // Such a row never collapses.
        QMetaObject::invokeMethod(
            this, [node] { node->SetExpanded(true); }, Qt::QueuedConnection);
        return;
    }
    if (row && !m_settingExpansion) {
        collapsedMemory().insert(row->Ids, 1);
    }
    TCustomPropTreeView::DoCollapsed(node);
}

void TPropertyTree::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    TTreeNode* node = GetNodeAt(p.x(), p.y());
    TProperty* row = RowOf(node);
    if (event->button() == Qt::LeftButton && row && HitDivider(p) < 0) {
        m_pressedAction = -1;
        // The left edge of the icon cell. A node on level 1 with the root shown and an indent of
        // 16 gives 2 * 16 + 3 = 35, so the cell covers 35 to 50, less the horizontal scroll.
        const int indentLeft = (node->Level() + (ShowRoot() ? 1 : 0)) * Indent() + 3 - horizontalOffset();
        auto* check = dynamic_cast<TPropertyBoolean*>(row);
        const bool onState = p.x() >= indentLeft && p.x() < indentLeft + 16;
        if (check && check->AsStateIcon && !check->IsReadOnly() && onState) {
            // A click on an icon acts at once, on the press, and returns before the base class
            // handles the click.
            check->Toggle();
            return;
        }
        if (row->StateIndex > 0 && onState) {
            DoPropertyChange(row, true);
            return;
        }
        if (row->ImageIndex >= 0 && Images() && onState) {
            DoPropertyIconClick(row);
            return;
        }
    }
    TCustomPropTreeView::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || HitDivider(p) > 0) {
        return;
    }
    // The base class may have changed the selection and with it the rows, so the row is looked up
    // again.
    row = RowOf(GetNodeAt(p.x(), p.y()));
    m_downX = ValueX(p.x());
    TProperty* old = m_pressedRow;
    m_pressedRow = row;
    // The row that was pressed before may still be drawn as pressed.
    if (old) {
        old->InvalidateRow();
    }
    if (row) {
        row->InvalidateRow();
        // Looks for the action under the mouse by the ranges that DrawActions() left at the last
        // painting. Without a hit m_pressedAction stays -1, and the release goes to the row's
        // Click().
        for (int i = 0; i < row->GetActionCount(); ++i) {
            TPropertyAction* action = row->Actions[size_t(i)].get();
            if (action->IsUsable() && p.x() >= action->HitLeft && p.x() <= action->HitRight) {
                m_pressedAction = i;
                break;
            }
        }
    }
}

void TPropertyTree::triggerAction(TProperty* row, int index, TTreeNode* node)
{
    // The caller has checked the index and that the action is usable. The rectangle is handed on
    // in screen coordinates, for a handler to place its window by.
    TPropertyAction* action = row->Actions[size_t(index)].get();
    const QRect rowRect = RowRect(node);
    const QRect local(QPoint(action->HitLeft, rowRect.top()), QPoint(action->HitRight, rowRect.bottom()));
    const QRect screen(viewport()->mapToGlobal(local.topLeft()), local.size());
    if (auto* button = dynamic_cast<TPropertyButton*>(action)) {
        button->OnClick(row, screen);
    } else if (auto* menu = dynamic_cast<TPropertyMenu*>(action)) {
        menu->Popup(screen.bottomRight(), screen);
    }
}

void TPropertyTree::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton && m_pressedRow) {
        TTreeNode* node = GetNodeAt(p.x(), p.y());
        TProperty* row = RowOf(node);
        TProperty* pressed = m_pressedRow;
        const int actionIndex = m_pressedAction;
        // The press is over before any handler runs, since a handler may open a dialog with its
        // own event loop, or rebuild the rows.
        m_pressedRow = nullptr;
        m_pressedAction = -1;
        // Press and release must meet the same row, and for an action the same button too, so a
        // click can be called off by moving away.
        if (row == pressed) {
            guarded([&] {
                if (actionIndex < 0) {
                    row->Click(m_downX, ValueX(p.x()));
                } else if (actionIndex < row->GetActionCount()) {
                    TPropertyAction* action = row->Actions[size_t(actionIndex)].get();
                    if (action->IsUsable() && p.x() >= action->HitLeft && p.x() <= action->HitRight) {
                        triggerAction(row, actionIndex, node);
                    }
                }
            });
        }
        // The handler may have freed the row, so the one now under the mouse is looked up instead
        // of using the old pointer.
        if (TProperty* still = RowOf(GetNodeAt(p.x(), p.y()))) {
            still->InvalidateRow();
        }
    }
    // This also covers the release of another button and one without a pressed row.
    m_pressedRow = nullptr;
    m_pressedAction = -1;
    TCustomPropTreeView::mouseReleaseEvent(event);
}
