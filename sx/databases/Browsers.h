#pragma once

// The data browser: preparing a data set from a browser configuration
// (lookup and calculated fields, captions, flags, formats and ranges of its
// fields) and the control that shows the data set as a grid or as the
// current record's list of rows.

#include "sx/databases/BrowserItems.h"

class TDatabaseInterfaces;
class TLinkedDatabase;

// Adds the items' lookup fields (with the documents of InterfaceList) and
// the calculated fields to the closed data set. A lookup dataset that cannot
// be found or opened adds nothing; nothing raises for one item.
void PrepareDataset(
    const TBrowserItems& items, TDataSet* dataSet, TLinkedDatabase* database, TDatabaseInterfaces* interfaceList);
// Gives each field the caption, default, flags, alignment, formats and
// ranges of the first item of its name.
void ApplyItemsToFields(const TBrowserItems& items, TDataSet* dataSet);

#include "sx/databases/DBXGrids.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class TBrowser;
class TDBPropertyTree;
struct TParam;
class TParams;

enum TBrowserStyle : std::uint8_t { bsGrid, bsList };

// Gives the input parameters of a lookup query, in order, the values of the
// record's fields named in LookupParams (";"-separated, one a parameter). A
// parameter takes a value only when it has none or another and the new one
// is not null; a name of no field gives null, never the value read before.
// True when a parameter changed.
bool AssignLookupParams(TParams& params, const QString& lookupParams, const TDataSet& dataSet);

// The browser's link: it chooses the link variants and refreshes the
// parameters of parameterised lookups as the record changes.
class TBrowserLink : public TDataLink
{
public:
    explicit TBrowserLink(TBrowser* browser)
        : m_browser(browser)
    {
    }

protected:
    void ActiveChanged() override;
    void DataSetChanged() override { dataEvent(true); }
    void DataSetScrolled(int) override { dataEvent(true); }
    void RecordChanged(TField*) override { dataEvent(false); }
    void LayoutChanged() override { dataEvent(false); }
    void EditingChanged() override { dataEvent(false); }

private:
    void dataEvent(bool recordMoved);

    TBrowser* m_browser;
};

// The grid of the browser: widths the user sets go back into the items.
class TBrowserGrid : public TDBXGrid
{
    Q_OBJECT

public:
    explicit TBrowserGrid(TBrowser* browser, QWidget* parent = nullptr);

private:
    TBrowser* m_browser;
};

// Makes the grid of a browser, parented to Parent.
using TBrowserGridFactory = std::function<TBrowserGrid*(TBrowser* browser, QWidget* parent)>;
// Registers a grid class under its name (compared ignoring case), replacing
// one registered before under that name; an empty factory removes it.
void RegisterBrowserGridClass(const QString& className, TBrowserGridFactory factory);
// The factory registered under the name; empty when none is.
TBrowserGridFactory FindBrowserGridClass(const QString& className);

class TBrowser : public QWidget, public TBrowserContext
{
    Q_OBJECT

public:
    explicit TBrowser(QWidget* parent = nullptr);
    ~TBrowser() override;

    // --- Settings
    bool ReadOnly() const override { return m_readOnly; }
    void SetReadOnly(bool value);
    TBrowserStyle Style = bsGrid; // takes effect at the next rebuild
    TDisplayLabelStyle LabelStyle = lsLogical;
    QString CaptionSuffix = QStringLiteral(":");
    // The width of the caption column of the list style.
    int ListDelimiterPos() const { return m_listDelimiterPos; }
    void SetListDelimiterPos(int value);
    // The grid class the browser creates (see RegisterBrowserGridClass); a
    // name registered for no class gives a TBrowserGrid. Takes effect when
    // the grid is first made.
    QString GridClassName = DefaultGridClassName();
    static QString DefaultGridClassName() { return QStringLiteral("TBrowserGrid"); }
    // Whether a settings writer must keep them: each only when it differs
    // from its default (the class name ignoring case).
    bool IsGridClassNameStored() const;
    bool IsCaptionSuffixStored() const { return CaptionSuffix != QStringLiteral(":"); }
    bool GridColumnSelect = true;
    TDBGridOptions GridOptions() const { return m_gridOptions; }
    // Passed to the grid, without editing when the browser is read-only.
    void SetGridOptions(TDBGridOptions options);
    TDataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TDataSource* source);

    // --- Context
    TBrowserItems& BrowserItems() { return m_items; }
    TDatabaseInterfaces* InterfaceList() const override { return m_interfaceList; }
    void SetInterfaceList(TDatabaseInterfaces* list) { m_interfaceList = list; }
    TLinkedDataset* LinkedDataset() const override { return m_linkedDataset; }
    void SetLinkedDataset(TLinkedDataset* dataset) { m_linkedDataset = dataset; }
    // The data link's data set; none when there is none.
    TDataSet* DataSet() const override;
    void Rebuild() override { Refresh(); }

    // Shows the data set again in the chosen style; calls during a rebuild are ignored.
    void Refresh();
    bool Rebuilding() const { return m_rebuilding; }
    bool LayoutChangedByUser = false;

    TBrowserGrid* Grid() const { return m_grid; }
    TDBPropertyTree* Tree() const { return m_tree; }

    // Raised after column widths changed (the grid) or a column moved (the browser).
    std::function<void(QObject* sender)> OnAfterGridResize;
    // Raised after the item editor confirmed a change of one of the items.
    std::function<void(QObject* sender, TBrowserItem* item)> OnAfterEdit;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TBrowserLink;
    friend class TBrowserGrid;
    void applyListDelimiter();
    void prepareGrid();
    void prepareList();
    void buildColumns(TDataSet& dataSet);
    TColumn lookupColumn(const TBrowserItem& item);
    void columnMoved(int from, int to);
    // Re-reads the lookups whose parameters changed with the record.
    void refreshLookupParams();
    void reselectVariants();
    void hideViews();

    TBrowserItems m_items;
    TBrowserLink m_link;
    TBrowserGrid* m_grid = nullptr;
    TDBPropertyTree* m_tree = nullptr;
    TDatabaseInterfaces* m_interfaceList = nullptr;
    TLinkedDataset* m_linkedDataset = nullptr;
    // Data sets and sources of the lookup columns, made at each rebuild.
    std::vector<std::unique_ptr<TDataSource>> m_lookupSources;
    TDBGridOptions gridOptions() const;

    TDBGridOptions m_gridOptions = DefaultDBGridOptions;
    int m_listDelimiterPos = 120;
    bool m_listDelimiterPending = true;
    bool m_readOnly = false;
    bool m_rebuilding = false;
    bool m_destroying = false;
};
