/*
 * Runs the dialog that switches toolbars on and off, builds user toolbars out of commands and sets
 * the hint options. Changes to toolbars go straight into the set while the dialog is open, so
 * ExecuteToolbarOptions takes a snapshot first and loads it back unless the dialog is accepted;
 * hint options are written only on acceptance. List and combo entries carry plain toolbar
 * pointers, and m_updating keeps list signals from acting while entries are rebuilt. Commands are
 * dragged from the list to the preview strip; the form finds the position, changes the chosen
 * toolbar, refreshes the strip and applies the set.
 */
#include "sx/controls/TbarOpts.h"

#include "sx/controls/ImgLists.h"
#include "sx/controls/Panels.h"
#include "sx/controls/TBarItem.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDrag>
#include <QDragMoveEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QTabWidget>

namespace {

// The format name tells a drop from the command list and a drop from the strip apart. The data
// holds a row number, but dropEvent checks only the format; DropCommand takes the row from
// ListActions and DropMove takes it from m_selected.
const char* const CommandMime = "application/x-torrevane-toolbar-command";
const char* const StripMime = "application/x-torrevane-toolbar-button";

// Layout of the strip in pixels. Painting, HitTest and DropTarget start at StripStart and step by
// itemWidth, so pictures and mouse areas stay together only while they share these values.
constexpr int StripStart = 11;
constexpr int SeparatorWidth = 11;
constexpr int ButtonWidth = 23;

int itemWidth(const TUserItem& item)
{
    return item.Kind == uiSeparator ? SeparatorWidth : ButtonWidth;
}

QLabel* optionsLabel(QWidget* parent, const QString& text, int x, int y)
{
    auto* made = new QLabel(text, parent);
    made->move(x, y);
    made->adjustSize();
    return made;
}

QPushButton* button(QWidget* parent, const QString& text, int x, int y, int w = 100)
{
    auto* made = new QPushButton(text, parent);
    made->setGeometry(x, y, w, 23);
    return made;
}

void drawFocus(QPainter& painter, const QRect& rect)
{
    painter.save();
    painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    // drawRect with a one pixel pen covers one pixel more than the rectangle's width and height;
    // the cut keeps the frame inside rect.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    painter.restore();
}

// The commands of one category as the dialog draws them: image cell, then the caption.
class TCommandDelegate : public QStyledItemDelegate
{
public:
    explicit TCommandDelegate(TToolbarOptionsForm* form, const QList<TCommandEntry>* commands)
        : QStyledItemDelegate(form)
        , m_form(form)
        , m_commands(commands)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int row = index.row();
        const TCommandEntry* entry = row < m_commands->size() ? &m_commands->at(row) : nullptr;
        int image = -1;
        // The last row is the separator, as in DropCommand, and has no image. With five entries,
        // rows 0 to 3 can show one and row 4 does not.
        if (entry && row != m_commands->size() - 1) {
            if (auto* custom = qobject_cast<TCustomAction*>(entry->Action)) {
                image = custom->ImageIndex();
            } else if (entry->Mode) {
                image = GetModeImageIndex(entry->Mode);
            } else {
                image = 1096;
            }
        }
        const QRect r = option.rect;
        const QPalette& palette = QApplication::palette();
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) {
            // A selected row with an image gets a raised 23 pixel cell, a one pixel gap and the
            // highlight from pixel 24 on; without an image the highlight covers the whole row.
            const QRect cell(r.left(), r.top(), 23, r.height());
            if (image >= 0) {
                painter->fillRect(cell, palette.button());
                painter->setPen(palette.light().color());
                painter->drawLine(cell.topLeft(), cell.topRight());
                painter->drawLine(cell.topLeft(), cell.bottomLeft());
                painter->setPen(palette.dark().color());
                painter->drawLine(cell.bottomLeft(), cell.bottomRight());
                painter->drawLine(cell.topRight(), cell.bottomRight());
                painter->fillRect(QRect(r.left() + 23, r.top(), 1, r.height()), palette.button());
                painter->fillRect(QRect(r.left() + 24, r.top(), r.width() - 24, r.height()), palette.highlight());
            } else {
                painter->fillRect(r, palette.highlight());
            }
        } else {
            painter->fillRect(r, palette.button());
        }
        const TCustomImageList* images = ToolbarSettings().ToolbarImageList;
        if (images && image >= 0) {
            painter->drawImage(r.topLeft() + QPoint(3, 3), images->image(image));
        }
        QString text = entry ? entry->Caption : QString();
        if (entry && m_form->ShowInternalNames) {
            if (entry->Action) {
                text = entry->Action->objectName();
            } else if (entry->Mode) {
                text = entry->Mode->GetModeIdent();
            }
        }
        const QRect textRect(r.left() + 26, r.top() + 4, r.width() - 26, r.height() - 4);
        painter->setPen(selected ? palette.highlightedText().color() : palette.buttonText().color());
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop,
            painter->fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
        if (option.state & QStyle::State_HasFocus) {
            drawFocus(*painter, r);
            drawFocus(*painter, r.adjusted(2, 2, -2, -2));
        }
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {100, 22}; }

private:
    TToolbarOptionsForm* m_form;
    const QList<TCommandEntry>* m_commands;
};

class TCommandList : public QListWidget
{
public:
    TCommandList(TToolbarOptionsForm* form, QWidget* parent)
        : QListWidget(parent)
        , m_form(form)
    {
        setDragEnabled(true);
        setDragDropMode(QAbstractItemView::DragOnly);
    }

protected:
    void startDrag(Qt::DropActions) override
    {
        if (count() == 0 || currentRow() < 0 || !m_form->ChosenToolbar()) {
            return;
        }
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setData(QString::fromLatin1(CommandMime), QByteArray::number(currentRow()));
        drag->setMimeData(data);
        // Cleared for each drag, then set by dragMove; DragEndedOutside uses it to tell whether
        // the drag ever came over the strip.
        m_form->DragReachedStrip = false;
        if (const TCustomImageList* images = ToolbarSettings().ToolbarImageList) {
            const int image = m_form->DragImageIndex();
            if (image >= 0) {
                drag->setPixmap(QPixmap::fromImage(images->image(image)));
            }
        }
        // exec returns only when the drag is over, and IgnoreAction means that no target took the
        // drop. The insertion mark is cleared afterwards in either case.
        if (drag->exec(Qt::CopyAction) == Qt::IgnoreAction) {
            m_form->DragEndedOutside();
        }
        m_form->SetDrop(-1, 0);
    }

private:
    TToolbarOptionsForm* m_form;
};

} // namespace

// The preview strip of the chosen user toolbar.
class TToolbarStrip : public QWidget
{
public:
    explicit TToolbarStrip(TToolbarOptionsForm* form, QWidget* parent)
        : QWidget(parent)
        , m_form(form)
    {
        setAcceptDrops(true);
        // The context menu is built from the actions added to this widget, ItemDelete and
        // ItemProps; RefreshStrip keeps their enabled state in step with the selection.
        setContextMenuPolicy(Qt::ActionsContextMenu);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QApplication::palette().button());
        // The decorative grip.
        painter.setPen(QApplication::palette().light().color());
        painter.drawLine(3, 3, 3, height() - 4);
        painter.setPen(QApplication::palette().dark().color());
        painter.drawLine(4, 3, 4, height() - 4);
        TUserToolbar* toolbar = m_form->ChosenToolbar();
        if (!toolbar) {
            return;
        }
        const TCustomImageList* images = ToolbarSettings().ToolbarImageList;
        const int h = height();
        int x = StripStart;
        for (int i = 0; i < toolbar->ItemCount(); ++i) {
            const TUserItem& item = toolbar->Items(i);
            if (item.Kind == uiSeparator) {
                painter.setPen(QApplication::palette().dark().color());
                painter.drawLine(x + 4, 3, x + 4, h - 3);
                painter.setPen(QApplication::palette().light().color());
                painter.drawLine(x + 5, 3, x + 5, h - 3);
            } else {
                painter.fillRect(QRect(x, 0, ButtonWidth, h), QApplication::palette().button());
                int image = item.ImageIndex;
                // A view mode shows the image its handler has now; the stored index serves only if
                // there is no container or the handler is not found.
                if (item.Kind == uiViewMode && m_form->Set()->Container) {
                    if (TContainerModeHandler* handler = m_form->Set()->Container->FindModeHandler(item.Command)) {
                        image = GetModeImageIndex(handler);
                    }
                }
                if (images && image >= 0) {
                    painter.drawImage(QPoint(x + 3, h / 2 - 8), images->image(image));
                }
            }
            if (i == m_form->SelectedButton()) {
                // The frame follows the item's extent: x to x + 10 for a separator of 11 pixels,
                // and x - 1 to x + 22 for a button, one pixel more on the left than its 23. Three
                // nested dotted frames make it thick.
                QRect focus = item.Kind == uiSeparator ? QRect(QPoint(x, 1), QPoint(x + 10, h - 2))
                                                       : QRect(QPoint(x - 1, 1), QPoint(x + 22, h - 2));
                for (int k = 0; k < 3; ++k) {
                    drawFocus(painter, focus);
                    focus.adjust(1, 1, -1, -1);
                }
            }
            x += itemWidth(item);
        }
        if (m_form->DropIndex() >= 0) {
            const int X = m_dropX;
            const QPoint beam[] = {{X + 3, 2}, {X - 3, 2}, {X - 1, 4}, {X - 1, h - 5}, {X - 4, h - 2}, {X + 4, h - 2},
                {X + 1, h - 5}, {X + 1, 4}};
            painter.setPen(Qt::black);
            painter.setBrush(Qt::black);
            painter.drawPolygon(beam, 8);
        }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        // The hit is taken without the end zone, so a press behind the last item clears the
        // selection. Any mouse button selects, which lets the context menu act on the item under
        // the pointer.
        const int hit = m_form->HitTest(int(event->position().x()), false);
        m_form->SelectButton(hit);
        if (hit >= 0 && event->button() == Qt::LeftButton) {
            m_pressAt = event->position().toPoint();
            m_form->DragReachedStrip = false;
        }
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        // The drag starts only after the pointer has moved by Qt's drag distance, so that a click
        // with a slight movement stays a selection.
        if (!(event->buttons() & Qt::LeftButton) || m_form->SelectedButton() < 0
            || (event->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance()) {
            return;
        }
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setData(QString::fromLatin1(StripMime), QByteArray::number(m_form->SelectedButton()));
        drag->setMimeData(data);
        // Dragging a button off the strip is a way to remove it: with no target for the drop,
        // DragEndedOutside deletes the selected button.
        if (drag->exec(Qt::MoveAction) == Qt::IgnoreAction) {
            m_form->DragEndedOutside();
        }
        m_form->SetDrop(-1, 0);
    }

    void dragEnterEvent(QDragEnterEvent* event) override { dragMove(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { dragMove(event); }
    void dragLeaveEvent(QDragLeaveEvent*) override { m_form->SetDrop(-1, 0); }

    void dropEvent(QDropEvent* event) override
    {
        const int x = int(event->position().x());
        if (event->mimeData()->hasFormat(QString::fromLatin1(CommandMime))) {
            int dropX = 0;
            const int index = m_form->DropTarget(x, &dropX);
            if (index >= 0) {
                m_form->DropCommand(index);
                event->acceptProposedAction();
            }
        } else if (event->mimeData()->hasFormat(QString::fromLatin1(StripMime))) {
            // Accepted even if DropMove leaves the order as it was; otherwise a button dropped on
            // its own place would count as dragged out and be deleted.
            m_form->DropMove(x);
            event->acceptProposedAction();
        }
        m_form->SetDrop(-1, 0);
    }

private:
    friend class TToolbarOptionsForm;
    // Shared by the enter and move events. It marks the strip as reached even where no drop is
    // possible, then updates the insertion mark and accepts the event only for a real position, as
    // Qt delivers a drop only where the last move was accepted.
    void dragMove(QDragMoveEvent* event)
    {
        m_form->DragReachedStrip = true;
        int dropX = 0;
        const int index = m_form->ChosenToolbar() ? m_form->DropTarget(int(event->position().x()), &dropX) : -1;
        m_form->SetDrop(index, dropX);
        if (index >= 0) {
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    }

    TToolbarOptionsForm* m_form;
    QPoint m_pressAt;

public:
    int m_dropX = 0;
};

// ---------------------------------------------------------------------------

TToolbarOptionsForm::TToolbarOptionsForm(TDocToolbars* set, QWidget* parent)
    : QDialog(parent)
    , m_set(set)
{
    setWindowTitle(QStringLiteral("Настройка"));
    setFixedSize(400, 305);
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    PageControl = new QTabWidget(this);
    PageControl->setGeometry(4, 4, 392, 264);
    ButtonOk = button(this, QStringLiteral("OK"), 236, 276, 75);
    ButtonOk->setDefault(true);
    ButtonCancel = button(this, QStringLiteral("Отмена"), 321, 276, 75);
    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Toolbars.
    SheetPanels = new QWidget;
    QLabel* panelsLabel = optionsLabel(SheetPanels, QStringLiteral("Па&нели инструментов:"), 8, 6);
    ListPanels = new QListWidget(SheetPanels);
    // The mnemonic moves to the list; without a buddy the label shows the "&".
    panelsLabel->setBuddy(ListPanels);
    ListPanels->setGeometry(8, 22, 262, 206);
    ListPanels->setEditTriggers(QAbstractItemView::EditKeyPressed);
    ButtonDefault = button(SheetPanels, QStringLiteral("По у&молчанию"), 278, 22);
    ButtonHideAll = button(SheetPanels, QStringLiteral("В&ыключить все"), 278, 50);
    ButtonShowAll = button(SheetPanels, QStringLiteral("В&ключить все"), 278, 78);
    ButtonAdd = button(SheetPanels, QStringLiteral("&Добавить..."), 278, 122);
    ButtonRename = button(SheetPanels, QStringLiteral("И&зменить..."), 278, 150);
    ButtonDelete = button(SheetPanels, QStringLiteral("&Удалить"), 278, 178);
    PageControl->addTab(SheetPanels, QStringLiteral("Панели &инструментов"));

    // Commands.
    SheetCommands = new QWidget;
    optionsLabel(SheetCommands, QStringLiteral("Настраиваемая панель:"), 8, 6);
    ComboCurrentPanel = new QComboBox(SheetCommands);
    ComboCurrentPanel->setGeometry(8, 22, 234, 22);
    optionsLabel(SheetCommands, QStringLiteral("Подписи кнопок:"), 250, 6);
    ComboBoxCaptions = new QComboBox(SheetCommands);
    ComboBoxCaptions->setGeometry(250, 22, 126, 22);
    // The row number itself is stored as CaptionMode, so the order of these entries must not
    // change.
    ComboBoxCaptions->addItems({QStringLiteral("Нет"), QStringLiteral("Снизу"), QStringLiteral("Справа")});
    Scroller = new QScrollArea(SheetCommands);
    Scroller->setGeometry(8, 50, 368, 27);
    Scroller->setFrameShape(QFrame::StyledPanel);
    Scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Scroller->horizontalScrollBar()->setSingleStep(10);
    PaintBox = new TToolbarStrip(this, nullptr);
    PaintBox->resize(22, 25);
    Scroller->setWidget(PaintBox);
    optionsLabel(SheetCommands, QStringLiteral("Категории:"), 8, 82);
    ListView = new QListWidget(SheetCommands);
    ListView->setGeometry(8, 98, 140, 130);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    optionsLabel(SheetCommands, QStringLiteral("Команды:"), 156, 82);
    ListActions = new TCommandList(this, SheetCommands);
    ListActions->setGeometry(156, 98, 220, 130);
    ListActions->setItemDelegate(new TCommandDelegate(this, &m_commands));
    ListActions->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* captionsItem = new QAction(QStringLiteral("Названия команд"), ListActions);
    auto* namesItem = new QAction(QStringLiteral("Внутренние имена"), ListActions);
    captionsItem->setCheckable(true);
    namesItem->setCheckable(true);
    captionsItem->setChecked(true);
    ListActions->addAction(captionsItem);
    ListActions->addAction(namesItem);
    connect(captionsItem, &QAction::triggered, this, [this, captionsItem, namesItem] {
        ShowInternalNames = false;
        captionsItem->setChecked(true);
        namesItem->setChecked(false);
        ListActions->viewport()->update();
    });
    connect(namesItem, &QAction::triggered, this, [this, captionsItem, namesItem] {
        ShowInternalNames = true;
        captionsItem->setChecked(false);
        namesItem->setChecked(true);
        ListActions->viewport()->update();
    });
    // Besides a drag: a double click or Enter puts the command at the end of the toolbar.
    ListActions->setToolTip(QStringLiteral("Перетащите команду на панель или дважды щёлкните её"));
    connect(ListActions, &QListWidget::itemActivated, this, [this] { DropCommand(-1); });
    PageControl->addTab(SheetCommands, QStringLiteral("Команды"));

    ItemDelete = new QAction(QStringLiteral("Удалить"), this);
    ItemProps = new QAction(QStringLiteral("Свойства..."), this);
    PaintBox->addAction(ItemDelete);
    PaintBox->addAction(ItemProps);
    connect(ItemDelete, &QAction::triggered, this, [this] { DeleteSelectedButton(); });
    connect(ItemProps, &QAction::triggered, this, [this] { EditSelectedButton(); });

    // Hints.
    SheetHints = new QWidget;
    CheckPanelHints = new TCheckPanel(SheetHints);
    CheckPanelHints->SetCaption(QStringLiteral("Всплывающие подсказки"));
    CheckPanelHints->setGeometry(4, 6, 378, 222);
    auto* timing = new QGroupBox(QStringLiteral("Временные параметры"), CheckPanelHints);
    // LoadHints finds both groups by their object names, so a group renamed here must be renamed
    // there too.
    timing->setObjectName(QStringLiteral("GroupTiming"));
    timing->setGeometry(6, 24, 366, 110);
    const auto pauseEdit = [&](const QString& text, int y) {
        auto* caption = optionsLabel(timing, text, 10, y + 3);
        caption->setObjectName(QStringLiteral("LabelPause"));
        auto* edit = new QDoubleSpinBox(timing);
        edit->setGeometry(262, y, 56, 21);
        edit->setDecimals(2);
        // Seconds with two decimals, so a pause is kept to 10 ms: 1234 ms is shown as 1.23 and
        // goes back as 1230. The range caps a pause at 3600 seconds.
        edit->setRange(0, 3600);
        edit->setSingleStep(0.1);
        auto* seconds = optionsLabel(timing, QStringLiteral("сек."), 322, y + 3);
        seconds->setObjectName(QStringLiteral("LabelSeconds"));
        return edit;
    };
    EditHintPause = pauseEdit(QStringLiteral("Задержка перед отображением подсказки:"), 22);
    EditHintHidePause = pauseEdit(QStringLiteral("Время отображения подсказки:"), 50);
    EditHintShortPause = pauseEdit(QStringLiteral("Задержка до следующей подсказки:"), 78);
    auto* extra = new QGroupBox(QStringLiteral("Дополнительные параметры"), CheckPanelHints);
    extra->setObjectName(QStringLiteral("GroupExtra"));
    extra->setGeometry(6, 142, 366, 60);
    CheckShortCuts = new QCheckBox(QStringLiteral("Включить в подсказки сочетания клавиш"), extra);
    CheckShortCuts->setGeometry(10, 24, 320, 17);
    PageControl->addTab(SheetHints, QStringLiteral("&Подсказки"));
    const auto hintRule = [this, timing, extra] {
        const bool on = CheckPanelHints->Checked();
        timing->setEnabled(on);
        extra->setEnabled(on);
    };
    connect(CheckPanelHints, &TCheckPanel::clicked, this, hintRule);
    connect(CheckShortCuts, &QCheckBox::toggled, this, hintRule);

    // Behaviour.
    connect(ListPanels, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (m_updating) {
            return;
        }
        // A renamed user toolbar.
        auto* toolbar = static_cast<TDocToolbar*>(item->data(Qt::UserRole).value<void*>());
        // itemChanged comes for a check mark as well as for a new text; comparing the captions
        // tells a rename apart. The combo entry is renamed too, since it keeps its own copy of the
        // caption.
        if (toolbar && toolbar->IsUserToolbar() && toolbar->GetCaption() != item->text()) {
            toolbar->SetCaption(item->text());
            const int at = ComboCurrentPanel->findData(QVariant::fromValue(static_cast<void*>(toolbar)));
            if (at >= 0) {
                ComboCurrentPanel->setItemText(at, item->text());
            }
            m_set->ApplyToWindow();
        }
        ListPanelsChanged(item);
    });
    connect(
        ListPanels, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) { ListPanelsChanged(item); });
    connect(ButtonDefault, &QPushButton::clicked, this, [this] { ResetDefault(); });
    connect(ButtonHideAll, &QPushButton::clicked, this, [this] { SetAllVisible(false); });
    connect(ButtonShowAll, &QPushButton::clicked, this, [this] { SetAllVisible(true); });
    connect(ButtonAdd, &QPushButton::clicked, this, [this] { AddToolbar(); });
    connect(ButtonRename, &QPushButton::clicked, this, [this] {
        if (QListWidgetItem* item = ListPanels->currentItem(); item && (item->flags() & Qt::ItemIsEditable)) {
            ListPanels->editItem(item);
        }
    });
    connect(ButtonDelete, &QPushButton::clicked, this, [this] { DeleteToolbar(); });
    connect(ComboCurrentPanel, &QComboBox::currentIndexChanged, this, [this](int index) { ChooseToolbar(index); });
    connect(ComboBoxCaptions, &QComboBox::currentIndexChanged, this, [this](int mode) { ChooseCaptionMode(mode); });
    connect(ListView, &QListWidget::currentRowChanged, this, [this](int row) { ChooseCategory(row); });
    connect(PageControl, &QTabWidget::currentChanged, this, [this] {
        // Showing the commands sheet without a choice picks the first user toolbar. ChooseToolbar
        // is also called directly, because setCurrentIndex emits nothing when the combo is already
        // on row 0.
        if (PageControl->currentWidget() == SheetCommands && !m_chosen && ComboCurrentPanel->count() > 0) {
            ComboCurrentPanel->setCurrentIndex(0);
            ChooseToolbar(0);
        }
    });
}

TToolbarOptionsForm::~TToolbarOptionsForm()
{
    // Clearing the lists emits signals, so it is done while the members that the handlers use
    // still exist. m_updating stops ListPanelsChanged, which would follow toolbar pointers that
    // need not be valid once the snapshot has been loaded back.
    m_updating = true;
    ListPanels->clear();
    ListView->clear();
    ListActions->clear();
}

void TToolbarOptionsForm::FillToolbarList()
{
    // The previous value is put back at the end, so a call made while an update is already running
    // does not end that update early.
    const bool was = m_updating;
    m_updating = true;
    ListPanels->clear();
    const TToolbarSettings& settings = ToolbarSettings();
    const TCustomImageList* images = settings.ToolbarImageList;
    const QSignalBlocker block(ComboCurrentPanel);
    ComboCurrentPanel->clear();
    for (int i = 0; i < m_set->Count(); ++i) {
        TDocToolbar* toolbar = m_set->Toolbars(i);
        if (auto* fixed = dynamic_cast<TFixedToolbar*>(toolbar)) {
            // A fixed toolbar whose control is found but disabled is left out, and
            // ListPanelsChanged then leaves its Visible alone; one without a control is still
            // listed.
            if (QToolBar* bar = fixed->FindControl(); bar && !bar->isEnabled()) {
                continue;
            }
        }
        auto* entry = new QListWidgetItem;
        entry->setText(toolbar->GetCaption());
        entry->setCheckState(toolbar->Visible ? Qt::Checked : Qt::Unchecked);
        // The pointer goes through void*. ChooseToolbar reads it back from the combo as
        // TUserToolbar, and AddToolbar stores a TUserToolbar that list handlers read as
        // TDocToolbar. This holds only while both share one address, so TDocToolbar must stay at
        // the start of the class.
        entry->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(toolbar)));
        if (toolbar->IsUserToolbar()) {
            entry->setIcon(images ? images->icon(settings.UserToolbarImage) : QIcon());
            entry->setFlags(entry->flags() | Qt::ItemIsEditable);
            // User toolbars go to the top one by one, so they end up there in reverse order. The
            // set F1, U1, F2, U2 gives the list U2, U1, F1, F2, while the combo keeps U1, U2.
            ListPanels->insertItem(0, entry);
            ComboCurrentPanel->addItem(toolbar->GetCaption(), QVariant::fromValue(static_cast<void*>(toolbar)));
        } else {
            entry->setIcon(images ? images->icon(settings.WindowToolbarImage) : QIcon());
            ListPanels->addItem(entry);
        }
    }
    // The chosen toolbar may have gone with the list: the choice must not outlive it.
    if (m_chosen && ComboCurrentPanel->findData(QVariant::fromValue(static_cast<void*>(m_chosen))) < 0) {
        m_chosen = nullptr;
    }
    // The first addItem moves an empty combo to row 0 by itself, so the row is set explicitly: to
    // the chosen toolbar, or to -1 for none.
    ComboCurrentPanel->setCurrentIndex(
        m_chosen ? ComboCurrentPanel->findData(QVariant::fromValue(static_cast<void*>(m_chosen))) : -1);
    m_updating = was;
    updateTabs();
}

void TToolbarOptionsForm::FillCategories()
{
    ListView->clear();
    m_categories.clear();
    FillCommandCategories(m_set->ActionList(), ToolbarSettings().CommonActionList, m_set->Container, nullptr, nullptr,
        nullptr, nullptr, ListView, &m_categories, ToolbarSettings().CommonMacroProject, m_set->MacroProject);
}

void TToolbarOptionsForm::LoadHints()
{
    const TApplicationHints& hints = ApplicationHints();
    CheckPanelHints->SetChecked(hints.ShowHint);
    EditHintPause->setValue(hints.HintPause / 1000.0);
    EditHintHidePause->setValue(hints.HintHidePause / 1000.0);
    EditHintShortPause->setValue(hints.HintShortPause / 1000.0);
    CheckShortCuts->setChecked(hints.HintShortCuts);
    // Applied here as well, since the constructor's rule runs only on a click or on a real change
    // of CheckShortCuts.
    const bool on = CheckPanelHints->Checked();
    findChild<QGroupBox*>(QStringLiteral("GroupTiming"))->setEnabled(on);
    findChild<QGroupBox*>(QStringLiteral("GroupExtra"))->setEnabled(on);
}

void TToolbarOptionsForm::StoreHints() const
{
    TApplicationHints& hints = ApplicationHints();
    hints.ShowHint = CheckPanelHints->Checked();
    // Rounded, not cut: seconds times 1000 can fall a hair below the whole number, and a plain
    // cast would then lose a millisecond.
    hints.HintPause = int(std::lround(EditHintPause->value() * 1000));
    hints.HintHidePause = int(std::lround(EditHintHidePause->value() * 1000));
    hints.HintShortPause = int(std::lround(EditHintShortPause->value() * 1000));
    hints.HintShortCuts = CheckShortCuts->isChecked();
}

void TToolbarOptionsForm::updateTabs()
{
    bool anyUser = false;
    for (int i = 0; i < m_set->Count(); ++i) {
        anyUser = anyUser || m_set->Toolbars(i)->IsUserToolbar();
    }
    // The commands sheet needs a user toolbar to work on, so its tab is hidden while the set has
    // none.
    PageControl->setTabVisible(PageControl->indexOf(SheetCommands), anyUser);
}

void TToolbarOptionsForm::UpdateCommandsTab()
{
    updateTabs();
    if (!m_chosen && ComboCurrentPanel->count() > 0 && PageControl->currentWidget() == SheetCommands) {
        ComboCurrentPanel->setCurrentIndex(0);
    }
    // Called directly, as the combo may have changed under a signal blocker; a row of -1 clears
    // the choice and empties the strip.
    ChooseToolbar(ComboCurrentPanel->currentIndex());
}

void TToolbarOptionsForm::ChooseToolbar(int comboIndex)
{
    m_chosen = comboIndex >= 0 ? static_cast<TUserToolbar*>(ComboCurrentPanel->itemData(comboIndex).value<void*>())
                               : nullptr;
    ComboBoxCaptions->setEnabled(m_chosen != nullptr);
    if (m_chosen) {
        // Without this flag the new combo row would come back through ChooseCaptionMode and apply
        // the set to the window for a mere change of selection.
        m_captionUpdating = true;
        ComboBoxCaptions->setCurrentIndex(m_chosen->CaptionMode);
        m_captionUpdating = false;
    }
    // Both positions belong to the items of the former toolbar, so they are dropped before the
    // strip is measured and painted again.
    m_dropIndex = -1;
    m_selected = -1;
    RefreshStrip();
}

void TToolbarOptionsForm::RefreshStrip()
{
    int width = 0;
    if (m_chosen) {
        for (int i = 0; i < m_chosen->ItemCount(); ++i) {
            width += itemWidth(m_chosen->Items(i));
        }
    }
    PaintBox->move(0, 0);
    // 22 is the 11 pixel start plus 11 pixels after the last item, the zone where HitTest and
    // DropTarget accept an append. One button and one separator give 23 + 11 + 22 = 56.
    PaintBox->resize(width + 22, 25);
    PaintBox->update();
    ItemDelete->setEnabled(m_chosen && m_selected >= 0);
    ItemProps->setEnabled(m_chosen && m_selected >= 0 && m_selected < m_chosen->ItemCount()
        && m_chosen->Items(m_selected).Kind != uiSeparator);
}

void TToolbarOptionsForm::ChooseCaptionMode(int mode)
{
    if (m_captionUpdating || !m_chosen || mode < 0) {
        return;
    }
    m_chosen->CaptionMode = std::uint8_t(mode);
    RefreshStrip();
    m_set->ApplyToWindow();
}

void TToolbarOptionsForm::ChooseCategory(int row)
{
    const TCommandCategoryRef category = row >= 0 ? CategoryOf(ListView->item(row)->data(Qt::UserRole)) : nullptr;
    if (category == m_category) {
        return;
    }
    m_category = category;
    // m_commands and the list rows are refilled together and in the same order; the delegate,
    // DropCommand and DragImageIndex use the row as an index.
    FillCategoryCommands(
        m_commands, m_set->Container, m_set->MacroProject, true, category.get(), ToolbarSettings().CommonMacroProject);
    ListActions->clear();
    for (const TCommandEntry& entry : m_commands) {
        ListActions->addItem(entry.Caption);
    }
}

void TToolbarOptionsForm::ListPanelsChanged(QListWidgetItem* changed)
{
    if (m_updating) {
        return;
    }
    QListWidgetItem* current = ListPanels->currentItem();
    auto* toolbar = current ? static_cast<TDocToolbar*>(current->data(Qt::UserRole).value<void*>()) : nullptr;
    const bool user = toolbar && toolbar->IsUserToolbar();
    ButtonDelete->setEnabled(user);
    ButtonRename->setEnabled(user);
    // Passes over only an entry that is the remembered one and no longer the current one.
    // Otherwise the check marks of the whole list are copied to the toolbars, not just the changed
    // one, and the set is applied.
    if (changed != m_lastEntry || changed == current) {
        m_lastEntry = current;
        m_updating = true;
        for (int row = 0; row < ListPanels->count(); ++row) {
            QListWidgetItem* entry = ListPanels->item(row);
            auto* description = static_cast<TDocToolbar*>(entry->data(Qt::UserRole).value<void*>());
            description->Visible = entry->checkState() == Qt::Checked;
        }
        m_set->ApplyToWindow();
        m_updating = false;
    }
}

void TToolbarOptionsForm::ResetDefault()
{
    // m_updating covers the time when the set changes under the old entries. FillToolbarList then
    // replaces the entries, whose pointers may no longer match the set, and drops a chosen toolbar
    // it does not find.
    m_updating = true;
    m_set->ResetToDefault();
    m_updating = false;
    FillToolbarList();
}

void TToolbarOptionsForm::SetAllVisible(bool visible)
{
    m_updating = true;
    m_set->SetAllVisible(visible);
    m_updating = false;
    FillToolbarList();
}

void TToolbarOptionsForm::AddToolbar()
{
    m_updating = true;
    auto* toolbar = new TUserToolbar(m_set);
    auto* entry = new QListWidgetItem;
    entry->setText(toolbar->GetCaption());
    entry->setCheckState(Qt::Checked);
    entry->setFlags(entry->flags() | Qt::ItemIsEditable);
    entry->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(toolbar)));
    if (const TCustomImageList* images = ToolbarSettings().ToolbarImageList) {
        entry->setIcon(images->icon(ToolbarSettings().UserToolbarImage));
    }
    ListPanels->insertItem(0, entry);
    {
        // The first item of an empty combo becomes current by itself. The signal is blocked, and
        // UpdateCommandsTab makes the choice once the toolbar is fully entered.
        const QSignalBlocker block(ComboCurrentPanel);
        ComboCurrentPanel->addItem(toolbar->GetCaption(), QVariant::fromValue(static_cast<void*>(toolbar)));
    }
    ListPanels->setCurrentItem(entry);
    m_updating = false;
    UpdateCommandsTab();
    if (ListPanels->isVisible()) {
        ListPanels->editItem(entry);
    }
}

void TToolbarOptionsForm::DeleteToolbar()
{
    QListWidgetItem* current = ListPanels->currentItem();
    auto* toolbar = current ? static_cast<TDocToolbar*>(current->data(Qt::UserRole).value<void*>()) : nullptr;
    if (!toolbar || !toolbar->IsUserToolbar()) {
        return;
    }
    const int at = ComboCurrentPanel->findData(QVariant::fromValue(static_cast<void*>(toolbar)));
    {
        // The row is set to -1 because a removal would move it to a neighbour; with the signal
        // blocked, the new choice is left to UpdateCommandsTab at the end.
        const QSignalBlocker block(ComboCurrentPanel);
        if (at >= 0) {
            ComboCurrentPanel->removeItem(at);
        }
        ComboCurrentPanel->setCurrentIndex(-1);
    }
    // A deleted toolbar must not stay chosen on the commands sheet.
    if (m_chosen == toolbar) {
        m_chosen = nullptr;
    }
    m_updating = true;
    // The row is read before anything is removed. The toolbar goes before its entry, and
    // m_updating must be set for that span, since ListPanelsChanged would follow the entry's
    // pointer to it.
    const int row = ListPanels->row(current);
    toolbar->Delete();
    m_set->ApplyToWindow();
    delete ListPanels->takeItem(row);
    if (ListPanels->count() > 0) {
        // The next entry moves up into the freed row; after the last row the new last one is
        // taken. Deleting row 4 of five entries selects row 3.
        ListPanels->setCurrentRow(std::min(row, ListPanels->count() - 1));
    }
    m_lastEntry = ListPanels->currentItem();
    m_updating = false;
    UpdateCommandsTab();
}

// Macros of categories 1 and 2 drag image 1096, except in the last row, the separator. An entry
// without a TCustomAction gives -1, and the drag then has no picture set.
int TToolbarOptionsForm::DragImageIndex() const
{
    const int row = ListActions->currentRow();
    if (row < 0 || row >= m_commands.size()) {
        return -1;
    }
    if (m_category && (m_category->Number == 1 || m_category->Number == 2) && row != m_commands.size() - 1) {
        return 1096;
    }
    auto* custom = qobject_cast<TCustomAction*>(m_commands.at(row).Action);
    return custom && custom->ImageIndex() >= 0 ? custom->ImageIndex() : -1;
}

// Finds the first item whose right edge is at or beyond x. With a button, a separator and a button
// the edges are 34, 45 and 68: 34 gives 0, 35 gives 1 and 46 gives 2. A point on the grip gives 0.
// With allowEnd, 69 to 79 give 3, the place after the last item; farther right, or without
// allowEnd, the result is -1.
int TToolbarOptionsForm::HitTest(int x, bool allowEnd) const
{
    if (!m_chosen) {
        return -1;
    }
    int left = StripStart;
    for (int i = 0; i < m_chosen->ItemCount(); ++i) {
        left += itemWidth(m_chosen->Items(i));
        if (left >= x) {
            return i;
        }
    }
    if (allowEnd && x <= left + 11) {
        return m_chosen->ItemCount();
    }
    return -1;
}

// Finds the item before which a drop goes by comparing x with the middle of each item, and returns
// that item's left edge in dropX. For a button, a separator and a button, 22 gives 0 at 11, 23
// gives 1 at 34, 40 gives 2 at 45, and 57 gives 3 at 68, the place after the last item. Beyond 79
// the result is -1 and dropX keeps its value.
int TToolbarOptionsForm::DropTarget(int x, int* dropX) const
{
    if (!m_chosen) {
        return -1;
    }
    int left = StripStart;
    for (int i = 0; i < m_chosen->ItemCount(); ++i) {
        const int w = itemWidth(m_chosen->Items(i));
        if (left + w / 2 >= x) {
            if (dropX) {
                *dropX = left;
            }
            return i;
        }
        left += w;
    }
    if (x <= left + 11) {
        if (dropX) {
            *dropX = left;
        }
        return m_chosen->ItemCount();
    }
    return -1;
}

void TToolbarOptionsForm::SetDrop(int index, int x)
{
    // Move events come in quick succession during a drag; the strip is repainted only when the
    // mark really changes.
    if (index != m_dropIndex || x != m_dropX) {
        m_dropIndex = index;
        m_dropX = x;
        PaintBox->m_dropX = x;
        PaintBox->update();
    }
}

void TToolbarOptionsForm::DropCommand(int index)
{
    const int row = ListActions->currentRow();
    if (!m_chosen || !m_category || row < 0 || row >= m_commands.size()) {
        return;
    }
    const TCommandEntry& entry = m_commands.at(row);
    // The order of the tests matters: the last row is the separator whatever else its entry holds,
    // then come modes, then actions, and what remains is a macro, told apart by the category
    // number.
    if (row == m_commands.size() - 1) {
        m_chosen->AddItem(index, uiSeparator, QString(), QString(), QString(), -1);
    } else if (entry.Mode) {
        m_chosen->AddItem(index, uiViewMode, entry.Mode->GetModeIdent(), GetModeCaption(entry.Mode),
            GetModeHint(entry.Mode), GetModeImageIndex(entry.Mode));
    } else if (entry.Action) {
        const bool common = ToolbarSettings().CommonActionList
            && ToolbarSettings().CommonActionList->Actions().contains(entry.Action);
        auto* custom = qobject_cast<TCustomAction*>(entry.Action);
        m_chosen->AddItem(index, common ? uiCommonAction : uiWindowAction, entry.Action->objectName(),
            entry.Action->text(), entry.Action->toolTip(),
            custom && custom->ImageIndex() >= 0 ? custom->ImageIndex() : -1);
    } else if (m_category->Number == 1) {
        m_chosen->AddItem(index, uiWindowMacro, entry.Caption, entry.Caption,
            MacroModulePrefix(entry.Caption, m_set->MacroProject), 1096);
    } else if (m_category->Number == 2) {
        m_chosen->AddItem(index, uiCommonMacro, entry.Caption, entry.Caption,
            MacroModulePrefix(entry.Caption, ToolbarSettings().CommonMacroProject), 1096);
    }
    RefreshStrip();
    m_set->ApplyToWindow();
}

void TToolbarOptionsForm::DropMove(int x)
{
    if (!m_chosen || m_selected < 0) {
        return;
    }
    // The target is the item under x, found with the end zone, so a drop behind the last item
    // gives ItemCount. A drop on the selected item itself changes nothing.
    const int target = HitTest(x, true);
    if (target >= 0 && target != m_selected) {
        m_chosen->MoveItem(m_selected, target);
        RefreshStrip();
        m_set->ApplyToWindow();
    }
}

void TToolbarOptionsForm::DragEndedOutside()
{
    // Without the flag, a drag that never came over the strip would delete the selected button
    // too.
    if (DragReachedStrip) {
        DeleteSelectedButton();
    }
    SetDrop(-1, 0);
}

void TToolbarOptionsForm::SelectButton(int index)
{
    if (index != m_selected) {
        m_selected = index;
        RefreshStrip();
    }
}

void TToolbarOptionsForm::DeleteSelectedButton()
{
    if (!m_chosen || m_selected < 0 || m_selected >= m_chosen->ItemCount()) {
        return;
    }
    m_chosen->DeleteItem(m_selected);
    // Cleared before RefreshStrip, which would otherwise keep Delete enabled for an index that now
    // belongs to another item or to none.
    m_selected = -1;
    RefreshStrip();
    m_set->ApplyToWindow();
}

void TToolbarOptionsForm::EditSelectedButton()
{
    if (!m_chosen || m_selected < 0 || m_selected >= m_chosen->ItemCount()
        || m_chosen->Items(m_selected).Kind == uiSeparator) {
        return;
    }
    if (m_chosen->EditItem(m_selected)) {
        RefreshStrip();
        m_set->ApplyToWindow();
    }
}

bool ExecuteToolbarOptions(TDocToolbars* set)
{
    bool confirmed = false;
    TToolbarOptionsForm form(set, QApplication::activeWindow());
    try {
        {
            // The snapshot is taken before the lists are filled, since setting a current row in
            // ListPanels already applies the set. The scope closes the buffer before the dialog
            // runs.
            QBuffer buffer(&form.Snapshot());
            buffer.open(QIODevice::WriteOnly);
            set->SaveToStream(buffer, true, false);
        }
        form.PageControl->setCurrentWidget(form.SheetPanels);
        form.FillToolbarList();
        form.FillCategories();
        form.LoadHints();
        if (form.ListPanels->count() > 0) {
            form.ListPanels->setCurrentRow(0);
        }
        if (form.ListView->count() > 0) {
            form.ListView->setCurrentRow(0);
        }
        if (RunToolbarDialog(form) == QDialog::Accepted) {
            // The dialog does not touch the stored hint options until now, so a cancel has nothing
            // to restore for them.
            form.StoreHints();
            confirmed = true;
        }
    } catch (const std::exception&) {
        // A failure while filling or running the dialog counts as a cancel, so the snapshot is
        // loaded back.
        confirmed = false;
    }
    if (!confirmed) {
        QBuffer buffer(&form.Snapshot());
        buffer.open(QIODevice::ReadOnly);
        try {
            set->LoadFromStream(buffer);
        } catch (const std::exception&) {
            // The snapshot was written by this set a moment ago.
        }
    }
    // Needed on both ways out: after a cancel it brings the restored set to the window.
    set->ApplyToWindow();
    return confirmed;
}
