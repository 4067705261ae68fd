#pragma once

// The picture and memo viewers of a database field: tool windows, one of
// each kind in the process, that show one field of the current record in
// full, follow the record, and load, save, print and exchange it through the
// clipboard.

#include "sx/databases/DataSets.h"

#include <QAction>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStatusBar;
class QToolBar;
class TDataSet;
class TField;

// A navigator of a data set: first, prior, next, last, insert, delete,
// edit, post, cancel and refresh, or only the last three.
class TDBNavigator : public QWidget
{
    Q_OBJECT

public:
    explicit TDBNavigator(QWidget* parent = nullptr);
    void SetDataSource(TDataSource* source) { m_source = source; }
    // All ten buttons with navigation, post, cancel and refresh without.
    void SetNavigation(bool withNavigation);
    QList<QAction*> Buttons() const { return m_actions; }

private:
    TDataSource* m_source = nullptr;
    QList<QAction*> m_actions;
};

// Common to both viewers: the field, its data source and its link.
class TFieldViewForm : public QWidget
{
    Q_OBJECT

public:
    explicit TFieldViewForm(QWidget* parent);
    ~TFieldViewForm() override;

    TField* Field() const { return m_field; }
    TDataSource* DataSource() const { return m_source; }
    TDBNavigator* Navigator() const { return m_navigator; }
    QStatusBar* StatusBar() const { return m_statusBar; }
    QToolBar* ToolBar() const { return m_toolBar; }
    // The field is read-only when its data set cannot be changed too.
    bool FieldReadOnly() const;

    // Pointed at the field (none to clear); Dataset binds the data source.
    void SetField(TDataSet* dataSet, TField* field, bool withNavigation);
    // Shows the field's content again.
    virtual void ShowContent() = 0;
    virtual void UpdateActions() = 0;

protected:
    class Link;
    void addEditActions();
    QAction* addAction(const QString& caption, const QKeySequence& key, void (TFieldViewForm::*handler)());
    bool activeField() const;
    // Enters edit mode of the field's data set.
    void editDataSet();

    virtual void load() = 0;
    virtual void save() = 0;
    virtual void print() = 0;
    virtual void cut() = 0;
    virtual void copy() = 0;
    virtual void paste() = 0;
    virtual void clear() = 0;

    TDataSource* m_source;
    std::unique_ptr<Link> m_link;
    TField* m_field = nullptr;
    // Set once the derived form is made and a field was given; the link
    // calls the derived handlers only then.
    bool m_bound = false;
    TDBNavigator* m_navigator;
    QToolBar* m_toolBar;
    QStatusBar* m_statusBar;

public:
    QAction* EditCut = nullptr;
    QAction* EditCopy = nullptr;
    QAction* EditPaste = nullptr;
    QAction* EditDelete = nullptr;
    QAction* EditLoad = nullptr;
    QAction* EditSave = nullptr;
    QAction* EditPrint = nullptr;
};

class TImageFieldViewForm : public TFieldViewForm
{
    Q_OBJECT

public:
    explicit TImageFieldViewForm(QWidget* parent = nullptr);
    ~TImageFieldViewForm() override;

    // 1 4:1, 2 2:1, 3 1:1, 4 1:2, 5 1:4.
    int Scale() const { return m_scale; }
    void SetScale(int tag);
    const QImage& Picture() const { return m_picture; }
    QLabel* Image() const { return m_image; }
    QLabel* LabelEmpty() const { return m_labelEmpty; }
    QString StatusText() const;
    // Sizes the window to the picture at its scale.
    void AdjustWindow();
    // Writes the picture as a BMP whole (WriteWholeFile); a failure is told
    // in an error box naming the file and why. True when written.
    bool SavePictureTo(const QString& fileName);

    void ShowContent() override;
    void UpdateActions() override;

    QAction* ViewAdjustWindow = nullptr;
    QList<QAction*> ViewScales;

protected:
    void load() override;
    void save() override;
    void print() override;
    void cut() override;
    void copy() override;
    void paste() override;
    void clear() override;

private:
    void applyScale();
    void storePicture(const QImage& image);

    QScrollArea* m_scrollBox;
    QLabel* m_image;
    QLabel* m_labelEmpty;
    QImage m_picture;
    int m_scale = 3;
};

class TMemoFieldViewForm : public TFieldViewForm
{
    Q_OBJECT

public:
    explicit TMemoFieldViewForm(QWidget* parent = nullptr);
    ~TMemoFieldViewForm() override;

    QPlainTextEdit* Memo() const { return m_memo; }
    QString StatusText() const;
    // Writes the text in the local 8-bit encoding whole (WriteWholeFile); a failure
    // is told in an error box naming the file and why. True when written.
    bool SaveTextTo(const QString& fileName);

    void ShowContent() override;
    void UpdateActions() override;

    QAction* EditUndo = nullptr;
    QAction* EditSelectAll = nullptr;

protected:
    void load() override;
    void save() override;
    void print() override;
    void cut() override;
    void copy() override;
    void paste() override;
    void clear() override;

private:
    void memoChanged();

    QPlainTextEdit* m_memo;
    bool m_loading = false;
    bool m_writing = false;
};

// Picture fields: ftBlob, ftGraphic, ftTypedBinary; text fields: ftBlob,
// ftMemo, ftFmtMemo, ftTypedBinary (by the blob kind the configuration
// gives a field, else by its type).
bool IsPictureField(const TField* field);
bool IsTextField(const TField* field);
// The picture of a field's bytes (after the 8-byte graphic header when it
// has one); a null image when they hold none.
QImage PictureOfBlob(const QByteArray& bytes);

// Shows the picture viewer on the field, reusing the one open; with no
// picture field the open viewer forgets its field and none is returned.
TImageFieldViewForm* ShowImageFieldView(TDataSet* dataSet, TField* field, bool withNavigation);
// The same for text fields with the memo viewer.
TMemoFieldViewForm* ShowMemoFieldView(TDataSet* dataSet, TField* field, bool withNavigation);
// The open viewers, none when closed.
TImageFieldViewForm* ImageFieldView();
TMemoFieldViewForm* MemoFieldView();
