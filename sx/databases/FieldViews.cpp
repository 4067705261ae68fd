/*
 * Shows a blob field of a data set in a tool window, as a picture or as text, and writes edits
 * back to the field. SetField binds a form: the data source feeds both the navigator and a data
 * link, and the link calls ShowContent whenever the record or the field changes. ShowContent
 * reloads the display and ends in UpdateActions, which enables the actions and writes the status
 * line. The flag m_bound keeps notices away from a form that is half made or half destroyed. The
 * Show functions keep one window of each kind and reuse it.
 */
#include "sx/databases/FieldViews.h"

#include "platform/core/WholeFile.h"

#include <QActionGroup>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QStatusBar>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The forms delete themselves on closing; a QPointer then turns null by itself, which is how the
// Show functions know to make a new form.
QPointer<TImageFieldViewForm> s_imageView;
QPointer<TMemoFieldViewForm> s_memoView;

const QString EmptyFieldText = QStringLiteral("Поле пустое, печать невозможна");
const QString ReadOnlySuffix = QStringLiteral(" (только для чтения)");
// The graphic header of a picture blob: kind 1, 256, the image's byte count.
constexpr int GraphicHeaderSize = 8;

} // namespace

namespace {

// Writes a field's content to a file whole, as every output is; a failure is
// told in a box naming the file and why. True when written.
bool writeWholeFile(QWidget* window, const QString& fileName, const QByteArray& bytes)
{
    // WriteWholeFile answers with the reason of a failure; an empty text means the file was
    // written.
    const QString reason = WriteWholeFile(fileName, QByteArrayView(bytes));
    if (!reason.isEmpty()) {
        QMessageBox::critical(window, window->windowTitle(),
            QStringLiteral("Невозможно сохранить данные в файл %1: %2").arg(fileName, reason));
        return false;
    }
    return true;
}

// The configuration may name a blob's kind where the database does not.
TFieldType kindOf(const TField& field)
{
    return field.BlobType != ftUnknown ? field.BlobType : field.DataType();
}

} // namespace

// Plain and typed binary blobs may hold either kind of content, so they pass both this test and
// IsTextField; graphic and memo types pass only one.
bool IsPictureField(const TField* field)
{
    if (!field) {
        return false;
    }
    const TFieldType type = kindOf(*field);
    return type == ftBlob || type == ftGraphic || type == ftTypedBinary;
}

bool IsTextField(const TField* field)
{
    if (!field) {
        return false;
    }
    switch (kindOf(*field)) {
    case ftBlob:
    case ftMemo:
    case ftFmtMemo:
    case ftTypedBinary:
        return true;
    default:
        return false;
    }
}

QImage PictureOfBlob(const QByteArray& bytes)
{
    // The bytes 1, 0, 0, 1 are two little-endian words: 1 and 256. The size test comes first, so
    // the four reads stay inside the array. The byte count that follows in the header is not
    // checked; whatever comes after 8 bytes goes to QImage, which answers a null image for data it
    // cannot read.
    const bool header = bytes.size() >= GraphicHeaderSize && bytes.at(0) == 1 && bytes.at(1) == 0 && bytes.at(2) == 0
        && bytes.at(3) == 1;
    return QImage::fromData(header ? bytes.mid(GraphicHeaderSize) : bytes);
}

// ---------------------------------------------------------------------------
// TDBNavigator

TDBNavigator::TDBNavigator(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The order of this table counts: SetNavigation tells the buttons apart by their index.
    const struct
    {
        const char* text;
        const char* hint;
        void (*run)(TDataSet&);
    } buttons[] = {
        {"|<", "Первая запись", [](TDataSet& d) { d.First(); }},
        {"<", "Предыдущая запись", [](TDataSet& d) { d.Prior(); }},
        {">", "Следующая запись", [](TDataSet& d) { d.Next(); }},
        {">|", "Последняя запись", [](TDataSet& d) { d.Last(); }},
        {"+", "Добавить запись", [](TDataSet& d) { d.Insert(); }},
        {"-", "Удалить запись", [](TDataSet& d) { d.Delete(); }},
        {"^", "Редактировать запись", [](TDataSet& d) { d.Edit(); }},
        {"✓", "Запомнить изменения", [](TDataSet& d) { d.Post(); }},
        {"✗", "Отменить изменения", [](TDataSet& d) { d.Cancel(); }},
        {"↻", "Перечитать запись", [](TDataSet& d) { d.Refresh(); }},
    };
    for (const auto& b : buttons) {
        auto* action = new QAction(QString::fromUtf8(b.text), this);
        action->setToolTip(QString::fromUtf8(b.hint));
        // The function pointer is copied, because the table is gone by the time a button is
        // clicked.
        const auto run = b.run;
        connect(action, &QAction::triggered, this, [this, run] {
            // Looked up at each click, since the source may have been given another data set, or
            // none, after the button was made.
            if (m_source && m_source->DataSet() && m_source->DataSet()->Active()) {
                try {
                    run(*m_source->DataSet());
                } catch (const Exception& e) {
                    QMessageBox::critical(this, windowTitle(), e.message());
                }
            }
        });
        auto* button = new QToolButton(this);
        button->setDefaultAction(action);
        button->setAutoRaise(true);
        layout->addWidget(button);
        m_actions << action;
    }
}

void TDBNavigator::SetNavigation(bool withNavigation)
{
    for (int i = 0; i < m_actions.size(); ++i) {
        // The indexes 7, 8 and 9 are post, cancel and refresh, which stay when the moving and
        // editing buttons are hidden.
        m_actions[i]->setVisible(withNavigation || i >= 7);
    }
}

// ---------------------------------------------------------------------------
// TFieldViewForm

class TFieldViewForm::Link : public TDataLink
{
public:
    // The link reports to its form through a plain pointer. The form owns the link, so the pointer
    // holds as long as the link does.
    explicit Link(TFieldViewForm* form)
        : m_form(form)
    {
    }

protected:
    // Null stands for a change of the whole record, which no field comparison in changed may
    // filter out.
    void ActiveChanged() override { changed(nullptr); }
    void DataSetChanged() override { changed(nullptr); }
    void DataSetScrolled(int) override { changed(nullptr); }
    void RecordChanged(TField* field) override { changed(field); }
    void EditingChanged() override
    {
        if (m_form->m_bound) {
            m_form->UpdateActions();
        }
    }

private:
    void changed(TField* field)
    {
        if (!m_form->m_bound) {
            return; // the form is being made or destroyed
        }
        if (!DataSet() || !DataSet()->Active()) {
            // A closed data set takes the field with it.
            m_form->m_field = nullptr;
        } else if (field && field != m_form->m_field) {
            // Another field of the same record changed, which does not concern this view. A null
            // field does not come here and goes on to the reload.
            return;
        }
        m_form->ShowContent();
    }

    TFieldViewForm* m_form;
};

TFieldViewForm::TFieldViewForm(QWidget* parent)
    : QWidget(parent, Qt::Tool)
    , m_source(new TDataSource(this))
    , m_link(std::make_unique<Link>(this))
    , m_navigator(new TDBNavigator(this))
    , m_toolBar(new QToolBar(this))
    , m_statusBar(new QStatusBar(this))
{
    // Closing destroys the form, so a later showing starts from a fresh one with scale and undo
    // history reset.
    setAttribute(Qt::WA_DeleteOnClose);
    m_navigator->SetDataSource(m_source);
    m_toolBar->addWidget(m_navigator);
    m_toolBar->addSeparator();
    m_statusBar->setSizeGripEnabled(false);
    // What the clipboard holds decides whether Paste is enabled, so the actions are refreshed when
    // it changes in any program.
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        if (m_bound) {
            UpdateActions();
        }
    });
    // The context menu is made from the form's own action list, which the QWidget::addAction calls
    // fill.
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

TFieldViewForm::~TFieldViewForm()
{
    // The order matters: detaching the link can raise notices, and by now the derived form is
    // already destroyed, so its ShowContent must not be reached. With m_bound false the link drops
    // them.
    m_bound = false;
    m_link->SetDataSource(nullptr);
}

// Makes an action that runs a handler of the form. The handler is called through a member pointer,
// so the derived form's own load, save and so on run. Errors end in a message box, and the actions
// are refreshed afterwards in either case, as the handler may have changed the field or the data
// set's state.
QAction* TFieldViewForm::addAction(const QString& caption, const QKeySequence& key, void (TFieldViewForm::*handler)())
{
    auto* action = new QAction(caption, this);
    action->setShortcut(key);
    connect(action, &QAction::triggered, this, [this, handler] {
        try {
            (this->*handler)();
        } catch (const Exception& e) {
            QMessageBox::critical(this, windowTitle(), e.message());
        }
        UpdateActions();
    });
    // The class has an addAction of its own, which hides the inherited one, hence the
    // qualification. Adding the action to the widget makes its shortcut work and puts it into the
    // context menu.
    QWidget::addAction(action);
    return action;
}

// A derived constructor has to call this before its first ShowContent, because UpdateActions uses
// these actions without testing them. Only loading, saving and printing go on the shared tool bar
// here; each form places the other four itself.
void TFieldViewForm::addEditActions()
{
    EditLoad = addAction(QStringLiteral("Загрузить..."), Qt::Key_F3, &TFieldViewForm::load);
    EditSave = addAction(QStringLiteral("Сохранить как..."), Qt::Key_F2, &TFieldViewForm::save);
    EditPrint = addAction(QStringLiteral("Печать..."), Qt::CTRL | Qt::Key_P, &TFieldViewForm::print);
    EditCut = addAction(QStringLiteral("Вырезать"), Qt::SHIFT | Qt::Key_Delete, &TFieldViewForm::cut);
    EditCopy = addAction(QStringLiteral("Копировать"), Qt::CTRL | Qt::Key_Insert, &TFieldViewForm::copy);
    EditPaste = addAction(QStringLiteral("Вставить"), Qt::SHIFT | Qt::Key_Insert, &TFieldViewForm::paste);
    EditDelete = addAction(QStringLiteral("Удалить"), Qt::CTRL | Qt::Key_Delete, &TFieldViewForm::clear);
    for (QAction* action : {EditLoad, EditSave, EditPrint}) {
        m_toolBar->addAction(action);
    }
}

bool TFieldViewForm::activeField() const
{
    return m_field && m_source->DataSet() && m_source->DataSet()->Active();
}

bool TFieldViewForm::FieldReadOnly() const
{
    // Without a field the answer is true, and the test order keeps the other two calls off a null
    // pointer.
    return !m_field || m_field->ReadOnly() || !m_field->DataSet()->CanModify();
}

// Must run before a value is set or cleared. Only a browsing data set is switched to editing; one
// that is already editing or inserting stays in its state. The callers make sure there is a field.
void TFieldViewForm::editDataSet()
{
    TDataSet* dataSet = m_field->DataSet();
    if (dataSet->State() == dsBrowse) {
        dataSet->Edit();
    }
}

void TFieldViewForm::SetField(TDataSet* dataSet, TField* field, bool withNavigation)
{
    // The source gets its data set before the link hears of it, so the link
    // does not take a source without one for a closed data set.
    m_bound = false;
    m_source->SetDataSet(dataSet);
    m_link->SetDataSource(m_source);
    m_field = field;
    // Notices raised while binding were dropped, which is why the content is shown explicitly at
    // the end. Null for both arguments unbinds the form and leaves it empty with a blank title.
    m_bound = true;
    m_navigator->SetNavigation(withNavigation);
    setWindowTitle(field ? QStringLiteral("Поле \"%1\"").arg(field->DisplayLabel()) : QString());
    ShowContent();
}

// ---------------------------------------------------------------------------
// TImageFieldViewForm

TImageFieldViewForm::TImageFieldViewForm(QWidget* parent)
    : TFieldViewForm(parent)
    , m_scrollBox(new QScrollArea(this))
    , m_image(new QLabel(m_scrollBox))
    , m_labelEmpty(new QLabel(QStringLiteral("Запись пустая"), m_scrollBox))
{
    setObjectName(QStringLiteral("TImageFieldViewForm"));
    setMinimumSize(248, 98);
    addEditActions();
    ViewAdjustWindow = new QAction(QStringLiteral("Подогнать под изображение"), this);
    ViewAdjustWindow->setShortcut(Qt::Key_0);
    connect(ViewAdjustWindow, &QAction::triggered, this, &TImageFieldViewForm::AdjustWindow);
    QWidget::addAction(ViewAdjustWindow);
    const char* scales[] = {"4:1", "2:1", "1:1", "1:2", "1:4"};
    auto* group = new QActionGroup(this);
    // The tag ties together the caption at tag - 1, the digit key and the size that applyScale
    // picks: tag 2 is "2:1", key 2 and twice the size. It is also stored in the action, where
    // UpdateActions compares it with the current scale.
    for (int tag = 1; tag <= 5; ++tag) {
        auto* action = new QAction(QString::fromLatin1(scales[tag - 1]), group);
        action->setCheckable(true);
        action->setShortcut(Qt::Key(Qt::Key_0 + tag));
        action->setData(tag);
        connect(action, &QAction::triggered, this, [this, tag] { SetScale(tag); });
        QWidget::addAction(action);
        ViewScales << action;
    }
    auto* bar2 = new QToolBar(this);
    bar2->addAction(ViewAdjustWindow);
    bar2->addActions(ViewScales);
    bar2->addSeparator();
    for (QAction* action : {EditCut, EditCopy, EditPaste, EditDelete}) {
        bar2->addAction(action);
    }
    QFont empty(QStringLiteral("DejaVu Sans"));
    empty.setPixelSize(13);
    empty.setBold(true);
    m_labelEmpty->setFont(empty);
    m_labelEmpty->setAlignment(Qt::AlignCenter);
    // The label stretches its pixmap to its own size, so applyScale changes the zoom by resizing
    // the label alone.
    m_image->setScaledContents(true);
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->addWidget(m_image);
    contentLayout->addWidget(m_labelEmpty);
    contentLayout->addStretch();
    m_scrollBox->setWidget(content);
    m_scrollBox->setWidgetResizable(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolBar);
    layout->addWidget(bar2);
    layout->addWidget(m_scrollBox, 1);
    layout->addWidget(m_statusBar);
    // The form has no field yet, so this sets up the empty look and disables the actions.
    ShowContent();
}

TImageFieldViewForm::~TImageFieldViewForm() = default;

void TImageFieldViewForm::ShowContent()
{
    // Emptied first, so that each way out without a picture, be it no field, a null value or
    // unreadable data, leaves no image of the previous record behind.
    m_picture = QImage();
    if (activeField() && IsPictureField(m_field) && !m_field->IsNull()) {
        m_picture = PictureOfBlob(m_field->Value().toByteArray());
    }
    // Unreadable data shows as an empty record rather than an error.
    m_labelEmpty->setVisible(m_picture.isNull());
    m_image->setVisible(!m_picture.isNull());
    m_image->setPixmap(QPixmap::fromImage(m_picture));
    applyScale();
    UpdateActions();
}

void TImageFieldViewForm::SetScale(int tag)
{
    // Keeps the index into applyScale's table of five sizes in range for any argument.
    m_scale = std::clamp(tag, 1, 5);
    applyScale();
    UpdateActions();
}

void TImageFieldViewForm::applyScale()
{
    const int w = m_picture.width();
    const int h = m_picture.height();
    // The reduced sizes are whole-number divisions: a picture of 101x50 is shown at 1:4 as 25x12.
    // A null picture has width and height 0, so all five sizes are then empty.
    const QSize sizes[] = {{w * 4, h * 4}, {w * 2, h * 2}, {w, h}, {w / 2, h / 2}, {w / 4, h / 4}};
    m_image->setFixedSize(sizes[m_scale - 1]);
}

QString TImageFieldViewForm::StatusText() const
{
    QString text = !m_picture.isNull() && m_picture.width() > 0 && m_picture.height() > 0
        ? QStringLiteral("Изображение %1x%2").arg(m_picture.width()).arg(m_picture.height())
        : QStringLiteral("Изображения нет");
    // The suffix needs a field here; the test keeps an unbound form, which FieldReadOnly counts as
    // read-only, from being labelled so.
    if (m_field && FieldReadOnly()) {
        text += ReadOnlySuffix;
    }
    return text;
}

// Three conditions drive the actions: p, a picture field in an open data set; h, one that is also
// not null; and writable, one that may be changed. Loading and pasting need no existing content,
// so they look at writable only, while deleting and cutting need both.
void TImageFieldViewForm::UpdateActions()
{
    const bool p = activeField() && IsPictureField(m_field);
    const bool h = p && !m_field->IsNull();
    const bool writable = p && !FieldReadOnly();
    for (QAction* action : {EditSave, EditPrint, ViewAdjustWindow}) {
        action->setEnabled(h);
    }
    for (QAction* action : ViewScales) {
        action->setEnabled(h);
        // The check marks are set here from m_scale, so a click on the scale already in force,
        // which would uncheck its action, is put right as well.
        action->setChecked(action->data().toInt() == m_scale);
    }
    EditDelete->setEnabled(h && writable);
    EditCut->setEnabled(h && writable);
    EditCopy->setEnabled(h);
    EditPaste->setEnabled(
        writable && QApplication::clipboard()->mimeData() && QApplication::clipboard()->mimeData()->hasImage());
    EditLoad->setEnabled(writable);
    m_statusBar->showMessage(StatusText());
}

void TImageFieldViewForm::AdjustWindow()
{
    // With no picture showing, the window keeps its width and takes the height of the "empty"
    // label.
    const QSize image = m_image->isVisible() ? m_image->size() : QSize(width(), m_labelEmpty->height() + 2);
    // The tool bar height counts twice, for the shared bar and the second one below it.
    int height = image.height() + 4 + m_statusBar->sizeHint().height() + m_toolBar->sizeHint().height() * 2;
    // A picture 100 wide asks for 104, below the minimum of 248 set in the constructor, so the
    // window becomes 248 wide; one of 640 gives 644.
    resize(std::max(image.width() + 4, minimumWidth()), height);
}

// Encodes the image as BMP in memory and stores the bytes without a graphic header; PictureOfBlob
// reads both forms.
void TImageFieldViewForm::storePicture(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    editDataSet();
    m_field->SetValue(bytes);
}

void TImageFieldViewForm::load()
{
    const QString name
        = QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("Рисунки Windows (*.BMP)"));
    if (name.isEmpty()) {
        return;
    }
    QFile file(name);
    if (file.open(QIODevice::ReadOnly)) {
        editDataSet();
        // The file's bytes go into the field as they are, without being decoded and encoded again.
        m_field->SetValue(file.readAll());
    }
}

void TImageFieldViewForm::save()
{
    QString name = QFileDialog::getSaveFileName(this, QString(), QString(), QStringLiteral("Рисунки Windows (*.BMP)"));
    if (!name.isEmpty()) {
        // A name typed without a suffix gets one: "photo" is saved as "photo.bmp".
        if (QFileInfo(name).suffix().isEmpty()) {
            name += QStringLiteral(".bmp");
        }
        SavePictureTo(name);
    }
}

// Writes the decoded picture as a new BMP rather than the field's bytes, so a graphic header does
// not reach the file. False means that the user has already been shown the error.
bool TImageFieldViewForm::SavePictureTo(const QString& fileName)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    m_picture.save(&buffer, "BMP");
    return writeWholeFile(this, fileName, bytes);
}

void TImageFieldViewForm::print()
{
    if (!activeField() || m_field->IsNull()) {
        QMessageBox::critical(this, windowTitle(), EmptyFieldText);
        return;
    }
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted) {
        QPainter painter(&printer);
        // Drawn in its own size from the top left corner; the scale chosen on screen has no effect
        // on paper.
        painter.drawImage(QPoint(0, 0), m_picture);
    }
}

void TImageFieldViewForm::cut()
{
    // Copying has to come first, as clear empties the field.
    copy();
    clear();
}

void TImageFieldViewForm::copy()
{
    if (!m_picture.isNull()) {
        QApplication::clipboard()->setImage(m_picture);
    }
}

void TImageFieldViewForm::paste()
{
    const QImage image = QApplication::clipboard()->image();
    if (!image.isNull()) {
        storePicture(image);
    }
}

// Empties the whole field, unlike the memo form's clear, which removes the selected text.
void TImageFieldViewForm::clear()
{
    editDataSet();
    m_field->Clear();
}

// ---------------------------------------------------------------------------
// TMemoFieldViewForm

TMemoFieldViewForm::TMemoFieldViewForm(QWidget* parent)
    : TFieldViewForm(parent)
    , m_memo(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("TMemoFieldViewForm"));
    addEditActions();
    EditLoad->setToolTip(QStringLiteral("Загрузить\nтекст\nиз файла"));
    EditSave->setToolTip(QStringLiteral("Сохранить\nтекст\nв файл"));
    EditPrint->setToolTip(QStringLiteral("Распечатать\nтекст"));
    EditUndo = new QAction(QStringLiteral("Отменить"), this);
    EditUndo->setShortcut(Qt::ALT | Qt::Key_Backspace);
    // Undo and Select all go straight to the memo without the wrapper of addAction; a text change
    // they cause still reaches the field through memoChanged.
    connect(EditUndo, &QAction::triggered, m_memo, &QPlainTextEdit::undo);
    EditSelectAll = new QAction(QStringLiteral("Выделить все"), this);
    EditSelectAll->setShortcut(Qt::CTRL | Qt::Key_A);
    connect(EditSelectAll, &QAction::triggered, m_memo, &QPlainTextEdit::selectAll);
    QWidget::addAction(EditUndo);
    QWidget::addAction(EditSelectAll);
    for (QAction* action : {EditCut, EditCopy, EditPaste, EditDelete}) {
        m_toolBar->addAction(action);
    }
    // Connected before the first ShowContent, so both slots can run during loading; memoChanged
    // then returns at once because of m_loading.
    connect(m_memo, &QPlainTextEdit::textChanged, this, &TMemoFieldViewForm::memoChanged);
    connect(m_memo, &QPlainTextEdit::selectionChanged, this, &TMemoFieldViewForm::UpdateActions);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolBar);
    layout->addWidget(m_memo, 1);
    layout->addWidget(m_statusBar);
    ShowContent();
}

TMemoFieldViewForm::~TMemoFieldViewForm() = default;

// Loads the field into the memo. Two flags keep this and memoChanged from calling each other in
// circles: m_writing stops a reload caused by the user's own typing, m_loading stops a write-back
// caused by the reload.
void TMemoFieldViewForm::ShowContent()
{
    // Setting the text again would move the cursor to the start and drop the undo history at each
    // keystroke.
    if (m_writing) {
        return; // the change came from the memo itself
    }
    // Without this flag the textChanged signal of setPlainText or clear would put the data set
    // into editing just by showing a record.
    m_loading = true;
    auto done = qScopeGuard([this] { m_loading = false; });
    if (activeField() && IsTextField(m_field)) {
        m_memo->setReadOnly(FieldReadOnly());
        try {
            m_memo->setPlainText(m_field->AsString());
        } catch (const Exception&) {
            // Content that cannot be read as text shows as empty, and read-only, so that typing
            // cannot replace it.
            m_memo->clear();
            m_memo->setReadOnly(true);
        }
    } else {
        m_memo->clear();
        m_memo->setReadOnly(true);
    }
    UpdateActions();
}

QString TMemoFieldViewForm::StatusText() const
{
    // The length counts UTF-16 units, and a line break is one of them.
    QString text = QStringLiteral("В тексте %1 символов").arg(m_memo->toPlainText().size());
    if (!m_field || FieldReadOnly()) {
        text += ReadOnlySuffix;
    }
    return text;
}

// Runs at each change of the text and writes the whole of it to the field. It ignores changes made
// by ShowContent and those made while no open field is bound.
void TMemoFieldViewForm::memoChanged()
{
    if (m_loading || !activeField()) {
        return;
    }
    // Set before the data set is touched, since editDataSet can already raise notices, and a
    // reload at that point would replace the new text with the old value.
    m_writing = true;
    auto done = qScopeGuard([this] { m_writing = false; });
    try {
        editDataSet();
        const QString text = m_memo->toPlainText();
        // An emptied memo is stored as null, not as a text of length 0.
        m_field->SetValue(text.isEmpty() ? QVariant() : QVariant(text));
    } catch (const Exception& e) {
        // This can happen at each keystroke, so the error goes to the status line instead of a
        // box. The return skips UpdateActions, which would overwrite the message with the
        // character count.
        m_statusBar->showMessage(e.message());
        return;
    }
    UpdateActions();
}

void TMemoFieldViewForm::UpdateActions()
{
    const bool t = activeField() && IsTextField(m_field) && !m_field->IsNull();
    const bool v = t && !m_memo->toPlainText().isEmpty();
    const bool selection = m_memo->textCursor().hasSelection();
    // Takes the read-only state that ShowContent gave the memo, so it also covers content that
    // could not be read.
    const bool writable = !m_memo->isReadOnly();
    EditSave->setEnabled(v);
    EditPrint->setEnabled(v);
    EditSelectAll->setEnabled(v);
    // Deleting and cutting work on the selection, so they need one, besides text in a memo that
    // may be changed.
    EditDelete->setEnabled(v && selection && writable);
    EditCut->setEnabled(v && selection && writable);
    EditCopy->setEnabled(v && selection);
    EditPaste->setEnabled(
        t && writable && QApplication::clipboard()->mimeData() && QApplication::clipboard()->mimeData()->hasText());
    // A null field cannot be typed into.
    m_memo->setEnabled(t);
    EditLoad->setEnabled(t && writable);
    EditUndo->setEnabled(t && writable && m_memo->document()->isUndoAvailable());
    m_statusBar->showMessage(StatusText());
}

void TMemoFieldViewForm::load()
{
    const QString name = QFileDialog::getOpenFileName(
        this, QString(), QString(), QStringLiteral("Текстовые файлы (*.txt);;Все файлы (*.*)"));
    QFile file(name);
    if (!name.isEmpty() && file.open(QIODevice::ReadOnly)) {
        // The field is not set here: m_loading is off, so the change of text runs memoChanged,
        // which stores it. The bytes are read in the system's local encoding, the one SaveTextTo
        // writes.
        m_memo->setPlainText(QString::fromLocal8Bit(file.readAll()));
    }
}

void TMemoFieldViewForm::save()
{
    const QString name = QFileDialog::getSaveFileName(
        this, QString(), QString(), QStringLiteral("Текстовые файлы (*.txt);;Все файлы (*.*)"));
    if (!name.isEmpty()) {
        SaveTextTo(name);
    }
}

// Saves the text as it stands in the memo, not the field's value.
bool TMemoFieldViewForm::SaveTextTo(const QString& fileName)
{
    return writeWholeFile(this, fileName, m_memo->toPlainText().toLocal8Bit());
}

void TMemoFieldViewForm::print()
{
    // The test order protects the IsNull call, which needs a field.
    if (!activeField() || m_field->IsNull() || m_memo->toPlainText().isEmpty()) {
        QMessageBox::warning(this, windowTitle(), EmptyFieldText);
        return;
    }
    QPrinter printer;
    printer.setDocName(windowTitle());
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted) {
        m_memo->document()->print(&printer);
    }
}

void TMemoFieldViewForm::cut()
{
    m_memo->cut();
}

void TMemoFieldViewForm::copy()
{
    m_memo->copy();
}

void TMemoFieldViewForm::paste()
{
    m_memo->paste();
}

void TMemoFieldViewForm::clear()
{
    // Removing through the cursor keeps the change in the undo history and raises textChanged, so
    // the field follows.
    m_memo->textCursor().removeSelectedText();
}

// ---------------------------------------------------------------------------
// Showing

TImageFieldViewForm* ImageFieldView()
{
    return s_imageView;
}

TMemoFieldViewForm* MemoFieldView()
{
    return s_memoView;
}

// Shows the field in the one picture window, making it when needed. For a field that holds no
// picture, or none at all, an open window is unbound and left standing empty, and the result is
// null.
TImageFieldViewForm* ShowImageFieldView(TDataSet* dataSet, TField* field, bool withNavigation)
{
    if (!IsPictureField(field)) {
        if (s_imageView) {
            s_imageView->SetField(nullptr, nullptr, withNavigation);
        }
        return nullptr;
    }
    if (!s_imageView) {
        s_imageView = new TImageFieldViewForm;
    }
    // Bound before it is shown, so a new window appears with its content and title already in
    // place.
    s_imageView->SetField(dataSet, field, withNavigation);
    s_imageView->show();
    return s_imageView;
}

// Works as ShowImageFieldView does, except for where the data set comes from. IsTextField refuses
// a null field, so the field can be asked for its data set further down.
TMemoFieldViewForm* ShowMemoFieldView(TDataSet* dataSet, TField* field, bool withNavigation)
{
    Q_UNUSED(dataSet)
    if (!IsTextField(field)) {
        if (s_memoView) {
            s_memoView->SetField(nullptr, nullptr, withNavigation);
        }
        return nullptr;
    }
    if (!s_memoView) {
        s_memoView = new TMemoFieldViewForm;
    }
    // The memo follows the field's own data set.
    s_memoView->SetField(field->DataSet(), field, withNavigation);
    s_memoView->show();
    return s_memoView;
}
