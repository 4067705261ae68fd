/*
 * Runs a modal editor for an input mask, in which the text of the mask edit is the one source of
 * truth. A change to that text resets the test edit and derives the save flag and the blank
 * character; a change to either of those rebuilds the text, and picking a sample line replaces it.
 * Because the flow runs both ways, m_updating and blocked list signals keep one side from
 * answering the other. Sample lines stay plain strings, which the delegate splits into description
 * and mask whenever it paints.
 */
#include "sx/databases/MaskEditDlg.h"

#include "sx/base/FileManager.h"
#include "sx/databases/DbDefs.h"
#include "sx/databases/DbLogin.h"
#include "sx/databases/EditMasks.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>

// ---------------------------------------------------------------------------
// TMaskSampleDelegate

void TMaskSampleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString line = index.data(Qt::DisplayRole).toString();
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    painter->save();
    painter->fillRect(option.rect, selected ? palette.highlight() : palette.base());
    painter->setPen(selected ? palette.highlightedText().color() : palette.text().color());
    painter->setFont(option.font);
    const QRect row = option.rect;
    // The text is inset by 2 pixels on both sides, while the clip below covers the whole column,
    // 230 pixels from the row's left edge. The inner save and restore drop the clip again, or the
    // line and the sample to its right would be cut off.
    const QRect description(row.left() + 2, row.top(), DescriptionWidth - 4, row.height());
    painter->save();
    painter->setClipRect(QRect(row.left(), row.top(), DescriptionWidth, row.height()));
    painter->drawText(description, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, SampleDescription(line));
    painter->restore();
    const int x = row.left() + DescriptionWidth;
    painter->drawLine(x, row.top(), x, row.bottom());
    QString mask;
    // A line that yields no mask shows its description only. Otherwise the sample starts 4 pixels
    // past the line: for a row from 0 to 499, x is 230 and the text gets 265 pixels from 234 on.
    if (SampleMask(line, mask)) {
        const QRect sample(x + 4, row.top(), row.right() - x - 4, row.height());
        painter->drawText(sample, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            FormatMaskText(WithoutSavedLiterals(mask), SampleInput(line)));
    }
    painter->restore();
}

// ---------------------------------------------------------------------------
// TMaskEditForm

namespace {

// Help text for a label; no code reads the rules from it, so a change in the accepted mask
// characters has to be repeated here by hand.
QString legendText()
{
    return QStringLiteral("0 — цифра (обязательно), 9 — цифра, # — цифра или знак\n"
                          "L — буква (обязательно), l — буква\n"
                          "A — буква или цифра (обязательно), a — буква или цифра\n"
                          "C — любой символ (обязательно), c — любой символ\n"
                          "> — заглавные, < — строчные, <> — как введено\n"
                          "\\ — следующий символ как есть, _ — пробел, ! — пропуски слева");
}

} // namespace

TMaskEditForm::TMaskEditForm(QWidget* parent)
    : QDialog(parent)
    , MaskEdit(new QLineEdit(this))
    , SampleList(new QListWidget(this))
    , TestEdit(new QLineEdit(this))
    , BlankEdit(new QLineEdit(this))
    , SaveLiteralsBox(new QCheckBox(QStringLiteral("Хранить &форматирующие символы"), this))
    , LoadButton(new QPushButton(QStringLiteral("&Загрузить образцы масок..."), this))
    , LegendGroup(new QGroupBox(QStringLiteral("P.S. Допустимые символы"), this))
    , ButtonOk(new QPushButton(QStringLiteral("OK"), this))
    , ButtonCancel(new QPushButton(QStringLiteral("Отмена"), this))
{
    setObjectName(QStringLiteral("TMaskEditForm"));
    setWindowTitle(QStringLiteral("Редактор маски для редактирования текста"));
    SampleList->setItemDelegate(new TMaskSampleDelegate(SampleList));
    SampleList->setMinimumWidth(TMaskSampleDelegate::DescriptionWidth + 160);
    BlankEdit->setMaxLength(1);
    BlankEdit->setText(QStringLiteral("_"));
    BlankEdit->setMaximumWidth(40);

    auto* legendLayout = new QVBoxLayout(LegendGroup);
    legendLayout->addWidget(new QLabel(legendText(), LegendGroup));

    const auto labelFor = [this](const QString& text, QWidget* buddy) {
        auto* label = new QLabel(text, this);
        label->setBuddy(buddy);
        return label;
    };
    auto* left = new QVBoxLayout;
    left->addWidget(labelFor(QStringLiteral("&Маска для ввода текста:"), MaskEdit));
    left->addWidget(MaskEdit);
    auto* blankRow = new QHBoxLayout;
    blankRow->addWidget(labelFor(QStringLiteral("Символ для &пустых мест:"), BlankEdit));
    blankRow->addWidget(BlankEdit);
    blankRow->addStretch();
    left->addLayout(blankRow);
    left->addWidget(SaveLiteralsBox);
    left->addWidget(labelFor(QStringLiteral("&Тестирование маски:"), TestEdit));
    left->addWidget(TestEdit);
    left->addWidget(LegendGroup);
    left->addStretch();

    auto* right = new QVBoxLayout;
    right->addWidget(labelFor(QStringLiteral("&Образцы масок:"), SampleList));
    right->addWidget(SampleList, 1);
    auto* loadRow = new QHBoxLayout;
    loadRow->addWidget(LoadButton);
    loadRow->addStretch();
    right->addLayout(loadRow);

    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(OkCancelRow(*this, *ButtonOk, *ButtonCancel));

    // The box is wired by clicked, which setChecked does not emit, so maskChanged can set it
    // freely; the blank edit's textChanged does fire on setText and needs m_updating. The list is
    // wired twice: currentRowChanged catches the keyboard, itemClicked a click on the row that is
    // already current.
    connect(MaskEdit, &QLineEdit::textChanged, this, &TMaskEditForm::maskChanged);
    connect(BlankEdit, &QLineEdit::textChanged, this, &TMaskEditForm::fieldsChanged);
    connect(SaveLiteralsBox, &QCheckBox::clicked, this, &TMaskEditForm::fieldsChanged);
    connect(SampleList, &QListWidget::itemClicked, this, &TMaskEditForm::sampleSelected);
    connect(SampleList, &QListWidget::currentRowChanged, this, &TMaskEditForm::sampleSelected);
    connect(LoadButton, &QPushButton::clicked, this, &TMaskEditForm::loadClicked);

    setSamples(BuiltInMaskSamples());
    resize(720, 400);
}

void TMaskEditForm::SetMask(const QString& mask)
{
    MaskEdit->setText(mask);
    // An unchanged text gives no signal: the test edit takes the mask all the same.
    maskChanged();
}

QString TMaskEditForm::Mask() const
{
    return MaskEdit->text();
}

QStringList TMaskEditForm::Samples() const
{
    QStringList lines;
    for (int i = 0; i < SampleList->count(); ++i) {
        lines << SampleList->item(i)->text();
    }
    return lines;
}

// An empty name, as a cancelled file dialog gives, or a missing file is ignored without an error.
// The file is read in full before setSamples clears the list, so an exception from reading leaves
// the old samples.
void TMaskEditForm::LoadSamples(const QString& fileName)
{
    if (fileName.isEmpty() || !QFileInfo::exists(fileName)) {
        return;
    }
    setSamples(ReadMaskSamplesFile(fileName));
}

// Signals are blocked so that losing the current row does not reach sampleSelected; the mask edit
// keeps its text.
void TMaskEditForm::setSamples(const QStringList& lines)
{
    const QSignalBlocker blocker(SampleList);
    SampleList->clear();
    SampleList->addItems(lines);
}

void TMaskEditForm::maskChanged()
{
    const QString mask = MaskEdit->text();
    TestEdit->clear();
    TestEdit->setInputMask(QtInputMask(mask));
    // The selection stands only while the text equals the selected line's mask; one more typed
    // character clears it.
    if (QListWidgetItem* selected = SampleList->currentItem()) {
        QString sampleMask;
        if (!SampleMask(selected->text(), sampleMask) || sampleMask != mask) {
            const QSignalBlocker blocker(SampleList);
            SampleList->setCurrentRow(-1);
            SampleList->clearSelection();
        }
    }
    // Setting the blank edit below would call fieldsChanged, which would rewrite the mask while
    // the user is still typing it. The rollback restores the flag on every way out.
    const QScopedValueRollback guard(m_updating, true);
    const TEditMaskParts parts = SplitEditMask(mask);
    SaveLiteralsBox->setChecked(parts.save);
    BlankEdit->setText(QString(parts.blank));
}

void TMaskEditForm::fieldsChanged()
{
    const QString mask = MaskEdit->text();
    if (m_updating || mask.isEmpty()) {
        return;
    }
    const TEditMaskParts parts = SplitEditMask(mask);
    const QString blankText = BlankEdit->text();
    // An emptied blank edit, as when the user deletes the character to type another, keeps the
    // blank the mask already has.
    const QChar blank = blankText.isEmpty() ? parts.blank : blankText.at(0);
    MaskEdit->setText(BuildEditMask(parts.characters, SaveLiteralsBox->isChecked(), blank));
}

void TMaskEditForm::sampleSelected()
{
    const QListWidgetItem* selected = SampleList->currentItem();
    QString mask;
    if (selected && SampleMask(selected->text(), mask)) {
        MaskEdit->setText(mask);
    }
}

void TMaskEditForm::loadClicked()
{
    const QString fileName = QFileDialog::getOpenFileName(this, QStringLiteral("Загрузка образцов масок"),
        QCoreApplication::applicationDirPath(), QStringLiteral("Маски редактирования (*.dem);;Все файлы (*.*)"));
    try {
        QString chosen = fileName;
        // A typed name such as "phones" becomes "phones.dem", unless a file called just "phones"
        // exists.
        if (!chosen.isEmpty() && QFileInfo(chosen).suffix().isEmpty() && !QFileInfo::exists(chosen)) {
            chosen += QStringLiteral(".dem");
        }
        LoadSamples(chosen);
    } catch (const Exception& error) {
        ShowException(error.message());
    }
}

QString EditInputMask(const QString& mask)
{
    TMaskEditForm form(QApplication::activeWindow());
    form.SetMask(mask);
    // Cancel leaves by the exception Abort raises, so a caller gets a result only on OK and needs
    // no check for a cancelled edit.
    if (form.exec() != QDialog::Accepted) {
        Abort();
    }
    return form.Mask();
}
