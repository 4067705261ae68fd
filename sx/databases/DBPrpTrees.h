#pragma once

// The current record of a data set as a property tree: one row per browser
// item, grouped under the separators, each of the kind that fits the item's
// field view, with edits written back into the field.

#include "sx/databases/BrowserItems.h"
#include "sx/editors/PrpTrees.h"

class TDBPropertyTree;

// The tree's link to its data source: every notice rebuilds the rows.
class TDBPropertyTreeDataLink : public TDataLink
{
public:
    explicit TDBPropertyTreeDataLink(TDBPropertyTree* tree)
        : m_tree(tree)
    {
    }

protected:
    void ActiveChanged() override { RecordChanged(nullptr); }
    void DataSetChanged() override { RecordChanged(nullptr); }
    void DataSetScrolled(int) override { RecordChanged(nullptr); }
    void LayoutChanged() override { RecordChanged(nullptr); }
    void RecordChanged(TField* field) override;

private:
    TDBPropertyTree* m_tree;
};

class TDBPropertyTree : public TPropertyTree
{
    Q_OBJECT

public:
    explicit TDBPropertyTree(QWidget* parent = nullptr);
    ~TDBPropertyTree() override;

    // The id the rows of every record tree carry, taken once.
    static int PropertyId();

    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool value);
    bool ShowHiddenItems() const { return m_showHiddenItems; }
    void SetShowHiddenItems(bool value);
    bool AutoPost = false;
    TDataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TDataSource* source);
    TDisplayLabelStyle LabelStyle = lsLogical;
    // Follows the caption of every field row (the data browser's suffix).
    QString CaptionSuffix;
    TBrowserItems& BrowserItems() { return m_items; }
    // Copies the items and shows them.
    void SetBrowserItems(const TBrowserItems& items);
    // The data browser clears it while it hands its items over.
    bool KeepSelection = true;

    // Builds the rows of the current record again.
    void Rebuild();

    void DoPropertyChange(TProperty* prop, bool stateClicked) override;

private:
    void buildRows(const TBrowserItems& items, TDataSet& dataSet);
    void addRow(TProperties& rows, const TBrowserItem& item, int itemIndex, TField& field, bool readOnly);
    void writeBack(TProperty& row, const TBrowserItem& item, TField& field);

    TBrowserItems m_items;
    TDBPropertyTreeDataLink m_link;
    bool m_readOnly = false;
    bool m_showHiddenItems = false;
    bool m_writing = false;
    // The items the rows were built from (the tree's own or a temporary list).
    const TBrowserItems* m_shown = nullptr;
    std::unique_ptr<TBrowserItems> m_synchronized;
};
