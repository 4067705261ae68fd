#pragma once

// The item editor: the modal dialog in which the user configures one browser
// item (caption and flags, the field view and the options of that view). It
// edits a copy of the item, shown live in a preview browser on the current
// record, and writes the copy back only when confirmed. The link frame of
// its link page is shared with the link dialogs of BrItemsDlg; the
// lookup-parameter dialog belongs to its lookup page.

#include "sx/databases/BrowserItems.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class TBrowser;
class TDataFieldSelector;
class TDataSetSelector;
class TDataSource;
class TDatabaseInterface;
class TDatabaseSelector;
class TInterfaceSelector;
class TLinkedDatabase;
class TPropertyTree;
class TPropertyText;

// The texts of the link kinds, SubMode 0 to 8.
QStringList LinkKindTexts();
// A ";"-separated text as lines (empty pieces skipped), and lines back as
// one text: each non-empty line followed by ";", the last ";" removed.
QStringList SemicolonTextToLines(const QString& text);
QString LinesToSemicolonText(const QStringList& lines);

// The link of an item to another dataset: the interface, database, linked
// dataset and its link field, the filter, and for the M:N kind the
// intermediate dataset with its master and detail fields.
class TBrowserLinkFrame : public QWidget
{
    Q_OBJECT
public:
    explicit TBrowserLinkFrame(QWidget* parent = nullptr);

    // Shows Link; DatabaseInterface and Database are the frame's own, which
    // an empty choice falls back to.
    void Load(const TDatasetLinkVariant& link, TDatabaseInterface* databaseInterface,
        TDatabaseInterfaces* interfaceList, TLinkedDatabase* database);
    // Everything but Condition.
    void Store(TDatasetLinkVariant& link) const;
    void SetLinkKind(int subMode);

    // Raised on every change of the link field, the filter, the intermediate
    // dataset and its fields.
    std::function<void()> OnChange;

    TInterfaceSelector* InterfaceSelector;
    TDatabaseSelector* DatabaseSelector;
    TDataSetSelector* DatasetSelector;
    TDataFieldSelector* LinkFieldSelector;
    QLineEdit* FilterEdit;
    TDataSetSelector* InterDatasetSelector;
    TDataFieldSelector* InterMasterSelector;
    TDataFieldSelector* InterDetailSelector;
    QLabel* LinkFieldLabel;
    QLabel* FilterLabel;
    QLabel* InterDatasetLabel;
    QLabel* InterFieldsLabel;

private:
    void interfaceChosen();
    void databaseChosen();
    void datasetChosen();
    void interDatasetChosen();
    void updateEnabled();
    void changed();

    TDatabaseInterface* m_interface = nullptr;
    TLinkedDatabase* m_database = nullptr;
    int m_linkKind = 0;
    bool m_loading = false;
};

// The parameters of a lookup query or procedure: per input parameter the
// field of the browser's record whose value it takes.
class TBrDictParams : public QDialog
{
    Q_OBJECT
public:
    explicit TBrDictParams(TBrowserItem& item, QWidget* parent = nullptr);
    ~TBrDictParams() override;

    // The rows "Значение из поля", in parameter order.
    const std::vector<TPropertyText*>& ValueRows() const { return m_valueRows; }
    // LookupParams from the rows; nothing when the dataset gave no rows.
    void Store();

    TPropertyTree* Tree;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;

private:
    TBrowserItem& m_item;
    std::vector<TPropertyText*> m_valueRows;
};

class TBrowserItemForm : public QDialog
{
    Q_OBJECT
public:
    TBrowserItemForm(TBrowserItem& item, TDataSource* dataSource, TLinkedDataset* linkedDataset,
        TDatabaseInterfaces* interfaceList, QWidget* parent = nullptr);
    ~TBrowserItemForm() override;

    // The copy every control edits.
    TBrowserItem& Copy() const;
    // Item takes the copy, the requested Visible state and the browser's OnAfterEdit.
    void Confirm();
    // The tab of the page of that caption; -1 when none.
    int PageIndex(const QString& caption) const;
    bool PageShown(const QString& caption) const;

    QTabWidget* Pages;
    TBrowser* Preview;
    QGroupBox* PreviewGroup;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;
    // General page.
    QComboBox* FieldNameCombo;
    QLineEdit* DisplayNameEdit;
    QLineEdit* ColumnNameEdit;
    QLineEdit* DefaultValueEdit;
    QComboBox* AlignmentCombo;
    QCheckBox* ReadOnlyBox;
    QCheckBox* RequiredBox;
    QCheckBox* VisibleBox;
    QLabel* SizeLabel;
    QSpinBox* WidthEdit;
    QSpinBox* HeightEdit;
    QSpinBox* ColumnWidthEdit;
    QButtonGroup* ViewButtons;
    // Text page.
    TInterfaceSelector* ComboInterfaceSelector;
    TDatabaseSelector* ComboDatabaseSelector;
    TDataSetSelector* ComboDatasetSelector;
    TDataFieldSelector* ComboFieldSelector;
    QLabel* ComboFieldLabel;
    QPlainTextEdit* ComboItemsMemo;
    QLineEdit* EditFormatEdit;
    QPushButton* EditFormatButton;
    // Drop-down list page.
    TInterfaceSelector* RadioInterfaceSelector;
    TDatabaseSelector* RadioDatabaseSelector;
    TDataSetSelector* RadioDatasetSelector;
    TDataFieldSelector* RadioItemsFieldSelector;
    TDataFieldSelector* RadioValuesFieldSelector;
    QPlainTextEdit* RadioItemsMemo;
    QPlainTextEdit* RadioValuesMemo;
    // Lookup page.
    TInterfaceSelector* LookupInterfaceSelector;
    TDatabaseSelector* LookupDatabaseSelector;
    TDataSetSelector* LookupDatasetSelector;
    TDataFieldSelector* LookupKeyFieldSelector;
    QPlainTextEdit* LookupListMemo;
    TDataFieldSelector* LookupFieldSelector;
    QPushButton* LookupAddButton;
    QPushButton* LookupAllButton;
    QComboBox* DropDownAlignCombo;
    QSpinBox* DropDownWidthEdit;
    QPushButton* LookupParamsButton;
    // Integer and float pages.
    QCheckBox* IntRangeCheckBox;
    QSpinBox* MinIntEdit;
    QSpinBox* MaxIntEdit;
    QLineEdit* IntDisplayFormatEdit;
    QLineEdit* FloatDisplayFormatEdit;
    QSpinBox* PrecisionEdit;
    QCheckBox* FloatRangeCheckBox;
    QDoubleSpinBox* MinFloatEdit;
    QDoubleSpinBox* MaxFloatEdit;
    // Date and time page.
    QComboBox* DateTimeStyleCombo;
    QComboBox* TimeViewCombo;
    // Check page.
    QPlainTextEdit* CheckedMemo;
    QPlainTextEdit* UncheckedMemo;
    QPushButton* CheckDefaultsButton;
    // Memo, rich-text and picture pages.
    QCheckBox* MemoWordWrapBox;
    QCheckBox* MemoHorzBox;
    QCheckBox* MemoVertBox;
    QCheckBox* RtfWordWrapBox;
    QCheckBox* RtfHorzBox;
    QCheckBox* RtfVertBox;
    QCheckBox* RtfAutoDisplayBox;
    QCheckBox* RtfPlainTextBox;
    QCheckBox* RtfHideScrollersBox;
    QCheckBox* ImageCenterBox;
    QCheckBox* ImageStretchBox;
    QCheckBox* ImageAutoDisplayBox;
    // Binary page.
    QSpinBox* BytesPerRowEdit;
    QCheckBox* ShowAddressBox;
    QCheckBox* ShowTextBox;
    QCheckBox* DotsBox;
    // Link page.
    QComboBox* SubModeCombo;
    TBrowserLinkFrame* LinkFrame;
    QPushButton* LinksButton;

private:
    struct Binding;
    class SourceChain;
    struct SourceFields;

    void buildGeneralPage();
    void buildTextPage();
    void buildComboPage();
    void buildLookupPage();
    void buildNumberPages();
    void buildDateTimePage();
    void buildCheckPage();
    void buildMemoPages();
    void buildBinaryPage();
    void buildLinkPage();
    QWidget* addPage(const QString& caption);
    // A control bound to a property of the copy: Load shows it, Store takes it.
    void bind(QObject* control, std::function<void()> load, std::function<void()> store);
    // The same for a control that shows one field of the copy as it stands (a
    // combo box: an index up to 2; a memo: a list's lines or a semicolon text's).
    template<class Control, class Field> void bindField(Control* control, Field TBrowserItem::*field);
    // A page's list source: the selectors' chain, bound to where the copy keeps it.
    void bindSource(TInterfaceSelector* interfaces, TDatabaseSelector* databases, TDataSetSelector* datasets,
        std::vector<TDataFieldSelector*> chainFields, const SourceFields& kept);
    void loadAll();
    // A control changed: its value into the copy, the other controls of the
    // same property follow, the preview is rebuilt.
    void controlChanged(QObject* control);
    void viewClicked(int code);
    void showViewPage();
    void updateEnabled();
    void rebuildPreview();
    void editFont();
    void editLinks();

    TBrowserItem& m_item;
    TDataSource* m_dataSource;
    TLinkedDataset* m_linkedDataset;
    TDatabaseInterfaces* m_interfaceList;
    TLinkedDatabase* m_database = nullptr;
    TDatabaseInterface* m_interface = nullptr;
    bool m_requestedVisible;
    bool m_loading = false;
    std::vector<Binding> m_bindings;
    std::vector<std::unique_ptr<SourceChain>> m_chains;
};

// Shows the item editor; true when confirmed. Item changes only then.
bool EditBrowserItem(
    TBrowserItem& item, TDataSource* dataSource, TLinkedDataset* linkedDataset, TDatabaseInterfaces* interfaceList);
// Shows the lookup-parameter dialog; true when confirmed.
bool EditLookupParams(TBrowserItem& item);
