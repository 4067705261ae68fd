#pragma once

// The dialogs around a dataset's browser configuration, apart from the item
// editor of BrItemDlg: the browser-items dialog (the items and calculated
// fields of a dataset), the field selection, the separator, and the three
// link dialogs (default link, conditional link, the list of conditional
// links). Each works on copies and writes them back only when confirmed.

#include "sx/databases/BrowserItems.h"

#include <QDialog>

#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class TBrowserLinkFrame;
class TDataSource;
class TDatabaseInterface;
class TLinkedDatabase;
class TStorage;

class TBrowserItemsForm : public QDialog
{
    Q_OBJECT
public:
    TBrowserItemsForm(const QString& caption, const TBrowserItems& items, TDataSet* dataSet,
        TDatabaseInterfaces* interfaceList, TLinkedDataset* linkedDataset, QWidget* parent = nullptr);
    ~TBrowserItemsForm() override;

    // The working copy the dialog edits.
    TBrowserItems& Items() { return *m_copy; }
    TDataSource* DataSource() const { return m_source.get(); }
    // Both lists shown again; the item list keeps its selected position.
    void Refresh();

    QTreeWidget* ItemsList;
    QTreeWidget* CalcList;
    QAction* ActionItemProperties;
    QAction* ActionDefaultFields;
    QAction* ActionAddField;
    QAction* ActionAddSeparator;
    QAction* ActionDeleteItem;
    QAction* ActionAddCalc;
    QAction* ActionDeleteCalc;
    QAction* ActionEditCalc;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;
    TStorage* Storage;

private:
    void refreshItems();
    void refreshCalcs();
    void updateActions();
    void itemChanged(class QTreeWidgetItem* entry, int column);
    void editItem();
    void addField();
    void addSeparator();
    void deleteItem();
    void addCalc();
    void deleteCalc();
    void editCalc();
    int selectedItem() const;
    int selectedCalc() const;
    void selectLast(QTreeWidget* list);

    std::unique_ptr<TBrowserItems> m_copy;
    std::unique_ptr<TDataSource> m_source;
    TDataSet* m_dataSet;
    TDatabaseInterfaces* m_interfaceList;
    TLinkedDataset* m_linkedDataset;
    bool m_refilling = false;
};

// "Выбор полей": a multi-selection list of field captions.
class TBrowserFieldForm : public QDialog
{
    Q_OBJECT
public:
    explicit TBrowserFieldForm(QWidget* parent = nullptr);

    QListWidget* FieldList;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;
};

class TBrowserSeparatorForm : public QDialog
{
    Q_OBJECT
public:
    explicit TBrowserSeparatorForm(QWidget* parent = nullptr);

    QLineEdit* CaptionEdit;
    QCheckBox* VisibleBox;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;
};

class TBrowserItemLinkForm : public QDialog
{
    Q_OBJECT
public:
    explicit TBrowserItemLinkForm(QWidget* parent = nullptr);

    TBrowserLinkFrame* LinkFrame;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;
};

class TBrowserItemConditionalLinkForm : public QDialog
{
    Q_OBJECT
public:
    explicit TBrowserItemConditionalLinkForm(QWidget* parent = nullptr);

    QComboBox* ConditionCombo;
    TBrowserLinkFrame* LinkFrame;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;
};

class TBrowserItemLinksForm : public QDialog
{
    Q_OBJECT
public:
    TBrowserItemLinksForm(const TBrowserItem& item, int subMode, const QStringList& fieldNames,
        TDatabaseInterfaces* interfaceList, TLinkedDatabase* database, TDatabaseInterface* databaseInterface,
        QWidget* parent = nullptr);

    // The copies the dialog edits.
    TDatasetLinkVariant& DefaultLink() { return m_defaultLink; }
    TDatasetLinkVariants& Variants() { return m_variants; }
    // The item takes both copies.
    void Store(TBrowserItem& item) const;
    void RefreshGrid();

    QTableWidget* Grid;
    QPushButton* ButtonAdd;
    QPushButton* ButtonEdit;
    QPushButton* ButtonDelete;
    QPushButton* ButtonDefault;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;

private:
    void addVariant();
    void editVariant();
    void deleteVariant();
    void editDefault();
    void updateButtons();
    // The current row when it holds a variant; -1 otherwise.
    int currentVariant() const;

    TDatasetLinkVariant m_defaultLink;
    TDatasetLinkVariants m_variants;
    int m_subMode;
    QStringList m_fieldNames;
    TDatabaseInterfaces* m_interfaceList;
    TLinkedDatabase* m_database;
    TDatabaseInterface* m_databaseInterface;
};

// The dialogs; each true when confirmed, and only then is anything written.
bool EditBrowserItems(const QString& caption, TBrowserItems& items, TDataSet* dataSet,
    TDatabaseInterfaces* interfaceList, TLinkedDataset* linkedDataset);
bool EditSeparator(TBrowserItem& item);
bool EditDefaultLink(TDatasetLinkVariant& link, int subMode, TDatabaseInterface* databaseInterface,
    TDatabaseInterfaces* interfaceList, TLinkedDatabase* database);
bool EditConditionalLink(TDatasetLinkVariant& link, int subMode, const QStringList& fieldNames,
    TDatabaseInterfaces* interfaceList, TLinkedDatabase* database, TDatabaseInterface* databaseInterface);
bool EditLinkVariants(TBrowserItem& item, int subMode, const QStringList& fieldNames,
    TDatabaseInterfaces* interfaceList, TLinkedDatabase* database, TDatabaseInterface* databaseInterface);
// The field selection: the captions offered, all selected at first; on OK
// Selected receives the positions chosen, in list order.
bool SelectBrowserFields(const QStringList& captions, QList<int>& selected);

// The conditional links of an item of a browser, with the fields of the
// browser's linked dataset; false without a browser.
bool EditBrowserItemLinks(TBrowserItem& item);
