/*
 * Puts a file chooser and a preview pane side by side in one dialog, with a raster version of it
 * and the registration that makes the file manager use that version for saving. A selection in the
 * embedded QFileDialog reaches SelectionChanged, which starts a short timer; CheckSelection then
 * loads the file through the virtual LoadPreview, and updateDisplay shows the outcome. The views
 * hold no picture: they ask for its extent and its painting through the callbacks set by bindView,
 * so the pane and the separate window draw the same loaded data. FileName, m_lastPreviewed,
 * m_handled and m_loaded tie these steps together and must change in the order CheckSelection
 * uses.
 */
#include "sx/compositions/PreviewDialogs.h"

#include "sx/base/FileManager.h"
#include "sx/base/FileUtils.h"
#include "sx/compositions/Contains.h"
#include "sx/compositions/RasterDraw.h"
#include "sx/compositions/RasterInfo.h"
#include "sx/controls/FrmtText.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace {

// Shared by the dialogs of the whole process: read when a dialog is built and when Execute starts,
// written back when Execute ends, so the next dialog opens with the last choice.
bool s_autoPreview = true;

QColor paneColour(TColor colour)
{
    // Red is the lowest byte of a TColor. 0xB99D7F gives red 0x7F (127), green 0x9D (157) and blue
    // 0xB9 (185); passing the number straight to QColor would swap red and blue.
    return QColor(colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF);
}

// The view's background while no file is loaded. Its three bytes are equal, so the byte order does
// not matter.
constexpr TColor paneFace = 0xF0F0F0;

// The parent owns the button. The name is set as the object name, by which it can be found or
// styled.
QToolButton* toolButton(QWidget* parent, const char* name, const QString& text, const QString& hint, bool checkable)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    button->setToolTip(hint);
    button->setCheckable(checkable);
    button->setAutoRaise(true);
    return button;
}

QFrame* separator(QWidget* parent, const char* name)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Set up so that the picture fills the pane: no scroll bars, no border, and one scale for both
// axes, which keeps the picture's proportions. The maximum scale of 1e33 is in practice no limit.
TContainer* previewView(QWidget* parent)
{
    auto* view = new TContainer(parent);
    view->setObjectName(QStringLiteral("Container"));
    view->SetScrollBars(CmplxEdt::ssNone);
    view->SetBorderStyle(CmplxEdt::bsNone);
    view->SetAllowScaleXY(false);
    view->SetMaxScale(1e33);
    view->SetColor(paneFace);
    return view;
}

// The view's modes until the mode handlers live beside it: a press zooms in,
// zooms out or drags by the checked tool.
bool handleToolPress(TCustomContainer* view, QToolButton* zoomIn, QToolButton* zoomOut, QToolButton* pan, QEvent* event)
{
    // Only presses are taken over. Moves and releases go on to the view, which needs them to carry
    // on a drag begun below.
    if (event->type() != QEvent::MouseButtonPress) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const TPoint at {mouse->position().toPoint().x(), mouse->position().toPoint().y()};
    // The three tools exclude each other, so at most one branch applies and their order is of no
    // weight.
    if (zoomIn->isChecked()) {
        view->ZoomInAt(&at, vaNormal, false);
    } else if (zoomOut->isChecked()) {
        view->ZoomOutAt(&at, vaNormal, false);
    } else if (pan->isChecked()) {
        view->PanDrag(true, mouse->button(), mouse->position().toPoint());
    } else {
        // No tool is checked, as in a fresh dialog: the press stays with the view.
        return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------

TPreviewDialogExtension::TPreviewDialogExtension(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PreviewDialogExtension"));
    resize(193, 226);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tools = new QHBoxLayout;
    ToolButtonInfo = toolButton(
        this, "ToolButtonInfo", QStringLiteral("i"), QStringLiteral("Получение краткой\r\nинформации о файле"), false);
    ToolButtonSeparator1 = separator(this, "ToolButtonSeparator1");
    ToolButtonZoomIn
        = toolButton(this, "ToolButtonZoomIn", QStringLiteral("+"), QStringLiteral("Увеличение\r\nизображения"), true);
    ToolButtonZoomOut
        = toolButton(this, "ToolButtonZoomOut", QStringLiteral("−"), QStringLiteral("Уменьшение\r\nизображения"), true);
    ToolButtonPan = toolButton(
        this, "ToolButtonPan", QStringLiteral("⇄"), QStringLiteral("Панорамирование\r\nизображения"), true);
    // Qt groups auto-exclusive buttons that share a parent. None is checked at first; once one is,
    // clicking it again does not release it, so the user can change tools but not go back to none.
    for (QToolButton* button : {ToolButtonZoomIn, ToolButtonZoomOut, ToolButtonPan}) {
        button->setAutoExclusive(true);
    }
    ToolButtonSeparator2 = separator(this, "ToolButtonSeparator2");
    ToolButtonZoomToAll = toolButton(
        this, "ToolButtonZoomToAll", QStringLiteral("▣"), QStringLiteral("Увидеть всё\r\nизображение"), false);
    ToolButtonFullWindow = toolButton(this, "ToolButtonFullWindow", QStringLiteral("▢"),
        QStringLiteral("Просмотр изображения\r\nв отдельном окне"), false);
    for (QWidget* widget : std::initializer_list<QWidget*> {ToolButtonInfo, ToolButtonSeparator1, ToolButtonZoomIn,
             ToolButtonZoomOut, ToolButtonPan, ToolButtonSeparator2, ToolButtonZoomToAll, ToolButtonFullWindow}) {
        tools->addWidget(widget);
    }
    tools->addStretch();
    layout->addLayout(tools);

    PanelContour = new QFrame(this);
    PanelContour->setObjectName(QStringLiteral("PanelContour"));
    // Without this the frame would not paint its palette's window colour, and the contour would
    // stay invisible.
    PanelContour->setAutoFillBackground(true);
    QPalette contour = PanelContour->palette();
    contour.setColor(QPalette::Window, paneColour(0xB99D7F));
    PanelContour->setPalette(contour);
    auto* contourLayout = new QVBoxLayout(PanelContour);
    // The view covers the frame except for this one pixel on each side, which shows as the
    // coloured outline.
    contourLayout->setContentsMargins(1, 1, 1, 1);
    Container = previewView(PanelContour);
    // Stays disabled until updateDisplay finds a loaded file.
    Container->setEnabled(false);
    // Mouse presses arrive at the viewport rather than at the container, so the filter goes there.
    // The tool buttons the filter reads already exist at this point.
    Container->viewport()->installEventFilter(this);
    contourLayout->addWidget(Container);
    layout->addWidget(PanelContour, 1);

    TextLabel = new TTextLabel(QString(), this);
    TextLabel->setObjectName(QStringLiteral("TextLabel"));
    // A line kept from the start: the label sizes itself to a caption set
    // later at once, before the layout moves the row below out of its way.
    TextLabel->setMinimumHeight(TextLabel->fontMetrics().height());
    layout->addWidget(TextLabel);
    auto* bottom = new QHBoxLayout;
    TextLabel1 = new TTextLabel(QString(), this);
    TextLabel1->setObjectName(QStringLiteral("TextLabel1"));
    CheckBoxPreview = new QCheckBox(QStringLiteral("Авто"), this);
    CheckBoxPreview->setObjectName(QStringLiteral("CheckBoxPreview"));
    ButtonView = new QPushButton(QStringLiteral("Просмотр"), this);
    ButtonView->setObjectName(QStringLiteral("ButtonView"));
    bottom->addWidget(TextLabel1);
    bottom->addWidget(CheckBoxPreview);
    bottom->addStretch();
    bottom->addWidget(ButtonView);
    layout->addLayout(bottom);

    // The owner assigns the handlers after construction, so each is tested at the click; calling
    // an empty std::function would throw.
    connect(ToolButtonInfo, &QToolButton::clicked, this, [this] {
        if (OnInfo) {
            OnInfo();
        }
    });
    connect(ToolButtonFullWindow, &QToolButton::clicked, this, [this] {
        if (OnFullWindow) {
            OnFullWindow();
        }
    });
    connect(ButtonView, &QPushButton::clicked, this, [this] {
        if (OnView) {
            OnView();
        }
    });
    connect(ToolButtonZoomToAll, &QToolButton::clicked, this, [this] { Container->ZoomToFullExtent(2); });
    // Automatic mode makes the button needless and shows the current file at once. The signal also
    // comes from setChecked in code, but only when the state really changes.
    connect(CheckBoxPreview, &QCheckBox::toggled, this, [this](bool automatic) {
        ButtonView->setEnabled(!automatic);
        if (automatic && OnView) {
            OnView();
        }
    });
    // As for nothing loaded, the zoom tools hidden.
    UpdateControls(false, false, false);
}

TPreviewDialogExtension::~TPreviewDialogExtension() = default;

// Sets the tools for one state of the pane: enabled says that a file is loaded, zoomTools shows or
// hides the zoom group, and fullWindow counts only together with zoomTools. It runs again after
// each load because enabling and showing are both decided here.
void TPreviewDialogExtension::UpdateControls(bool enabled, bool zoomTools, bool fullWindow)
{
    TextLabel->setEnabled(enabled);
    // Marks the drawn content as out of date, so the next drawing builds it anew.
    Container->InvalidateContent();
    ToolButtonInfo->setEnabled(enabled);
    // The list names its element type because buttons and a separator, of different classes, are
    // mixed in it.
    for (QWidget* widget : std::initializer_list<QWidget*> {
             ToolButtonZoomIn, ToolButtonZoomOut, ToolButtonPan, ToolButtonZoomToAll, ToolButtonSeparator2}) {
        widget->setVisible(zoomTools);
        widget->setEnabled(enabled);
    }
    ToolButtonFullWindow->setVisible(zoomTools && fullWindow);
    // Stays off without a handler. The handler is assigned after the constructor's own call, so a
    // later call is needed before the button can come alive.
    ToolButtonFullWindow->setEnabled(enabled && bool(OnFullWindow));
    // isVisibleTo asks whether the button would show if this widget did. isVisible would answer
    // false before the dialog is on screen, and the separator would be hidden along with it.
    ToolButtonSeparator1->setVisible(ToolButtonFullWindow->isVisibleTo(this));
}

bool TPreviewDialogExtension::eventFilter(QObject* watched, QEvent* event)
{
    // A press used by a tool ends here and does not reach the view as well; other events take the
    // normal way.
    if (watched == Container->viewport()
        && handleToolPress(Container, ToolButtonZoomIn, ToolButtonZoomOut, ToolButtonPan, event)) {
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------

TPreviewDialogFull::TPreviewDialogFull(const QString& fileName, QWidget* parent)
    : QDialog(parent, Qt::Tool)
{
    // The title shows the name without its folder.
    setWindowTitle(QStringLiteral("Окно просмотра \"%1\"").arg(QFileInfo(fileName).fileName()));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    auto* tools = new QHBoxLayout;
    m_zoomIn
        = toolButton(this, "ToolButtonZoomIn", QStringLiteral("+"), QStringLiteral("Увеличение\r\nизображения"), true);
    m_zoomOut
        = toolButton(this, "ToolButtonZoomOut", QStringLiteral("−"), QStringLiteral("Уменьшение\r\nизображения"), true);
    m_pan = toolButton(
        this, "ToolButtonPan", QStringLiteral("⇄"), QStringLiteral("Панорамирование\r\nизображения"), true);
    auto* zoomAll = toolButton(
        this, "ToolButtonZoomToAll", QStringLiteral("▣"), QStringLiteral("Увидеть всё\r\nизображение"), false);
    // A separate parent gives this window its own exclusive group, so its tool does not change the
    // one checked in the pane.
    for (QToolButton* button : {m_zoomIn, m_zoomOut, m_pan}) {
        button->setAutoExclusive(true);
        tools->addWidget(button);
    }
    tools->addWidget(separator(this, "ToolButtonSeparator"));
    tools->addWidget(zoomAll);
    tools->addStretch();
    layout->addLayout(tools);
    Container = previewView(this);
    Container->viewport()->installEventFilter(this);
    layout->addWidget(Container, 1);
    connect(zoomAll, &QToolButton::clicked, this, [this] { Container->ZoomToFullExtent(2); });
    resize(640, 480);
}

TPreviewDialogFull::~TPreviewDialogFull() = default;

bool TPreviewDialogFull::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Container->viewport() && handleToolPress(Container, m_zoomIn, m_zoomOut, m_pan, event)) {
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------

QString FilterDefaultExt(const QString& filter, int filterIndex)
{
    // The masks of entry k follow the (2k - 1)-th bar.
    int position = -1;
    // For "A|*.a|B|*.b;*.c" and index 2 the loop runs three times and stops at the bar after B.
    // The text from there is "*.b;*.c", cut to "*.b", and the result is "b". Too few bars for the
    // index give an empty text.
    for (int bars = 0; bars < 2 * filterIndex - 1; ++bars) {
        position = filter.indexOf(QLatin1Char('|'), position + 1);
        if (position < 0) {
            return QString();
        }
    }
    QString masks = filter.mid(position + 1).trimmed();
    // Cuts at the next bar, where the following entry starts; the last entry has none and is kept
    // whole. The next line does the same with the first semicolon, so the first mask decides.
    masks = masks.left(masks.indexOf(QLatin1Char('|')) < 0 ? masks.size() : masks.indexOf(QLatin1Char('|')));
    masks = masks.left(masks.indexOf(QLatin1Char(';')) < 0 ? masks.size() : masks.indexOf(QLatin1Char(';')));
    // Counted from the first dot, so "*.tar.gz" gives "tar.gz".
    const int dot = masks.indexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : masks.mid(dot + 1);
    // A mask such as "*.*" names no real extension and gives an empty text, which UpdateDefaultExt
    // takes as no extension to add.
    return ext.contains(QLatin1Char('*')) || ext.contains(QLatin1Char('?')) ? QString() : ext;
}

QStringList QtNameFilters(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList result;
    // Takes description and masks in pairs; a last part without a partner is left out. "Images
    // (*.bmp;*.rst)|*.bmp;*.rst" becomes "Images (*.bmp *.rst)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        // Qt reads the masks from the last parentheses: the description's own go.
        if (description.endsWith(QLatin1Char(')')) && description.contains(QLatin1String(" ("))) {
            description.truncate(description.lastIndexOf(QLatin1String(" (")));
        }
        // A copy, since replace below changes the text in place and the parts are const.
        QString masks = parts[i + 1];
        result << description + QStringLiteral(" (") + masks.replace(QLatin1Char(';'), QLatin1Char(' '))
                + QLatin1Char(')');
    }
    return result;
}

TCustomPreviewDialog::TCustomPreviewDialog(QWidget* parent, bool saveMode)
    : QDialog(parent)
    , m_saveMode(saveMode)
{
    auto* layout = new QHBoxLayout(this);
    m_files = new QFileDialog(this);
    // Turns the file dialog from a window of its own into an ordinary child that can sit in the
    // layout.
    m_files->setWindowFlags(Qt::Widget);
    // A native dialog belongs to the system and cannot be placed inside this one.
    m_files->setOption(QFileDialog::DontUseNativeDialog, true);
    m_files->setAcceptMode(saveMode ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    m_files->setFileMode(saveMode ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    layout->addWidget(m_files, 1);
    m_extension = new TPreviewDialogExtension(this);
    m_extension->setMinimumWidth(200);
    layout->addWidget(m_extension);
    // The wait is restarted by each new selection, so running through a list with the arrow keys
    // loads a file only after a rest of 300 ms.
    m_timer.setInterval(300);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TCustomPreviewDialog::CheckSelection);
    connect(m_files, &QFileDialog::currentChanged, this, &TCustomPreviewDialog::SelectionChanged);
    // Qt reports the filter by its text. Its position in the list plus one is the FilterIndex,
    // which counts from 1.
    connect(m_files, &QFileDialog::filterSelected, this,
        [this](const QString& name) { TypeChanged(int(m_files->nameFilters().indexOf(name)) + 1); });
    // The buttons belong to the inner dialog; passing their result on is what ends exec in
    // Execute.
    connect(m_files, &QFileDialog::accepted, this, &QDialog::accept);
    connect(m_files, &QFileDialog::rejected, this, &QDialog::reject);
    bindView(*m_extension->Container);
    m_extension->OnView = [this] { CheckSelection(); };
    m_extension->OnFullWindow = [this] { ShowFullWindow(); };
    // The timer may still be running when the button is pressed, so the current selection is
    // loaded first and the information belongs to it, not to the file before.
    m_extension->OnInfo = [this] {
        CheckSelection();
        ShowInformation();
    };
    // If this changes the box to checked, OnView runs CheckSelection inside the constructor.
    // FileName and m_lastPreviewed are both still empty then, so it returns before reaching the
    // virtual methods a derived class has yet to provide.
    m_extension->CheckBoxPreview->setChecked(s_autoPreview);
    resize(820, 440);
}

TCustomPreviewDialog::~TCustomPreviewDialog() = default;

bool TCustomPreviewDialog::AutoPreview()
{
    return s_autoPreview;
}
void TCustomPreviewDialog::SetAutoPreview(bool value)
{
    s_autoPreview = value;
}

// Used for the pane and for the separate window. The callbacks keep this dialog's pointer, so a
// bound view must not outlive it: the pane is its child, and the other window ends within
// ShowFullWindow.
void TCustomPreviewDialog::bindView(TCustomContainer& view)
{
    view.OnAfterContentDraw = [this](TCustomContainer* sender) { PaintPreview(*sender); };
    view.OnGetFullExtent = [this](TCustomContainer*, TFlatRect& extent) { GetPreviewExtent(extent); };
}

void TCustomPreviewDialog::SetFilter(const QString& filter)
{
    // Kept in its original form because FilterDefaultExt counts the bars, which Qt's list no
    // longer has. Both forms must keep the same order of entries, since FilterIndex is used on
    // each.
    m_filter = filter;
    m_files->setNameFilters(QtNameFilters(filter));
}

void TCustomPreviewDialog::SetAutoDefaultExt(bool value)
{
    if (value != m_autoDefaultExt) {
        m_autoDefaultExt = value;
        UpdateDefaultExt();
    }
}

bool TCustomPreviewDialog::Execute()
{
    // Browsing overwrites FileName, so the caller's name is kept to be given back when the dialog
    // is cancelled.
    const QString before = FileName;
    // Takes off the last extension, as the selected type will supply it: "/a/b.c.rst" becomes
    // "/a/b.c".
    if (m_autoDefaultExt && !FileName.isEmpty()) {
        const QFileInfo info(FileName);
        FileName = info.path() + QLatin1Char('/') + info.completeBaseName();
    }
    if (!Title.isEmpty()) {
        setWindowTitle(Title);
    }
    const QStringList filters = m_files->nameFilters();
    // An index outside the list leaves the file dialog's own choice of filter.
    if (FilterIndex >= 1 && FilterIndex <= filters.size()) {
        m_files->selectNameFilter(filters[FilterIndex - 1]);
    }
    if (!FileName.isEmpty()) {
        m_files->selectFile(FileName);
    }
    // Lets the file shown in an earlier run be loaded again, as resetPreview has dropped its
    // picture since.
    m_lastPreviewed.clear();
    m_extension->CheckBoxPreview->setChecked(s_autoPreview);
    // The extension's constructor hid the zoom tools; this applies the dialog's own settings, now
    // that OnFullWindow is set.
    m_extension->UpdateControls(false, ShowZoomTools, ShowFullWindowButton);
    UpdateDefaultExt();
    // Accepting without a selected file counts as cancelling.
    const bool chosen = exec() == QDialog::Accepted && !m_files->selectedFiles().isEmpty();
    UpdateDefaultExt();
    // A selection made just before closing may have left the timer running; stopping it keeps a
    // file from being loaded for a closed dialog.
    m_timer.stop();
    s_autoPreview = m_extension->CheckBoxPreview->isChecked();
    resetPreview();
    FileName = chosen ? m_files->selectedFiles().constFirst() : before;
    return chosen;
}

void TCustomPreviewDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The pane's view is laid out only now: its picture takes the whole pane at once.
    TCustomContainer* view = m_extension->Container;
    view->ResizeContent();
    view->InvalidateContent();
    view->DrawContentNow();
}

void TCustomPreviewDialog::SelectionChanged(const QString& fileName)
{
    // A signal for the file already shown changes nothing. For another one the name is stored at
    // once, while loading waits for the timer or the button.
    if (fileName != m_lastPreviewed) {
        FileName = fileName;
        // Opens the way for one more run of CheckSelection, which otherwise returns at its first
        // test.
        m_handled = false;
        m_timer.stop();
        if (m_extension->CheckBoxPreview->isChecked()) {
            m_timer.start();
        } else {
            // Without automatic preview the old picture must not stand beside a new name, so the
            // pane is emptied until ButtonView asks for the file.
            resetPreview();
            updateDisplay();
        }
    }
}

void TCustomPreviewDialog::TypeChanged(int filterIndex)
{
    // A filter text that is not in the list arrives as 0, from -1 plus one, and is raised to the
    // first entry.
    FilterIndex = std::max(1, filterIndex);
    UpdateDefaultExt();
}

void TCustomPreviewDialog::resetPreview()
{
    // The flag falls before the picture is dropped, so the state never claims a picture that
    // ClearPreview is taking away.
    m_loaded = false;
    auto* view = m_extension->Container;
    view->SetColor(paneFace);
    view->setEnabled(false);
    view->InvalidateContent();
    ClearPreview();
}

void TCustomPreviewDialog::CheckSelection()
{
    // The timer, the view button, the check box and the information button all come here; the flag
    // allows one attempt for each selection, whichever comes first.
    if (m_handled) {
        return;
    }
    m_handled = true;
    if (FileName == m_lastPreviewed) {
        return;
    }
    resetPreview();
    // Noted before loading, so a file that fails is also taken as done and is not tried again
    // while it stays selected.
    m_lastPreviewed = FileName;
    const QFileInfo info(FileName);
    // The file dialog also reports folders and, when saving, names that do not exist yet; neither
    // is handed to LoadPreview.
    m_loaded = info.exists() && info.isFile() && info.isReadable();
    if (m_loaded) {
        try {
            LoadPreview();
        } catch (...) {
            // A file that does not load shows as unavailable; nothing is raised.
            m_loaded = false;
        }
    }
    updateDisplay();
}

void TCustomPreviewDialog::updateDisplay()
{
    auto* view = m_extension->Container;
    view->setEnabled(m_loaded);
    if (m_loaded) {
        // Text and colour are asked for only with a loaded file, because they describe its
        // picture.
        m_extension->TextLabel->setCaption(GetPreviewText());
        view->SetColor(GetPreviewColor());
        view->ZoomToFullExtent(vaNone);
    } else {
        m_extension->TextLabel->setCaption(QStringLiteral("(файл недоступен)"));
        view->SetColor(paneFace);
    }
    m_extension->UpdateControls(m_loaded, ShowZoomTools, ShowFullWindowButton);
    // Must follow UpdateControls, which enables this button for any loaded file; here it is
    // narrowed to files that have information to show.
    m_extension->ToolButtonInfo->setEnabled(m_loaded && HasInformation());
    // Draws the content now, then asks Qt to bring it to the screen.
    view->DrawContentNow();
    view->viewport()->update();
}

void TCustomPreviewDialog::UpdateDefaultExt()
{
    if (!m_autoDefaultExt) {
        return;
    }
    // With the extension "rst", "/a/b.png" becomes "/a/b.rst"; with none it becomes "/a/b". Just
    // the last suffix is replaced, so "b.tar.gz" turns into "b.tar.rst". A name without a folder
    // gets "./" in front, the path QFileInfo gives for it.
    const QString ext = FilterDefaultExt(m_filter, FilterIndex);
    DefaultExt = ext;
    // Qt adds this suffix to a typed name that has none.
    m_files->setDefaultSuffix(ext);
    if (!FileName.isEmpty()) {
        const QFileInfo info(FileName);
        const QString stem = info.path() + QLatin1Char('/') + info.completeBaseName();
        FileName = ext.isEmpty() ? stem : stem + QLatin1Char('.') + ext;
    }
}

void TCustomPreviewDialog::ShowFullWindow()
{
    // Lives on the stack until exec returns, so the view's callbacks into this dialog end with it.
    TPreviewDialogFull full(FileName, this);
    full.Container->SetColor(GetPreviewColor());
    bindView(*full.Container);
    // Shown before the zoom because the view gets its real size only from the layout; a fit
    // calculated earlier would be for the wrong size. The later exec then runs the window modally.
    full.show();
    full.Container->ResizeContent();
    full.Container->ZoomToFullExtent(vaNone);
    full.exec();
}

// ---------------------------------------------------------------------------

TOpenRasterDialog::TOpenRasterDialog(QWidget* parent, bool saveMode)
    : TCustomPreviewDialog(parent, saveMode)
{
    m_raster.Smoothing = true;
    // Sets the file dialog's list and the text for FilterDefaultExt together.
    SetFilter(saveMode ? RasterSaveFilter() : RasterOpenFilter());
}

void TOpenRasterDialog::LoadPreview()
{
    // An exception from here is caught in CheckSelection, which then shows the file as
    // unavailable.
    m_raster.LoadFromFile(FileName);
}

QString TOpenRasterDialog::GetPreviewText() const
{
    return QStringLiteral("Изображение %1 x %2").arg(m_raster.Width()).arg(m_raster.Height());
}

void TOpenRasterDialog::ShowInformation()
{
    if (!m_raster.Empty()) {
        ShowRasterInformation(m_raster, this);
    }
}

void TOpenRasterDialog::GetPreviewExtent(TFlatRect& extent) const
{
    // One unit for each pixel, with the vertical axis pointing up: a raster of 640 by 480 gives 0,
    // 480, 640, 0. PaintPreview maps the same rectangle, so zooming to the full extent fits the
    // picture exactly.
    extent = m_raster.Empty() ? EmptyFlatRect : TFlatRect {0, double(m_raster.Height()), double(m_raster.Width()), 0};
}

void TOpenRasterDialog::PaintPreview(TCustomContainer& view)
{
    TFlatRect extent;
    GetPreviewExtent(extent);
    if (m_raster.Empty() || IsDoubleRectEmpty(extent)) {
        return;
    }
    TRect device {};
    view.GetLayerTransformator(nullptr)->FlatRectToDevice(extent, device);
    QImage& bitmap = view.GetContentBitmap();
    // Called at the end of the view's drawing, whose painter still holds the bitmap.
    QPainter own;
    // Qt allows one active painter on an image. When the view is still drawing, its painter is
    // borrowed; beginning a second would fail and nothing would be painted.
    QPainter* canvas = bitmap.paintingActive() ? bitmap.paintEngine()->painter() : &own;
    if (canvas == &own && !own.begin(&bitmap)) {
        return;
    }
    // A borrowed painter must go back unchanged, so its state is saved before clipping is switched
    // off. The guard restores it on leaving, and as it is declared after own, it runs before that
    // painter ends.
    canvas->save();
    canvas->setClipping(false);
    // At a high zoom the target rectangle is far larger than the bitmap; the clip tells the
    // drawing which part can be seen.
    const QRectF clip(0, 0, bitmap.width(), bitmap.height());
    const auto restore = qScopeGuard([canvas] { canvas->restore(); });
    // Right and Bottom lie just outside the device rectangle, while a QRect made from two points
    // includes both. Left 10 and Right 110 must give columns 10 to 109, 100 wide, hence the
    // subtraction of 1.
    StretchDrawTo(m_raster, *canvas,
        QRect(QPoint(device.Left, device.Top), QPoint(device.Right - 1, device.Bottom - 1)), &clip,
        QRect(0, 0, m_raster.Width(), m_raster.Height()));
}

TSaveRasterDialog::TSaveRasterDialog(QWidget* parent)
    : TOpenRasterDialog(parent, true)
{
}

QString GraphicFileFilter()
{
    // Every picture the library reads is one of the raster formats; the file
    // dialogs list them grouped and sorted by description.
    QString grouped;
    QString allMasks;
    // Fills both texts; the joined masks are required by the call but not used here.
    GroupFileFilter(RasterSaveFilter(), grouped, allMasks);
    return grouped;
}

namespace {

// The file manager's save dialog once rasters are registered: the raster
// save dialog for the raster type, the handler it replaced for the others.
struct RasterSaveDialogHook
{
    // The handler found at registration; it may be empty.
    std::function<bool(const TSaveDialogSettings& settings, QString& chosen)> other;

    bool operator()(const TSaveDialogSettings& settings, QString& chosen) const
    {
        // Widgets need a QApplication, so a program without one goes to the earlier handler even
        // for rasters. With no such handler the answer is false, as for a cancelled dialog.
        if (!settings.Raster || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
            return other ? other(settings, chosen) : false;
        }
        TSaveRasterDialog dialog;
        dialog.Title = settings.Title;
        dialog.FileName = settings.FileName;
        // On cancel, chosen keeps the value the caller gave it.
        if (!dialog.Execute()) {
            return false;
        }
        chosen = dialog.FileName;
        return true;
    }
};

} // namespace

int RegisterRasterFileType()
{
    TFileManager& manager = FileManager();
    // Registered once: a second call finds the type the first one made.
    int id = manager.FindTypeKey(QStringLiteral("Image"));
    // A type found under the same key but with another extension is not accepted as the raster
    // type, and a new one is registered.
    if (id < 0 || manager.FileType(id)->Ext != QStringLiteral(".rst")) {
        id = manager.RegisterFileType(QStringLiteral("Файл растрового изображения"),
            QStringLiteral("Растровые изображения"), QStringLiteral(".rst"), QStringLiteral("Image"),
            QStringLiteral("Выбор файла растрового изображения"));
    }
    // The type the file manager treats as pictures, whose filters list the pictures the rasters read.
    manager.ImageTypeId = id;
    // Set on each call, so the filter follows the raster formats known at that moment.
    manager.GraphicFilter = GraphicFileFilter();
    // Looks inside the stored function for the hook itself. Without this test a second call would
    // wrap the hook in another hook, and the chain would grow with each call. The current handler
    // is copied into the hook before the assignment replaces it.
    if (!manager.OnSaveDialog.target<RasterSaveDialogHook>()) {
        manager.OnSaveDialog = RasterSaveDialogHook {manager.OnSaveDialog};
    }
    return id;
}
