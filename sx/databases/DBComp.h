#pragma once

// Four drop-down selectors that point at a data source as a chain: the
// documents of a database-interface list, the linked databases of the chosen
// document, the datasets of the chosen database and the fields of the chosen
// dataset. Choosing in one selector refills the next; each keeps its choice
// by identity across refills, so a database of the same Id stays chosen
// when another document is picked.

#include "sx/controls/Combos.h"
#include "sx/databases/DataSets.h"

#include <QPointer>
#include <QUuid>

#include <functional>

class TDatabaseInterface;
class TDatabaseInterfaces;
class TLinkedDatabase;
class TLinkedDataset;

// The common part: the next selector of the chain (forgotten when it is
// destroyed) and the object behind each line.
class TLinkedComponentSelector : public TAutoSizeComboBox
{
    Q_OBJECT
public:
    explicit TLinkedComponentSelector(QWidget* parent = nullptr);

    TLinkedComponentSelector* NextSelector() const { return m_next; }
    void SetNextSelector(TLinkedComponentSelector* selector) { m_next = selector; }
    // The object of the selected line; 0 for no line and for the empty line.
    quintptr GetSelectedObject() const;

protected:
    // The user picked a line: the next selector follows, then OnChange.
    void Change() override;
    // Gives the next selector the object of the selected line.
    virtual void passOn() { }
    void addLine(const QString& text, quintptr object);
    // The line whose object matches; else the empty line when there is one,
    // else none. The next selector follows in every case.
    template<class Matches> void selectMatching(Matches&& matches);
    // The lines refilled, then the remembered choice selected again.
    template<class Remember, class Select> void refill(Remember&& remember, Select&& select)
    {
        const auto kept = remember();
        RefreshItems();
        select(kept);
    }

private:
    QPointer<TLinkedComponentSelector> m_next;
};

class TDataFieldSelector;
class TDataSetSelector;
class TDatabaseSelector;

class TInterfaceSelector : public TLinkedComponentSelector
{
    Q_OBJECT
public:
    explicit TInterfaceSelector(QWidget* parent = nullptr);

    TDatabaseSelector* DatabaseSelector() const;
    void SetDatabaseSelector(TDatabaseSelector* selector);
    TDatabaseInterfaces* InterfaceList() const { return m_list; }
    // Each refills when the value changes.
    void SetInterfaceList(TDatabaseInterfaces* list);
    void SetCurrentInterface(TDatabaseInterface* document);
    TDatabaseInterface* GetSelectedInterface() const;
    // The null GUID when none is selected.
    QUuid GetSelectedInterfaceId() const;
    // None selects the empty line.
    void SelectInterface(TDatabaseInterface* document);
    void SelectInterfaceById(const QUuid& id);

protected:
    void FillItems() override;
    void passOn() override;

private:
    TDatabaseInterfaces* m_list = nullptr;
    TDatabaseInterface* m_current = nullptr;
};

class TDatabaseSelector : public TLinkedComponentSelector
{
    Q_OBJECT
public:
    explicit TDatabaseSelector(QWidget* parent = nullptr);

    TDataSetSelector* DatasetSelector() const;
    void SetDatasetSelector(TDataSetSelector* selector);
    TDatabaseInterface* Interface() const { return m_document; }
    void SetInterface(TDatabaseInterface* document);
    void SetCurrentDatabase(TLinkedDatabase* database);
    TLinkedDatabase* GetSelectedDatabase() const;
    // 0 when none is selected.
    int GetSelectedDatabaseId() const;
    void SelectDatabase(TLinkedDatabase* database);
    void SelectDatabaseById(int id);

protected:
    void FillItems() override;
    void passOn() override;

private:
    TDatabaseInterface* m_document = nullptr;
    TLinkedDatabase* m_current = nullptr;
};

class TDataSetSelector : public TLinkedComponentSelector
{
    Q_OBJECT
public:
    explicit TDataSetSelector(QWidget* parent = nullptr);

    TDataFieldSelector* DataFieldSelector() const;
    void SetDataFieldSelector(TDataFieldSelector* selector);
    TLinkedDatabase* Database() const { return m_database; }
    void SetDatabase(TLinkedDatabase* database);
    TLinkedDataset* GetSelectedDataset() const;
    // The item ID, 0 when none is selected.
    int GetSelectedDatasetId() const;
    void SelectDatasetById(int id);

protected:
    void FillItems() override;
    void passOn() override;

private:
    TLinkedDatabase* m_database = nullptr;
};

// Decides whether a field is listed; Accept starts true.
using TFieldFilterEvent = std::function<void(QObject* sender, TField* field, bool& accept)>;

// An editable box: a field name that is not listed may be typed.
class TDataFieldSelector : public TLinkedComponentSelector
{
    Q_OBJECT
public:
    explicit TDataFieldSelector(QWidget* parent = nullptr);

    TLinkedDataset* Dataset() const { return m_dataset; }
    void SetDataset(TLinkedDataset* dataset);
    // Selects the line of the name (ignoring case), else the empty line or
    // none; the text is Name in every case.
    void SetFieldName(const QString& name);
    QString GetFieldName() const { return currentText(); }

    TFieldFilterEvent OnFieldFilterEvent;

protected:
    // The dataset's listable fields; a dataset that cannot be opened lists none.
    void FillItems() override;

private:
    TLinkedDataset* m_dataset = nullptr;
};

// Blob-like and structured fields, which no selector lists.
bool IsUnlistedFieldType(TFieldType type);
