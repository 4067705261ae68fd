#pragma once

// The input-mask editor: the mask edit, the sample masks (built in, or
// loaded from ".dem" files), a test edit that takes the mask as it changes,
// the blank character and the save-literals flag of the mask.

#include <QDialog>
#include <QStyledItemDelegate>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;

// Draws a sample line: the description clipped to the first 230 pixels, a
// vertical line, then the sample input laid into the sample's mask.
class TMaskSampleDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int DescriptionWidth = 230;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class TMaskEditForm : public QDialog
{
    Q_OBJECT
public:
    explicit TMaskEditForm(QWidget* parent = nullptr);

    // Puts the mask into the mask edit, with the test edit, the flag and the blank following.
    void SetMask(const QString& mask);
    QString Mask() const;
    // Replaces the samples by the checked lines of the file; the list stays
    // as it was on EInvalidOperation ("Неверная маска").
    void LoadSamples(const QString& fileName);
    QStringList Samples() const;

    QLineEdit* MaskEdit;
    QListWidget* SampleList;
    QLineEdit* TestEdit;
    QLineEdit* BlankEdit;
    QCheckBox* SaveLiteralsBox;
    QPushButton* LoadButton;
    QGroupBox* LegendGroup;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;

private:
    void maskChanged();
    // The blank edit or the save box changed: the mask's fields rebuilt.
    void fieldsChanged();
    void sampleSelected();
    void loadClicked();
    void setSamples(const QStringList& lines);

    bool m_updating = false;
};

// Shows the editor on Mask; the mask edit's text on OK, EAbort on Cancel.
QString EditInputMask(const QString& mask);
