/*
 * Shows the pictures of an image list as a grid in a dialog and hands back the index of the chosen
 * one. Each grid row is an empty item standing for the image with the same index; the delegate
 * fetches the picture when it paints. Grid and index box follow each other through signals, with
 * m_syncing stopping the echo. SelectImage is the entry: it builds the form, sets the starting
 * choice, runs the dialog and copies the result out on acceptance. A null index pointer turns the
 * same form into a browser without an OK button.
 */
#include "sx/controls/ILSels.h"

#include "sx/controls/ColUtils.h"
#include "sx/controls/ImgLists.h"
#include "sx/controls/TBarItem.h"

#include "sx/base/Storages.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>

namespace {

class TImageCellDelegate : public QStyledItemDelegate
{
public:
    TImageCellDelegate(TImageListSelectForm* form, const TCustomImageList* images)
        : QStyledItemDelegate(form)
        , m_form(form)
        , m_images(images)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QRect cell = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        painter->fillRect(cell, selected ? QApplication::palette().color(QPalette::ToolTipBase) : m_form->BackColor());
        // A null list leaves the plain background. The offset of one pixel centres a 16 by 16
        // picture in the 18 by 18 cell; a larger picture is not scaled.
        if (m_images) {
            painter->drawImage(cell.topLeft() + QPoint(1, 1), m_images->image(index.row()));
        }
        if (option.state & QStyle::State_HasFocus) {
            painter->setPen(QPen(Qt::white, 1, Qt::DotLine));
            // drawRect with a one pixel pen covers one pixel more than the rectangle's size, so a
            // cell of 18 is framed by passing 17.
            painter->drawRect(cell.adjusted(0, 0, -1, -1));
            painter->setPen(QPen(Qt::black, 1, Qt::DotLine, Qt::FlatCap));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(cell.adjusted(0, 0, -1, -1).translated(0, 0));
        }
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {18, 18}; }

private:
    TImageListSelectForm* m_form;
    const TCustomImageList* m_images;
};

} // namespace

TColorSelectorButton::TColorSelectorButton(QWidget* parent)
    : QPushButton(parent)
    , m_color(int(clBtnFace))
{
    SetColor(m_color);
}

QColor TColorSelectorButton::color() const
{
    // Resolves a system colour such as clBtnFace first; m_color keeps the unresolved value. Red
    // sits in the low byte: 0x0080FF gives red 255, green 128, blue 0.
    const TColor rgb = ColorToRGB(TColor(m_color));
    return QColor(int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF));
}

void TColorSelectorButton::SetColor(int color)
{
    m_color = color;
    QPixmap swatch(24, 12);
    swatch.fill(this->color());
    setIcon(swatch);
    Q_EMIT colorChanged();
}

TImageListSelectForm::TImageListSelectForm(TCustomImageList* images, bool browse, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
    , m_images(images)
{
    setWindowTitle(browse ? QStringLiteral("Библиотека картинок") : QStringLiteral("Выбор картинки"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setMinimumSize(400, 300);
    resize(400, 300);

    ListBox = new QListWidget(this);
    ListBox->setViewMode(QListView::ListMode);
    ListBox->setFlow(QListView::LeftToRight);
    ListBox->setWrapping(true);
    ListBox->setResizeMode(QListView::Adjust);
    ListBox->setUniformItemSizes(true);
    ListBox->setGridSize(QSize(18, 18));
    ListBox->setSpacing(0);
    // The view does not own its delegate; the form does, as parent. The delegate reads
    // ColorSelectorBack, which is created further down, so nothing may paint before the
    // constructor is done.
    ListBox->setItemDelegate(new TImageCellDelegate(this, images));
    QPalette palette = ListBox->palette();
    palette.setColor(QPalette::Base, QApplication::palette().color(QPalette::Button));
    ListBox->setPalette(palette);
    // Counted once, so images added to the list later get no row. A null or empty list leaves the
    // index box with the range -1 to -1.
    const int count = images ? images->Count() : 0;
    for (int i = 0; i < count; ++i) {
        new QListWidgetItem(ListBox);
    }

    LabelInfo = new QLabel(QStringLiteral("Иконка:"), this);
    EditIndex = new QSpinBox(this);
    EditIndex->setRange(-1, count - 1);
    EditIndex->setSpecialValueText(QStringLiteral(" "));
    EditIndex->setValue(-1);
    auto* backLabel = new QLabel(QStringLiteral("Фон:"), this);
    // LayoutColumns finds the label by this name, so both places must change together.
    backLabel->setObjectName(QStringLiteral("Label1"));
    ColorSelectorBack = new TColorSelectorButton(this);
    ColorSelectorBack->setObjectName(QStringLiteral("ColorSelectorBack"));
    ButtonOk = new QPushButton(QStringLiteral("OK"), this);
    ButtonOk->setDefault(true);
    ButtonCancel = new QPushButton(browse ? QStringLiteral("Закрыть") : QStringLiteral("Отмена"), this);
    ButtonOk->setVisible(!browse);
    // The cells read the colour while painting, so a repaint of the viewport is enough to show a
    // new one.
    connect(ColorSelectorBack, &TColorSelectorButton::colorChanged, ListBox->viewport(), qOverload<>(&QWidget::update));
    Storage = new TStorage(this);
    Storage->setStoredProps({QStringLiteral("ColorSelectorBack.Color")});

    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ListBox, &QListWidget::itemDoubleClicked, this, [this, browse] {
        if (!browse) {
            accept();
        }
    });
    connect(ListBox, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_syncing) {
            return;
        }
        // Setting the box raises valueChanged, which would call Select and come back here; the
        // flag cuts that circle in both directions.
        m_syncing = true;
        EditIndex->setValue(row);
        m_syncing = false;
    });
    connect(EditIndex, &QSpinBox::valueChanged, this, [this](int value) {
        if (m_syncing) {
            return;
        }
        m_syncing = true;
        Select(value);
        m_syncing = false;
    });
    connect(ColorSelectorBack, &QPushButton::clicked, this, [this] {
        const QColor color = QColorDialog::getColor(BackColor(), this);
        if (color.isValid()) {
            SetBackColor(color);
        }
    });
    // resize ran before the children existed, and a hidden widget gets its resize event only when
    // it is shown, so the first layout is done by hand.
    LayoutColumns();
}

QColor TImageListSelectForm::BackColor() const
{
    return ColorSelectorBack->color();
}

void TImageListSelectForm::SetBackColor(const QColor& color)
{
    ColorSelectorBack->SetColor(int(TColor(color.red()) | TColor(color.green()) << 8 | TColor(color.blue()) << 16));
}

int TImageListSelectForm::Selected() const
{
    // A row can be current, for example through keyboard focus, without being selected; such a row
    // counts as no choice.
    return ListBox->currentItem() && ListBox->currentItem()->isSelected() ? ListBox->currentRow() : -1;
}

void TImageListSelectForm::Select(int index)
{
    if (index < 0 || index >= ListBox->count()) {
        ListBox->setCurrentRow(-1);
        ListBox->clearSelection();
        return;
    }
    ListBox->setCurrentRow(index);
    ListBox->scrollToItem(ListBox->item(index));
}

void TImageListSelectForm::CopyIndex() const
{
    const int index = Selected();
    if (index >= 0) {
        QApplication::clipboard()->setText(QString::number(index));
    }
}

void TImageListSelectForm::LayoutColumns()
{
    const int w = width();
    const int h = height();
    // At the initial 400 by 300 the button row starts at 269 and the grid ends at 261; Cancel
    // covers 317 to 392, which leaves 8 pixels on its right.
    const int buttonsY = h - 31;
    ListBox->setGeometry(8, 8, w - 16, buttonsY - 16);
    LabelInfo->setGeometry(8, buttonsY + 4, 46, 17);
    EditIndex->setGeometry(56, buttonsY, 70, 22);
    findChild<QLabel*>(QStringLiteral("Label1"))->setGeometry(136, buttonsY + 4, 30, 17);
    ColorSelectorBack->setGeometry(168, buttonsY, 48, 22);
    ButtonCancel->setGeometry(w - 83, buttonsY, 75, 23);
    ButtonOk->setGeometry(w - 162, buttonsY, 75, 23);
}

void TImageListSelectForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayoutColumns();
}

void TImageListSelectForm::keyPressEvent(QKeyEvent* event)
{
    if ((event->modifiers() & Qt::ControlModifier) && (event->key() == Qt::Key_C || event->key() == Qt::Key_Insert)) {
        CopyIndex();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool SelectImage(TCustomImageList* images, int* index)
{
    TImageListSelectForm form(images, index == nullptr, QApplication::activeWindow());
    if (index) {
        form.Select(*index);
        form.EditIndex->setValue(*index);
    }
    const int result = RunToolbarDialog(form);
    // After a cancelled dialog *index keeps its old value.
    if (result == QDialog::Accepted && index) {
        *index = form.Selected();
    }
    return result == QDialog::Accepted;
}
