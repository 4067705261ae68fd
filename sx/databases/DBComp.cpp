/*
 * Combo boxes that narrow a choice step by step: a document, one of its databases, a dataset of it
 * and a field of that. Each of the first three keeps the object of a line as a number in the item
 * data and hands the selected one to the next box through passOn, whose setter refills that box
 * when the object differs. Selections are carried over by id, or by name for fields. The lines
 * hold plain pointers, so the listed objects must outlive them or the box must be refilled first.
 */
#include "sx/databases/DBComp.h"

#include "sx/databases/DbDefs.h"

#include <QScopeGuard>

#include <algorithm>
#include <memory>

namespace {

// The number carries no type, so T must be the type whose pointer FillItems passed to addLine; 0
// gives a null pointer.
template<class T> T* lineObject(quintptr object)
{
    return reinterpret_cast<T*>(object);
}

} // namespace

// Binary, memo and nested types are unlisted. A type not named here counts as listed, so a new
// type appears in the field box unless it is added.
bool IsUnlistedFieldType(TFieldType type)
{
    switch (type) {
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftCursor:
    case ftADT:
    case ftArray:
    case ftReference:
    case ftDataSet:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// TLinkedComponentSelector

TLinkedComponentSelector::TLinkedComponentSelector(QWidget* parent)
    : TAutoSizeComboBox(parent)
{
}

// Gives 0 both when nothing is selected and for a line that has no object, so callers treat the
// two alike.
quintptr TLinkedComponentSelector::GetSelectedObject() const
{
    const int index = currentIndex();
    return index < 0 ? 0 : itemData(index).value<quintptr>();
}

void TLinkedComponentSelector::Change()
{
    // The next selector is updated before the base class handles the change, so whatever that sets
    // off finds the chain already in step.
    passOn();
    TAutoSizeComboBox::Change();
}

void TLinkedComponentSelector::addLine(const QString& text, quintptr object)
{
    // Stored as quintptr, the same type that GetSelectedObject and selectMatching ask the item
    // data for.
    addItem(text, QVariant::fromValue(object));
}

template<class Matches> void TLinkedComponentSelector::selectMatching(Matches&& matches)
{
    // The next selector follows even when the search raises.
    const auto follow = qScopeGuard([this] { passOn(); });
    for (int i = 0; i < count(); ++i) {
        const auto object = itemData(i).value<quintptr>();
        // Lines without an object are skipped, because the callers' tests dereference the pointer
        // at once.
        if (object && matches(object)) {
            // The first match wins. The guard above runs on this return too, after the index is
            // set, so passOn hands on the new selection.
            SetItemIndex(i);
            return;
        }
    }
    SetItemIndex(NoneText().isEmpty() ? -1 : 0);
}

// ---------------------------------------------------------------------------
// TInterfaceSelector

TInterfaceSelector::TInterfaceSelector(QWidget* parent)
    : TLinkedComponentSelector(parent)
{
}

TDatabaseSelector* TInterfaceSelector::DatabaseSelector() const
{
    // Null when no selector follows or when it is of another kind, in which case passOn does
    // nothing.
    return qobject_cast<TDatabaseSelector*>(NextSelector());
}

void TInterfaceSelector::SetDatabaseSelector(TDatabaseSelector* selector)
{
    SetNextSelector(selector);
}

void TInterfaceSelector::SetInterfaceList(TDatabaseInterfaces* list)
{
    // Only another list refills the box: a document added to the same list does not show through
    // this call.
    if (list != m_list) {
        m_list = list;
        // The selection is handed over as an id and not as a pointer, since the new list may hold
        // other objects for the same documents.
        refill([this] { return GetSelectedInterfaceId(); }, [this](const QUuid& id) { SelectInterfaceById(id); });
    }
}

void TInterfaceSelector::SetCurrentInterface(TDatabaseInterface* document)
{
    if (document != m_current) {
        m_current = document;
        // The current document only changes the text of its line, but the lines are built in
        // FillItems, so they are made again.
        refill([this] { return GetSelectedInterfaceId(); }, [this](const QUuid& id) { SelectInterfaceById(id); });
    }
}

TDatabaseInterface* TInterfaceSelector::GetSelectedInterface() const
{
    return lineObject<TDatabaseInterface>(GetSelectedObject());
}

QUuid TInterfaceSelector::GetSelectedInterfaceId() const
{
    const TDatabaseInterface* document = GetSelectedInterface();
    return document ? document->Id : QUuid();
}

void TInterfaceSelector::SelectInterface(TDatabaseInterface* document)
{
    // A null document becomes the null id, which normally matches no line and so leads to the
    // fallback in selectMatching.
    SelectInterfaceById(document ? document->Id : QUuid());
}

void TInterfaceSelector::SelectInterfaceById(const QUuid& id)
{
    selectMatching([&](quintptr object) { return lineObject<TDatabaseInterface>(object)->Id == id; });
}

void TInterfaceSelector::FillItems()
{
    if (!m_list) {
        return;
    }
    for (TDatabaseInterface* document : m_list->GetInterfaces()) {
        QString text = document->Name();
        if (document == m_current) {
            text += QStringLiteral(" (текущий интерфейс)");
        }
        addLine(text, reinterpret_cast<quintptr>(document));
    }
}

void TInterfaceSelector::passOn()
{
    if (TDatabaseSelector* next = DatabaseSelector()) {
        // Passes null when no document is selected, which leaves the database box with no
        // databases. The same document again stops in SetInterface, so the boxes further down are
        // not refilled.
        next->SetInterface(GetSelectedInterface());
    }
}

// ---------------------------------------------------------------------------
// TDatabaseSelector

TDatabaseSelector::TDatabaseSelector(QWidget* parent)
    : TLinkedComponentSelector(parent)
{
}

TDataSetSelector* TDatabaseSelector::DatasetSelector() const
{
    return qobject_cast<TDataSetSelector*>(NextSelector());
}

void TDatabaseSelector::SetDatasetSelector(TDataSetSelector* selector)
{
    SetNextSelector(selector);
}

void TDatabaseSelector::SetInterface(TDatabaseInterface* document)
{
    if (document != m_document) {
        m_document = document;
        // SelectDatabaseById ends in passOn, which is how a new document reaches the dataset box
        // and, through it, the field box.
        refill([this] { return GetSelectedDatabaseId(); }, [this](int id) { SelectDatabaseById(id); });
    }
}

void TDatabaseSelector::SetCurrentDatabase(TLinkedDatabase* database)
{
    if (database != m_current) {
        m_current = database;
        refill([this] { return GetSelectedDatabaseId(); }, [this](int id) { SelectDatabaseById(id); });
    }
}

TLinkedDatabase* TDatabaseSelector::GetSelectedDatabase() const
{
    return lineObject<TLinkedDatabase>(GetSelectedObject());
}

int TDatabaseSelector::GetSelectedDatabaseId() const
{
    const TLinkedDatabase* database = GetSelectedDatabase();
    // Here 0 stands for no database, and SelectDatabase uses it in the same way.
    return database ? database->Id : 0;
}

void TDatabaseSelector::SelectDatabase(TLinkedDatabase* database)
{
    SelectDatabaseById(database ? database->Id : 0);
}

void TDatabaseSelector::SelectDatabaseById(int id)
{
    // Ids are compared within the listed document only: 5 selects that document's database 5,
    // whichever document was listed before.
    selectMatching([&](quintptr object) { return lineObject<TLinkedDatabase>(object)->Id == id; });
}

void TDatabaseSelector::FillItems()
{
    if (!m_document) {
        return;
    }
    for (int i = 0; i < m_document->DatabaseCount(); ++i) {
        TLinkedDatabase* database = m_document->Databases(i);
        QString text = database->Name;
        if (database == m_current) {
            text += QStringLiteral(" (текущая база данных)");
        }
        addLine(text, reinterpret_cast<quintptr>(database));
    }
}

void TDatabaseSelector::passOn()
{
    if (TDataSetSelector* next = DatasetSelector()) {
        next->SetDatabase(GetSelectedDatabase());
    }
}

// ---------------------------------------------------------------------------
// TDataSetSelector

TDataSetSelector::TDataSetSelector(QWidget* parent)
    : TLinkedComponentSelector(parent)
{
}

TDataFieldSelector* TDataSetSelector::DataFieldSelector() const
{
    return qobject_cast<TDataFieldSelector*>(NextSelector());
}

void TDataSetSelector::SetDataFieldSelector(TDataFieldSelector* selector)
{
    SetNextSelector(selector);
}

void TDataSetSelector::SetDatabase(TLinkedDatabase* database)
{
    if (database != m_database) {
        m_database = database;
        // The dataset is looked up again by its id among those of the new database; when it is not
        // there, the field box receives null.
        refill([this] { return GetSelectedDatasetId(); }, [this](int id) { SelectDatasetById(id); });
    }
}

TLinkedDataset* TDataSetSelector::GetSelectedDataset() const
{
    return lineObject<TLinkedDataset>(GetSelectedObject());
}

int TDataSetSelector::GetSelectedDatasetId() const
{
    const TLinkedDataset* dataset = GetSelectedDataset();
    return dataset ? dataset->ID : 0;
}

void TDataSetSelector::SelectDatasetById(int id)
{
    selectMatching([&](quintptr object) { return lineObject<TLinkedDataset>(object)->ID == id; });
}

void TDataSetSelector::FillItems()
{
    if (!m_database) {
        return;
    }
    for (TLinkedDataset* dataset : m_database->GetDatasets()) {
        addLine(dataset->Name, reinterpret_cast<quintptr>(dataset));
    }
}

void TDataSetSelector::passOn()
{
    if (TDataFieldSelector* next = DataFieldSelector()) {
        next->SetDataset(GetSelectedDataset());
    }
}

// ---------------------------------------------------------------------------
// TDataFieldSelector

TDataFieldSelector::TDataFieldSelector(QWidget* parent)
    : TLinkedComponentSelector(parent)
{
    // This style lets the user type, which the box needs because a name may be wanted that is not
    // in the list.
    SetStyle(csDropDown);
}

void TDataFieldSelector::SetDataset(TLinkedDataset* dataset)
{
    if (dataset != m_dataset) {
        m_dataset = dataset;
        // Carries the name and not a line, so a typed name that the new dataset does not list can
        // stay in the edit.
        refill([this] { return GetFieldName(); }, [this](const QString& name) { SetFieldName(name); });
    }
}

void TDataFieldSelector::SetFieldName(const QString& name)
{
    // MatchFixedString compares whole names ignoring case, so "name" finds the line "NAME".
    const int found = findText(name, Qt::MatchFixedString);
    SetItemIndex(found >= 0 ? found : (NoneText().isEmpty() ? -1 : 0));
    // Set after the index, since selecting a line puts that line's text into the edit. This keeps
    // the caller's spelling, and keeps a name that no line has.
    setEditText(name);
}

void TDataFieldSelector::FillItems()
{
    if (!m_dataset) {
        return;
    }
    // A dataset that cannot be opened (no connection, a dropped table) lists
    // nothing: the user may still type the name.
    try {
        // The data set is opened only to read its fields and is destroyed at the end of the block,
        // so no line may keep a pointer to a field.
        const std::unique_ptr<TDataSet> dataSet(m_dataset->OpenDataSet(nullptr, false));
        if (!dataSet) {
            return;
        }
        for (int i = 0; i < dataSet->FieldCount(); ++i) {
            TField* field = dataSet->Fields(i);
            if (IsUnlistedFieldType(field->DataType())) {
                continue;
            }
            bool accept = true;
            // The handler can only turn down a field: unlisted types are already gone before it is
            // asked, and without a handler the rest are accepted.
            if (OnFieldFilterEvent) {
                OnFieldFilterEvent(this, field, accept);
            }
            if (accept) {
                // The line's number is the field's data type here, not a pointer, so lineObject
                // must not be used on the lines of this box.
                addLine(field->FieldName(), quintptr(field->DataType()));
            }
        }
    } catch (...) {
    }
}
