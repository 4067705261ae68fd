#include "host/app/MapMainWindow.h"

#include "host/app/DataBrowserWindow.h"
#include "host/app/LayerPanel.h"
#include "host/app/MapChangeJournal.h"
#include "host/app/MapRevision.h"
#include "host/app/RecentMaps.h"
#include "host/app/ToolbarDock.h"
#include "host/app/WindowPlacement.h"

#include "host/api/HostDialogs.h"
#include "host/app/MapView.h"
#include "host/app/RasterUnderlays.h"
#include "host/core/PluginHost.h"
#include "platform/com/ErrorInfo.h"
#include "platform/core/OpenedPath.h"
#include "platform/core/WholeFile.h"
#include "platform/velkaimages/VelkaImages.h"
#include "sx/base/PrgrAbrt.h"
#include "sx/base/Undos.h"
#include "sx/compositions/Bookmarks.h"
#include "sx/compositions/CompositionDocs.h"
#include "sx/compositions/Compositions.h"
#include "sx/compositions/ContainerModesAuto.h"
#include "sx/controls/FindFile.h"
#include "sx/controls/PluginManagerForm.h"
#include "sx/controls/Plugins.h"
#include "sx/controls/PrgrDlg.h"
#include "sx/controls/PrgrWnd.h"
#include "sx/controls/TbarOpts.h"
#include "sx/controls/VelkaResRegs.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <tuple>

namespace {

// The size the window opens with; the view takes most of it.
const QSize initialSize(1100, 760);

QString descriptionOf(HRESULT status)
{
    QString description;
    if (const ComPtr<IErrorInfo> info = takeErrorInfo()) {
        info->GetDescription(&description);
    }
    return description.isEmpty() ? hresultMessage(status) : description;
}

// The pace of the progress service's display ticks, in milliseconds.
constexpr int ProgressClockInterval = 100;

// Runs work on a worker thread under an operation of the progress service,
// the windows painting meanwhile but taking no user input, and raises what
// work raised. The wait ends on the worker's finished signal; a timer only
// moves the progress window's clock at the service's pace.
void runWithProgress(const QString& text, const std::function<void()>& work)
{
    const TProgressOperation progress(0, text, 0);
    std::exception_ptr failure;
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    QTimer clock;
    clock.setInterval(ProgressClockInterval);
    QObject::connect(&clock, &QTimer::timeout, [] { SetProgress(0); });
    clock.start();
    // Qt's pool hands work over and back through its own futex waits, which
    // a checker of threads does not see: the map's memory is ordered by
    // these flags as well.
    std::atomic<bool> handedOver {false};
    std::atomic<bool> handedBack {false};
    handedOver.store(true, std::memory_order_release);
    watcher.setFuture(QtConcurrent::run([&] {
        (void)handedOver.load(std::memory_order_acquire);
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        handedBack.store(true, std::memory_order_release);
    }));
    // The finished signal comes through the event queue even when the work
    // is done before the loop runs.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    watcher.waitForFinished();
    (void)handedBack.load(std::memory_order_acquire);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Whether a change of the composition with these flags changes what it draws:
// its content or properties, a layer's visibility or properties (the order
// and the set of layers among them), the active page. A new file name and
// the modified mark alone do not.
bool redrawsContent(TCompositionChanges flags)
{
    return (flags & (ccContent | ccLayerVisibility | ccActivePage | ccLayerProperties)) != 0;
}

// The modes scripts added to the view (client modes), in the view's order.
QList<TContainerModeHandler*> clientModesOf(const TContainerModeHost& view)
{
    QList<TContainerModeHandler*> modes;
    for (int i = 0; i < view.GetModeHandlerCount(); ++i) {
        if (auto* mode = qobject_cast<TContainerModeCOM*>(view.GetModeHandler(i))) {
            modes.append(mode);
        }
    }
    return modes;
}

} // namespace

MapMainWindow::MapMainWindow(const QString& moduleFileName, QWidget* parent)
    : QMainWindow(parent)
{
    m_application = makeComObject<Application>();
    m_application->setEventFailureHandler([this](const QString& event, HRESULT status) {
        report(QStringLiteral("Модуль не выполнил событие %1: %2").arg(event, descriptionOf(status)));
    });
    m_plugin = std::make_unique<PluginHost>(m_application.get(), moduleFileName);
    m_plugin->start();

    m_images = new TVelkaImageList(this);
    // Until the map is read the window is empty, but it paints.
    setCentralWidget(new QWidget(this));

    m_commands = new TActionList(this);
    m_fileMenu = menuBar()->addMenu(QStringLiteral("&Файл"));
    addCommand(m_fileMenu, QStringLiteral("FileOpen"), QStringLiteral("&Открыть..."), [this] {
        const QString name = QFileDialog::getOpenFileName(this, QStringLiteral("Открыть карту"),
            QFileInfo(m_fileName).absolutePath(), QStringLiteral("Карты GeoJSON (*.geojson *.json)"));
        if (!name.isEmpty()) {
            openElsewhere(name);
        }
    })->setShortcut(QKeySequence::Open);
    m_saveAction = addCommand(m_fileMenu, QStringLiteral("FileSave"), QStringLiteral("&Сохранить"), [this] { save(); });
    m_saveAction->setShortcut(QKeySequence::Save);
    m_saveAction->setEnabled(false);
    m_saveAsAction = addCommand(m_fileMenu, QStringLiteral("FileSaveAs"), QStringLiteral("Сохранить &как..."), [this] {
        const QString name = QFileDialog::getSaveFileName(
            this, QStringLiteral("Сохранить карту как"), m_fileName, QStringLiteral("Карты GeoJSON (*.geojson)"));
        if (!name.isEmpty()) {
            saveAs(name);
        }
    });
    m_saveAsAction->setShortcut(QKeySequence::SaveAs);
    m_saveAsAction->setEnabled(false);
    m_dataAction = addCommand(m_fileMenu, QStringLiteral("FileData"), QStringLiteral("&Данные..."),
        [this] { DataBrowserWindow::chooseAndOpen(m_opened.item->map(), QFileInfo(m_fileName).absolutePath(), this); });
    m_dataAction->setEnabled(false);
    m_printAction = addCommand(m_fileMenu, QStringLiteral("FilePrint"), QStringLiteral("&Печать в PDF..."), [this] {
        // Beside the map, whatever folder Geldarro was started in.
        const QFileInfo map(m_fileName);
        const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Печать в PDF"),
            map.absoluteDir().filePath(map.completeBaseName() + QStringLiteral(".pdf")), QStringLiteral("PDF (*.pdf)"));
        if (!name.isEmpty()) {
            printToPdf(name);
        }
    });
    m_printAction->setShortcut(QKeySequence::Print);
    m_printAction->setEnabled(false);
    m_fileMenu->addSeparator();
    QAction* quitAction
        = addCommand(m_fileMenu, QStringLiteral("FileQuit"), QStringLiteral("В&ыход"), [this] { close(); });
    quitAction->setShortcut(QKeySequence::Quit);
    setupRecentMaps();
    m_viewMenu = menuBar()->addMenu(QStringLiteral("&Вид"));
    addCommand(m_viewMenu, QStringLiteral("ViewWhole"), QStringLiteral("&Вся карта"), [this] {
        if (m_view) {
            m_view->fit();
        }
    })->setShortcut(Qt::Key_Home);
    addCommand(m_viewMenu, QStringLiteral("ViewZoomIn"), QStringLiteral("&Крупнее"), [this] {
        zoomView(2);
    })->setShortcut(QKeySequence::ZoomIn);
    addCommand(m_viewMenu, QStringLiteral("ViewZoomOut"), QStringLiteral("&Мельче"), [this] {
        zoomView(0.5);
    })->setShortcut(QKeySequence::ZoomOut);
    addCommand(m_viewMenu, QStringLiteral("ViewBack"), QStringLiteral("&Назад"), [this] {
        if (m_view) {
            m_view->ViewBack();
        }
    })->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    m_viewMenu->addSeparator();
    m_bookmarksMenu = menuBar()->addMenu(QStringLiteral("&Закладки"));
    // Made once, so that a toolbar button can run it; the menu is filled anew on every showing.
    m_addBookmarkAction
        = addCommand(m_bookmarksMenu, QStringLiteral("BookmarkAdd"), QStringLiteral("&Добавить закладку"), [this] {
              if (m_view) {
                  m_view->mapComposition()->Bookmarks().Add(m_view);
              }
          });
    connect(m_bookmarksMenu, &QMenu::aboutToShow, this, &MapMainWindow::fillBookmarksMenu);
    m_scalesMenu = menuBar()->addMenu(QStringLiteral("&Масштабы"));
    m_measureLabel = new QLabel(this);
    m_measureLabel->setObjectName(QStringLiteral("Measure"));
    statusBar()->addPermanentWidget(m_measureLabel);
    m_cursorLabel = new QLabel(this);
    statusBar()->addPermanentWidget(m_cursorLabel);
    m_scaleLabel = new QLabel(this);
    m_scaleLabel->setObjectName(QStringLiteral("Scale"));
    statusBar()->addPermanentWidget(m_scaleLabel);

    setupToolbarSet();
    // The layer the plug-in's modes work on, as the user chooses it.
    m_layersBar = addDockedToolbar(QStringLiteral("Слои"));
    m_layersBar->addWidget(new QLabel(QStringLiteral(" Активный слой: "), m_layersBar));
    m_activeLayer = new QComboBox(m_layersBar);
    m_activeLayer->setObjectName(QStringLiteral("ActiveLayer"));
    // The whole of the longest layer name, not the first letters of each.
    m_activeLayer->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_layersBar->addWidget(m_activeLayer);
    connect(m_activeLayer, &QComboBox::activated, this, [this](int index) {
        Map* map = m_opened.item->map();
        map->setActiveLayer(map->layer(m_activeLayer->itemData(index).toInt()));
    });

    m_modesBar = addDockedToolbar(QStringLiteral("Режимы"));
    m_modesBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    setupHelpMenu();

    setWindowTitle(QStringLiteral("Geldarro"));
    // Until a map is opened, which tells of itself there.
    statusBar()->showMessage(QStringLiteral("Откройте карту: Файл › Открыть... (Ctrl+O)"));
    resize(initialSize);
    qApp->installEventFilter(this);
    // The host's long work (opening, saving) shows its progress as the plug-in's does.
    InitializePrgrDlg();
    InitializeProgressWindow();
    // A file a document names that is no longer there (a linked database) is looked for with the user.
    InitializeFindFile();
    // Last: a constructor that fails leaves no handler pointing at it.
    setHostStatusHandler([this](const QString& text) { report(text); });
    setHostSelectionAreaHandler([this] {
        const QRect area = m_view ? m_view->selectedArea().toAlignedRect() : QRect();
        return area.isEmpty() ? QRect() : QRect(m_view->mapToGlobal(area.topLeft()), area.size());
    });
}

MapMainWindow::MapMainWindow(const QString& mapFileName, const QString& moduleFileName, QWidget* parent)
    : MapMainWindow(moduleFileName, parent)
{
    open(mapFileName);
}

void MapMainWindow::open(const QString& mapFileName)
{
    if (m_opened.item) {
        throw EMapFileError(QStringLiteral("%1: в окне уже открыта карта").arg(QDir::toNativeSeparators(mapFileName)));
    }
    setWindowTitle(QStringLiteral("%1 — Geldarro").arg(QFileInfo(mapFileName).completeBaseName()));
    statusBar()->showMessage(QStringLiteral("Открытие карты «%1»...").arg(QDir::toNativeSeparators(mapFileName)));
    MapDocument document;
    try {
        const QScopedValueRollback working(m_working, true);
        runWithProgress(QStringLiteral("Открытие карты..."), [&] { document = readMapFile(mapFileName); });
    } catch (const EMapFileError& e) {
        statusBar()->showMessage(e.message());
        throw;
    }
    m_fileName = mapFileName;
    showMap(document);
    RecentMaps::add(m_fileName);
}

void MapMainWindow::showMap(const MapDocument& document)
{
    const QString caption = document.caption.isEmpty() ? QFileInfo(m_fileName).completeBaseName() : document.caption;
    m_opened = openMapDocument(*m_application, document, caption, initialSize);
    Map* map = m_opened.item->map();
    m_savedValues = keptValues();

    m_view = new MapView(m_opened.window.get(), this);
    setCentralWidget(m_view);
    connect(m_view, &MapView::modeClickFailed, this, &MapMainWindow::report);
    connect(m_view, &MapView::modeClicked, this, &MapMainWindow::updateModified);
    // In a place of their own: the view reports the cursor after every change
    // of the view too, which must not hide what the status bar tells.
    connect(m_view, &MapView::cursorMoved, this, [this](const QPointF& at) {
        m_cursorLabel->setText(QStringLiteral("X: %1  Y: %2").arg(at.x(), 0, 'f', 2).arg(at.y(), 0, 'f', 2));
    });
    map->setRefreshHandler([this] {
        if (m_view) {
            m_view->refreshMap();
        }
        updateModified();
    });
    map->setModesChangedHandler([this] { scheduleRebuild(); });
    const QString viewProblem = loadViewState();
    setUpViewMenus();
    setUpRasterMenu();
    if (!map->activeLayer()) {
        for (MapLayer* layer : map->layers()) {
            if (!layer->isGroup()) {
                map->setActiveLayer(layer);
                break;
            }
        }
    }
    setupEditing();
    // From here on the journal records what the user changes.
    m_revision = std::make_unique<MapRevision>(map->store(), m_view->mapComposition()->journal(), &m_view->changes());
    m_saveAction->setEnabled(true);
    m_saveAsAction->setEnabled(true);
    m_dataAction->setEnabled(true);
    m_printAction->setEnabled(true);
    setWindowTitle(QStringLiteral("%1[*] — Geldarro").arg(caption));
    rebuild();
    restoreToolbarSet();
    if (viewProblem.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("Карта «%1» открыта").arg(QDir::toNativeSeparators(m_fileName)), 5000);
    } else {
        report(viewProblem);
        // A plan that is not under the network is easily missed on the status
        // bar; a box that waits for nothing says it beside the map.
        auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), viewProblem, QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("ViewProblem"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->show();
    }
}

MapMainWindow::~MapMainWindow()
{
    qApp->removeEventFilter(this);
    if (!m_toolbarSet->ConfigName.isEmpty()) {
        m_toolbarSet->UpdateFromWindow();
        m_toolbarSet->SaveToRegistry();
        // Its own destructor would write the layout again without the bars, which go first.
        m_toolbarSet->ConfigName.clear();
    }
    if (!m_pluginName.isEmpty()) {
        PluginManager().RemovePlugin(m_pluginName);
    }
    setHostStatusHandler({});
    setHostSelectionAreaHandler({});
    FinalizeFindFile();
    FinalizeProgressWindow();
    FinalizePrgrDlg();
    if (m_opened.item) {
        Map* map = m_opened.item->map();
        map->setRefreshHandler({});
        map->setModesChangedHandler({});
    }
    // The view reaches the map window: it goes before the window does.
    if (m_view && m_undoAction) {
        m_view->mapComposition()->journal().SetBlocksChanged({});
    }
    m_revision.reset();
    delete std::exchange(m_view, nullptr);
    try {
        m_plugin->stop();
    } catch (const Exception& e) {
        qWarning("%s", qUtf8Printable(e.message()));
    }
}

void MapMainWindow::zoomView(double factor)
{
    if (m_view) {
        m_view->zoom(factor, m_view->rect().center());
    }
}

void MapMainWindow::report(const QString& message)
{
    statusBar()->showMessage(message, 15000);
}

void MapMainWindow::chooseMode(CustomMapMode* mode)
{
    // The plug-in's modes and the pointer take the view's clicks themselves.
    if (m_view) {
        m_view->ActivateModeHandler(nullptr, -1, -1);
    }
    const ModeClickResult result = m_opened.window->chooseMode(mode);
    if (FAILED(result.status)) {
        report(result.description);
    }
    leaveEditModes();
    if (QAction* action = modeAction(mode ? mode->identifier() : QString())) {
        action->setChecked(true);
    }
    if (mode) {
        statusBar()->showMessage(mode->statusHint().isEmpty() ? mode->hint() : mode->statusHint(), 5000);
    }
}

void MapMainWindow::chooseStandardMode(TContainerMode mode)
{
    if (!m_view) {
        return;
    }
    if (m_opened.window->item()->map()->view()->currentMode()) {
        const ModeClickResult result = m_opened.window->chooseMode(nullptr);
        if (FAILED(result.status)) {
            report(result.description);
        }
    }
    m_view->ActivateModeHandlerClass(StandardModeClass(mode), 0, -1, -1);
    leaveEditModes();
    if (QAction* action = standardModeAction(mode)) {
        action->setChecked(true);
    }
}

QAction* MapMainWindow::standardModeAction(TContainerMode mode) const
{
    for (QAction* action : m_standardModes) {
        if (action->data().toInt() == int(mode)) {
            return action;
        }
    }
    return nullptr;
}

void MapMainWindow::chooseClientMode(TContainerModeHandler* handler)
{
    if (!m_view || !handler) {
        return;
    }
    if (m_opened.window->item()->map()->view()->currentMode()) {
        const ModeClickResult result = m_opened.window->chooseMode(nullptr);
        if (FAILED(result.status)) {
            report(result.description);
        }
    }
    TContainerModeHandler* before = m_view->CurrentModeHandler();
    try {
        m_view->ActivateModeHandler(handler, -1, -1);
    } catch (const Exception& e) {
        report(e.message());
        // The button shows the mode that stayed: one of the view's, the
        // pointer, or an editing mode, whose bar keeps its own button checked.
        if (QAction* stayed = before ? viewModeAction(before) : modeAction(QString())) {
            stayed->setChecked(true);
        } else if (QAction* checked = m_modeGroup->checkedAction()) {
            m_modeGroup->setExclusive(false);
            checked->setChecked(false);
            m_modeGroup->setExclusive(true);
        }
        return;
    }
    leaveEditModes();
    if (QAction* action = clientModeAction(handler)) {
        action->setChecked(true);
    }
}

QAction* MapMainWindow::clientModeAction(const TContainerModeHandler* handler) const
{
    for (const ListedClientMode& listed : m_clientModes) {
        if (handler && listed.handler == handler) {
            return listed.action;
        }
    }
    return nullptr;
}

QAction* MapMainWindow::viewModeAction(const TContainerModeHandler* handler) const
{
    for (QAction* action : m_standardModes) {
        if (m_view->FindModeHandlerByClass(StandardModeClass(TContainerMode(action->data().toInt())), 0) == handler) {
            return action;
        }
    }
    return clientModeAction(handler);
}

void MapMainWindow::setupEditing()
{
    m_view->setEditedLayer(m_opened.item->map()->activeLayer());
    // Building the layers and reading the view kept beside the map are no
    // edits the user could undo.
    m_view->mapComposition()->journal().Clear();
    connect(m_activeLayer, &QComboBox::activated, this, [this] {
        if (m_view) {
            m_view->setEditedLayer(m_opened.item->map()->activeLayer());
        }
    });
    connect(m_view, &MapView::mapEdited, this, [this] {
        updateModified();
        // An edit of the view tells of itself before its step is closed: the
        // step is looked at again once it is whole.
        if (m_view->mapComposition()->journal().Depth() != 0) {
            QTimer::singleShot(0, this, &MapMainWindow::updateModified);
        }
    });

    m_editMenu = new QMenu(QStringLiteral("&Правка"), this);
    menuBar()->insertMenu(m_viewMenu->menuAction(), m_editMenu);
    m_undoAction = addCommand(m_editMenu, QStringLiteral("EditUndo"), QStringLiteral("Отменить"), [this] {
        if (m_view) {
            m_view->undoEdit();
        }
    });
    m_undoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    m_redoAction = addCommand(m_editMenu, QStringLiteral("EditRedo"), QStringLiteral("Вернуть"), [this] {
        if (m_view) {
            m_view->redoEdit();
        }
    });
    m_redoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    m_deleteAction = addCommand(m_editMenu, QStringLiteral("EditDelete"), QStringLiteral("Удалить"), [this] {
        if (!m_view || m_view->SelectedFigures.Count() == 0) {
            return;
        }
        // In the part editing mode the chosen points go, else the chosen features.
        m_view->DeleteSelection(true, m_view->IsPointEditing() && m_view->SelectedPoints.Count() > 0);
    });
    m_deleteAction->setShortcut(QKeySequence(Qt::Key_Delete));
    m_editMenu->addSeparator();

    // A row of its own: beside the modes it would hide behind their overflow.
    addToolBarBreak();
    m_editBar = addToolBar(QStringLiteral("Редактирование"));
    m_editBar->setObjectName(QStringLiteral("Редактирование"));
    m_editBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_editModes = new QActionGroup(this);
    // No exclusive group: choosing another kind of mode unchecks these.
    m_editModes->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (const TContainerModeHandlerClass* cls :
        {ContainerModeEditClass, ContainerModeEditPointsClass, ContainerModeDrawClass}) {
        TContainerModeHandler* handler = m_view->FindModeHandlerByClass(cls, 0);
        if (!handler) {
            handler = m_view->CreateModeHandler(cls, 0);
        }
        QAction* action = m_editBar->addAction(icon(GetModeImageIndex(handler)), GetModeCaption(handler));
        action->setToolTip(GetModeHint(handler));
        action->setCheckable(true);
        action->setData(QVariant::fromValue(static_cast<const void*>(cls)));
        m_editModes->addAction(action);
        m_editMenu->addAction(action);
        connect(action, &QAction::triggered, this, [this, cls] { chooseEditMode(cls); });
    }
    // Every step stored, undone, redone or dropped passes the journal, which
    // tells of it once the step is whole: Отменить and Вернуть follow it
    // from there alone.
    m_view->mapComposition()->journal().SetBlocksChanged([this] { updateEditActions(); });
    updateEditActions();
}

void MapMainWindow::updateEditActions()
{
    if (!m_view || !m_undoAction) {
        return;
    }
    const TUndoJournal& journal = m_view->mapComposition()->journal();
    const QString undo = m_view->undoCaption();
    const QString redo = m_view->redoCaption();
    m_undoAction->setText(undo.isEmpty() ? QStringLiteral("Отменить") : QStringLiteral("Отменить: %1").arg(undo));
    m_redoAction->setText(redo.isEmpty() ? QStringLiteral("Вернуть") : QStringLiteral("Вернуть: %1").arg(redo));
    m_undoAction->setEnabled(!journal.UndoBlocks().empty());
    m_redoAction->setEnabled(!journal.RedoBlocks().empty());
}

void MapMainWindow::chooseEditMode(const TContainerModeHandlerClass* mode)
{
    if (!m_view || !mode) {
        return;
    }
    if (m_opened.window->item()->map()->view()->currentMode()) {
        const ModeClickResult result = m_opened.window->chooseMode(nullptr);
        if (FAILED(result.status)) {
            report(result.description);
        }
    }
    m_view->setEditedLayer(m_opened.item->map()->activeLayer());
    m_view->ActivateModeHandlerClass(mode, 0, 0, 0);
    if (QAction* checked = m_modeGroup ? m_modeGroup->checkedAction() : nullptr) {
        m_modeGroup->setExclusive(false);
        checked->setChecked(false);
        m_modeGroup->setExclusive(true);
    }
    if (QAction* action = editModeAction(mode)) {
        action->setChecked(true);
    }
}

void MapMainWindow::leaveEditModes()
{
    // Whichever way another mode was chosen (its button, menu item, key or a
    // user's toolbar), one mode shows checked.
    if (QAction* checked = m_editModes ? m_editModes->checkedAction() : nullptr) {
        checked->setChecked(false);
    }
}

QAction* MapMainWindow::editModeAction(const TContainerModeHandlerClass* mode) const
{
    if (!m_editModes) {
        return nullptr;
    }
    for (QAction* action : m_editModes->actions()) {
        if (action->data().value<const void*>() == static_cast<const void*>(mode)) {
            return action;
        }
    }
    return nullptr;
}

void MapMainWindow::setUpViewMenus()
{
    connect(m_view, &TContainerModeHost::modeChanged, this, [this] {
        // Esc returns the view to no mode: the pointer's button, or the plug-in's mode's, shows it.
        if (m_view && !m_view->CurrentModeHandler()) {
            CustomMapMode* current = m_opened.item->map()->view()->currentMode();
            if (QAction* action = modeAction(current ? current->identifier() : QString())) {
                action->setChecked(true);
            }
            leaveEditModes();
            m_measureLabel->clear();
        } else if (QAction* action = m_view ? clientModeAction(m_view->CurrentModeHandler()) : nullptr) {
            // A script made its own mode current.
            action->setChecked(true);
            leaveEditModes();
        }
    });
    // A script adds modes of its own, even from inside a mode's handler, and
    // frees them: the bar lists them anew once the view is done with the
    // change, and only when the script's modes changed.
    connect(
        m_view, &TContainerModeHost::modeHandlersChanged, this,
        [this] {
            QList<TContainerModeHandler*> listed;
            for (const ListedClientMode& mode : std::as_const(m_clientModes)) {
                listed.append(mode.handler);
            }
            if (m_view && m_modeGroup && listed != clientModesOf(*m_view)) {
                rebuildClientModes();
            }
        },
        Qt::QueuedConnection);
    m_view->OnScaleChange = [this](TCustomContainer*) { updateScale(); };
    auto* dock = new QDockWidget(QStringLiteral("Слои карты"), this);
    dock->setObjectName(QStringLiteral("LayerPanel"));
    m_layerPanel = new LayerPanel(m_view, dock);
    // Scripts and undo change the layers too: the panel hears of it as the composition tells it.
    connect(m_view->mapComposition(), &TMapComposition::compositionChanged, m_layerPanel, &LayerPanel::follow);
    // And the picture: a layer a script hides or shows is drawn anew as one
    // the panel does; a change that leaves the picture as it was (a new file
    // name, the modified mark) draws nothing again.
    connect(m_view->mapComposition(), &TMapComposition::compositionChanged, m_view, [this](TCompositionChanges flags) {
        if (redrawsContent(flags)) {
            m_view->InvalidateContent(true, true);
        }
    });
    // A step of the view (a layer shown or moved, a bookmark, an underlay; by
    // the panel, a script or undo) is no change of the map, but the title and
    // Правка learn of it once it is whole: an edit after it is then told from it.
    auto* viewStepDone = new QTimer(this);
    viewStepDone->setSingleShot(true);
    viewStepDone->setInterval(0);
    connect(viewStepDone, &QTimer::timeout, this, &MapMainWindow::updateModified);
    connect(m_view->mapComposition(), &TMapComposition::compositionChanged, viewStepDone, qOverload<>(&QTimer::start));
    dock->setWidget(m_layerPanel);
    addDockWidget(Qt::LeftDockWidgetArea, dock);
    // Shown or hidden as the view kept beside the map had it; the map keeps
    // its middle as the panel comes or goes.
    if (!m_view->mapComposition()->LayerPanelShown) {
        dock->hide();
    }
    connect(dock->toggleViewAction(), &QAction::triggered, m_view, &MapView::keepCenter);
    m_viewMenu->addAction(dock->toggleViewAction());
    m_view->OnMeasureDistance = [this](TCustomContainer*, double length, double, double, double, double, double) {
        // Map units are metres.
        m_measureLabel->setText(QStringLiteral("Длина: %1 м").arg(length, 0, 'f', 2));
    };
    m_view->OnMeasureSquare
        = [this](TCustomContainer*, double square, double perimeter, double, double, double, double, double) {
              m_measureLabel->setText(
                  QStringLiteral("Площадь: %1 м², периметр: %2 м").arg(square, 0, 'f', 2).arg(perimeter, 0, 'f', 2));
          };
    // The scales offered unless the view kept beside the map brings its own.
    // A lone 1:1 is a new composition's, no scale of a map in metres (an
    // earlier Geldarro kept it so): it gives way too.
    TComposition* composition = m_view->mapComposition();
    const bool lone = composition->StandardScaleCount() == 1 && composition->StandardScale(0)->Scale == 1.0;
    if (composition->StandardScaleCount() == 0 || lone) {
        composition->ClearStandardScales();
        const double denominators[] = {500, 1000, 2000, 5000, 10000, 25000};
        int key = 1;
        for (const double denominator : denominators) {
            composition->AddStandardScale(key++, 1 / denominator);
        }
    }
    m_scalesMenu->clear();
    for (int i = 0; i < composition->StandardScaleCount(); ++i) {
        const TStandardScale* scale = composition->StandardScale(i);
        QAction* action = m_scalesMenu->addAction(scale->GetCaption().section(QStringLiteral(" ("), 0, 0));
        action->setShortcut(scale->GetShortCut());
        const double denominator = scale->Scale > 0 ? 1 / scale->Scale : 1;
        connect(action, &QAction::triggered, this, [this, denominator] { showAtScale(denominator); });
    }
    updateScale();
}

QString MapMainWindow::viewStateFileName() const
{
    const QFileInfo map(m_fileName);
    return map.dir().filePath(map.completeBaseName() + QStringLiteral(".cmp"));
}

QString MapMainWindow::loadViewState()
{
    const QString name = viewStateFileName();
    if (!QFileInfo::exists(name)) {
        return {};
    }
    QString problem;
    TMapComposition* composition = m_view->mapComposition();
    try {
        LoadCompositionDocument(*composition, name);
        composition->AddMissingMapLayers();
        // A plan moved together with the map is found beside it; one that no
        // longer reads leaves its layer, and the rest of the view, in place.
        RelocateRasterUnderlays(*composition, FolderAsOpened(name));
        problem = RasterUnderlayProblems(*composition).join(QStringLiteral("; "));
        if (composition->ViewScale > 0) {
            m_view->restoreView(composition->ViewCenter, composition->ViewScale);
        }
    } catch (const Exception& e) {
        // The map opens as without the document; the document stays as it is.
        composition->BuildFromMap();
        problem
            = QStringLiteral("Вид карты не восстановлен из «%1»: %2").arg(QDir::toNativeSeparators(name), e.message());
    }
    m_view->refreshMap();
    return problem;
}

bool MapMainWindow::saveViewState()
{
    if (!m_view) {
        return false;
    }
    TMapComposition* composition = m_view->mapComposition();
    std::tie(composition->ViewCenter, composition->ViewScale) = m_view->keptView();
    composition->LayerPanelShown = m_layerPanel && !m_layerPanel->parentWidget()->isHidden();
    const QString fileName = viewStateFileName();
    try {
        WriteCompositionDocument(*composition, fileName);
    } catch (const Exception& e) {
        // Told as a map that could not be saved is: the status bar goes by
        // unseen as the window closes.
        QMessageBox::critical(this, windowTitle(),
            QStringLiteral("Вид карты не сохранён в «%1»: %2").arg(QDir::toNativeSeparators(fileName), e.message()));
        return false;
    }
    return true;
}

void MapMainWindow::fillBookmarksMenu()
{
    m_bookmarksMenu->clear();
    if (!m_view) {
        return;
    }
    TContainerBookmarks& bookmarks = m_view->mapComposition()->Bookmarks();
    m_bookmarksMenu->addAction(m_addBookmarkAction);
    if (bookmarks.Count() > 0) {
        m_bookmarksMenu->addSeparator();
    }
    for (int i = 0; i < bookmarks.Count(); ++i) {
        m_bookmarksMenu->addAction(bookmarks.Item(i)->Description, this, [this, i] {
            if (m_view && i < m_view->mapComposition()->Bookmarks().Count()) {
                m_view->mapComposition()->Bookmarks().GoTo(m_view, i);
            }
        });
    }
}

namespace {

// Pixels of the screen in a metre: map units are metres.
double pixelsPerMetre(const QWidget* widget)
{
    return widget->logicalDpiX() / 0.0254;
}

} // namespace

void MapMainWindow::showAtScale(double denominator)
{
    if (!m_view || !(denominator > 0)) {
        return;
    }
    m_view->SetCenterAndScale(m_view->GetVisibleCenter(), vaNone, pixelsPerMetre(m_view) / denominator);
}

QString MapMainWindow::scaleText() const
{
    if (!m_view) {
        return {};
    }
    return QStringLiteral("1:%1").arg(std::llround(pixelsPerMetre(m_view) / m_view->ViewScale()));
}

void MapMainWindow::updateScale()
{
    m_scaleLabel->setText(QStringLiteral("Масштаб %1").arg(scaleText()));
}

bool MapMainWindow::printToPdf(const QString& fileName, std::optional<QPageLayout::Orientation> orientation)
{
    if (!m_view) {
        return false;
    }
    m_view->changes().settle();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    // The page turns to the printed area's shape, so that the area fills it.
    const TFlatRect area = m_view->GetVisibleRect();
    const bool wide = std::abs(area.Right - area.Left) > std::abs(area.Top - area.Bottom);
    printer.setPageOrientation(orientation.value_or(wide ? QPageLayout::Landscape : QPageLayout::Portrait));
    // Written as every output is: a file the name leads to is replaced only
    // by a complete document.
    WholeFileOutput output(fileName);
    QString failure = output.failure().reason;
    bool printed = false;
    if (output.isOpen()) {
        const std::unique_ptr<QPdfWriter> writer = MakePdfWriter(output.device(), printer);
        const QString title = QFileInfo(m_fileName).completeBaseName();
        printed = m_view->mapComposition()->PrintRect(*writer, title, area, luAbstract);
        if (printed) {
            failure = output.commit();
        }
    }
    const QString shown = QDir::toNativeSeparators(fileName);
    if (!printed || !failure.isEmpty()) {
        report(failure.isEmpty() ? QStringLiteral("Карта не напечатана в «%1»").arg(shown)
                                 : QStringLiteral("Карта не напечатана в «%1»: %2").arg(shown, failure));
        return false;
    }
    statusBar()->showMessage(QStringLiteral("Карта напечатана в «%1»").arg(shown), 5000);
    return true;
}

void MapMainWindow::executeAction(const QString& name)
{
    Action* action = m_opened.item->map()->actions()->find(name);
    if (!action) {
        report(QStringLiteral("На карте нет действия «%1»").arg(name));
        return;
    }
    const ComPtr<Action> held(action);
    HRESULT status = S_OK;
    m_view->changes().record(action->caption(), [&] { status = action->execute(); });
    if (FAILED(status)) {
        report(descriptionOf(status));
    }
    // The action may have set up modes, toolbars or menus anew.
    scheduleRebuild();
    m_view->refreshMap();
    updateModified();
}

QHash<QString, OleVariant> MapMainWindow::keptValues() const
{
    QHash<QString, OleVariant> values;
    const NamedValues* store = m_opened.item ? m_opened.item->namedValues() : nullptr;
    for (const QString& name : store ? store->names() : QStringList()) {
        // The plug-in's last highlighted point: where the user looked, no change of the map.
        if (name != QStringLiteral("SubNetX") && name != QStringLiteral("SubNetY")) {
            values.insert(name, store->value(name));
        }
    }
    return values;
}

bool MapMainWindow::isModified() const
{
    return m_opened.item && ((m_revision && m_revision->modified()) || keptValues() != m_savedValues);
}

void MapMainWindow::updateModified()
{
    setWindowModified(isModified());
}

bool MapMainWindow::save()
{
    if (!m_opened.item) {
        return false;
    }
    try {
        // Nothing but reading touches the map meanwhile: the window takes no
        // input, and the progress window holds it once it shows; an undo's
        // texts still being written are written first.
        if (m_view) {
            m_view->changes().settle();
        }
        const QScopedValueRollback working(m_working, true);
        runWithProgress(QStringLiteral("Сохранение карты..."), [this] { writeMapFile(m_fileName, *m_opened.item); });
    } catch (const EMapFileError& e) {
        QMessageBox::critical(this, windowTitle(), e.message());
        return false;
    }
    if (m_revision) {
        m_revision->markSaved();
    }
    m_savedValues = keptValues();
    updateModified();
    saveViewState();
    statusBar()->showMessage(QStringLiteral("Карта сохранена в «%1»").arg(QDir::toNativeSeparators(m_fileName)), 5000);
    return true;
}

bool MapMainWindow::saveAs(const QString& fileName)
{
    if (!m_opened.item || fileName.isEmpty()) {
        return false;
    }
    const QString previous = std::exchange(m_fileName, fileName);
    if (!save()) {
        // The map stays with the file it came from.
        m_fileName = previous;
        return false;
    }
    // The map keeps its name, as it has when the new file is opened again.
    setWindowTitle(QStringLiteral("%1[*] — Geldarro").arg(m_opened.item->caption()));
    RecentMaps::add(m_fileName);
    return true;
}

void MapMainWindow::openElsewhere(const QString& fileName)
{
    if (!m_opened.item && !m_working) {
        try {
            open(fileName);
        } catch (const Exception& e) {
            QMessageBox::critical(this, windowTitle(), e.message());
        }
        return;
    }
    // A window shows one map, and a process holds one plug-in: another map
    // opens in a Geldarro of its own.
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), elsewhereArguments(fileName))) {
        report(QStringLiteral("Не удалось открыть «%1» в новом окне").arg(QDir::toNativeSeparators(fileName)));
    }
}

QStringList MapMainWindow::elsewhereArguments(const QString& fileName) const
{
    // Where the last window was left is where this one stands: the new one
    // goes a title bar's height right and down, so that both are seen.
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
        frame.bottom() - inner.bottom());
    const int step = margins.top() > 0 ? margins.top() : style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const QRect from = isMaximized() || isFullScreen() ? normalGeometry().marginsAdded(margins) : frame;
    const QRect area = screen() ? screen()->availableGeometry() : frame;
    return {QStringLiteral("--module"), m_plugin->module().fileName(), QStringLiteral("--place"),
        WindowRectText(CascadedWindowFrame(from, area, step).marginsRemoved(margins)), fileName};
}

bool MapMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType() && watched != this
        && watched->metaObject()->indexOfSignal("flashPoint(QPointF)") >= 0) {
        // By name: the plug-in's windows are no types the host knows.
        connect(watched, SIGNAL(flashPoint(QPointF)), this, SLOT(flashPoint(QPointF)), Qt::UniqueConnection);
    }
    // The plug-in changes the map inside its commands and shows its windows
    // meanwhile: a calculation's progress goes once its labels are written,
    // and its results window opens while the command still runs. The title
    // tells of the change then, not only once the command is done.
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && watched != this && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->isWindow()) {
        updateModified();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MapMainWindow::flashPoint(QPointF model)
{
    if (m_view) {
        m_view->flashPoint(model);
    }
}

void MapMainWindow::closeEvent(QCloseEvent* event)
{
    // A close the window manager asks for while the map is read or written
    // waits for the user to ask again.
    if (m_working || (m_view && m_view->isPicking())) {
        event->ignore();
        return;
    }
    if (isModified()) {
        const auto answer = QMessageBox::question(this, windowTitle(), QStringLiteral("Сохранить изменения карты?"),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        if (answer == QMessageBox::Cancel || (answer == QMessageBox::Save && !save())) {
            event->ignore();
            return;
        }
    }
    // The view is kept whether the map was saved or not: it is no change of the map.
    if (m_view) {
        saveViewState();
    }
    event->accept();
}

QAction* MapMainWindow::modeAction(const QString& identifier) const
{
    for (QAction* action : m_modeGroup ? m_modeGroup->actions() : QList<QAction*>()) {
        if (!m_standardModes.contains(action) && action->data().toString() == identifier) {
            return action;
        }
    }
    return nullptr;
}

QIcon MapMainWindow::icon(std::int32_t imageIndex) const
{
    if (imageIndex < 0 || imageIndex >= m_images->Count()) {
        return {};
    }
    const QImage image = m_images->image(imageIndex);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

void MapMainWindow::scheduleRebuild()
{
    // Later: the button or item that ran the action goes with the rebuild.
    if (!m_rebuildScheduled) {
        m_rebuildScheduled = true;
        QTimer::singleShot(0, this, [this] { rebuild(); });
    }
}

void MapMainWindow::rebuild()
{
    m_rebuildScheduled = false;
    if (!m_opened.item) {
        return;
    }
    // The plug-in's bars are made anew: what the user chose for them is taken first.
    const bool keepLayout = !m_toolbarSet->ConfigName.isEmpty();
    if (keepLayout) {
        m_toolbarSet->UpdateFromWindow();
    }
    rebuildModes();
    rebuildToolbars();
    rebuildMenus();
    rebuildLayers();
    if (keepLayout) {
        applyToolbarSet();
    }
}

void MapMainWindow::rebuildLayers()
{
    Map* map = m_opened.item->map();
    m_activeLayer->clear();
    for (const MapLayer* layer : map->layers()) {
        if (!layer->isGroup()) {
            m_activeLayer->addItem(layer->name(), layer->id());
        }
    }
    m_activeLayer->setCurrentIndex(map->activeLayer() ? m_activeLayer->findData(map->activeLayer()->id()) : -1);
}

void MapMainWindow::rebuildModes()
{
    m_modesBar->clear();
    // The group owns the pointer's and the plug-in's mode commands: they go with it.
    for (QAction* action : m_modeGroup ? m_modeGroup->actions() : QList<QAction*>()) {
        if (!m_standardModes.contains(action)) {
            retireCommand(action);
        }
    }
    delete m_modeGroup;
    m_modeGroup = new QActionGroup(this);
    CustomMapMode* current = m_opened.item->map()->view()->currentMode();
    const QString modes = QStringLiteral("Режимы");
    TCustomAction* pointer = addCommand(modes, QStringLiteral("ModePointer"), QStringLiteral("Указатель"), m_modeGroup);
    // The arrow alone, as the view's modes beside it show their pictures alone.
    pointer->setIcon(icon(VelkaImageIndex::DefaultMode));
    pointer->SetImageIndex(VelkaImageIndex::DefaultMode);
    m_modesBar->addAction(pointer);
    if (auto* button = qobject_cast<QToolButton*>(m_modesBar->widgetForAction(pointer));
        button && !pointer->icon().isNull()) {
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    pointer->setToolTip(QStringLiteral("Перемещение и масштаб карты, без режима"));
    pointer->setData(QString());
    pointer->setCheckable(true);
    // Not while a mode of the view is current (an editing mode, zoom): a
    // rebuild after any action, "Справочники..." among them, would show both.
    pointer->setChecked(!current && !m_view->CurrentModeHandler());
    m_modeGroup->addAction(pointer);
    connect(pointer, &QAction::triggered, this, [this] { chooseMode(nullptr); });
    // The view's own modes, with the library's captions and hints.
    for (QAction* action : std::as_const(m_standardModes)) {
        m_viewMenu->removeAction(action);
        action->deleteLater();
    }
    m_standardModes.clear();
    for (const TContainerMode mode : {cmZoomIn, cmZoomOut, cmPan, cmMeasureDistance, cmMeasureSquare}) {
        const TContainerModeHandlerClass* cls = StandardModeClass(mode);
        TContainerModeHandler* handler = m_view->FindModeHandlerByClass(cls, 0);
        if (!handler) {
            handler = m_view->CreateModeHandler(cls, 0);
        }
        QAction* action = m_modesBar->addAction(icon(GetModeImageIndex(handler)), GetModeCaption(handler));
        action->setToolTip(GetModeHint(handler));
        // Their pictures say enough; the bar keeps room for the plug-in's captions.
        if (auto* button = qobject_cast<QToolButton*>(m_modesBar->widgetForAction(action));
            button && !action->icon().isNull()) {
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        }
        action->setData(int(mode));
        action->setCheckable(true);
        action->setChecked(m_view->CurrentModeHandler() == handler);
        m_modeGroup->addAction(action);
        m_viewMenu->addAction(action);
        m_standardModes.append(action);
        connect(action, &QAction::triggered, this, [this, mode] { chooseStandardMode(mode); });
    }
    m_modesBar->addSeparator();
    rebuildClientModes();
    for (const ComPtr<CustomMapMode>& mode : m_opened.item->map()->modes()->modes()) {
        TCustomAction* action
            = addCommand(modes, QStringLiteral("Mode_") + mode->identifier(), mode->caption(), m_modeGroup);
        action->setIcon(icon(mode->imageIndex()));
        action->SetImageIndex(mode->imageIndex());
        m_modesBar->addAction(action);
        action->setToolTip(mode->hint());
        action->setStatusTip(mode->statusHint());
        action->setData(mode->identifier());
        if (mode->shortcutKey() > 0) {
            action->setShortcut(QKeySequence(mode->shortcutKey()));
        }
        action->setCheckable(true);
        action->setChecked(mode.get() == current);
        m_modeGroup->addAction(action);
        const ComPtr<CustomMapMode> held = mode;
        connect(action, &QAction::triggered, this, [this, held] { chooseMode(held.get()); });
    }
}

void MapMainWindow::rebuildClientModes()
{
    for (const ListedClientMode& listed : std::as_const(m_clientModes)) {
        m_modesBar->removeAction(listed.action);
        m_viewMenu->removeAction(listed.action);
        m_modeGroup->removeAction(listed.action);
        listed.action->deleteLater();
    }
    m_clientModes.clear();
    // Between the view's own modes and the separator before the plug-in's.
    const QList<QAction*> bar = m_modesBar->actions();
    const qsizetype next = m_standardModes.isEmpty() ? bar.size() : bar.indexOf(m_standardModes.last()) + 1;
    QAction* before = next < bar.size() ? bar.at(next) : nullptr;
    for (TContainerModeHandler* handler : clientModesOf(*m_view)) {
        TModeInfo info;
        try {
            info = handler->GetModeInfo();
        } catch (const Exception& e) {
            // Listed still, so that the script's mode can be chosen; the script's fault is told.
            report(e.message());
        }
        const QString caption = !info.Caption.isEmpty() ? info.Caption
            : !info.Name.isEmpty()                      ? info.Name
                                                        : handler->GetModeIdent();
        auto* action = new QAction(icon(info.ImageIndex), caption, m_modesBar);
        action->setToolTip(info.Hint.isEmpty() ? caption : info.Hint);
        action->setEnabled(info.Enabled);
        action->setData(handler->GetModeIdent());
        action->setCheckable(true);
        m_modesBar->insertAction(before, action);
        m_viewMenu->addAction(action);
        m_modeGroup->addAction(action);
        action->setChecked(m_view->CurrentModeHandler() == handler);
        const QPointer<TContainerModeHandler> held(handler);
        connect(action, &QAction::triggered, this, [this, held] { chooseClientMode(held); });
        m_clientModes.append({action, held});
    }
    // The current mode freed: the pointer, or the plug-in's mode, shows.
    if (!m_modeGroup->checkedAction() && !m_view->CurrentModeHandler()) {
        CustomMapMode* current = m_opened.item->map()->view()->currentMode();
        if (QAction* action = modeAction(current ? current->identifier() : QString())) {
            action->setChecked(true);
        }
    }
}

void MapMainWindow::rebuildToolbars()
{
    for (QToolBar* toolbar : std::as_const(m_mapToolbars)) {
        // Nameless until it goes, so that the set does not take it for its successor.
        toolbar->setObjectName(QString());
        toolbar->hide();
        toolbar->deleteLater();
    }
    m_mapToolbars.clear();
    for (const ComPtr<DocToolbar>& source : m_opened.item->toolbars()->toolbars()) {
        if (!source->isVisible()) {
            continue;
        }
        QToolBar* toolbar = addDockedToolbar(source->name());
        for (const ToolbarButton& button : source->buttons()) {
            QAction* action = toolbar->addAction(icon(button.imageIndex), button.caption);
            action->setToolTip(button.hint);
            const QString name = button.actionName;
            connect(action, &QAction::triggered, this, [this, name] { executeAction(name); });
        }
        m_mapToolbars.append(toolbar);
    }
}

void MapMainWindow::rebuildMenus()
{
    for (QMenu* menu : std::as_const(m_mapMenus)) {
        menuBar()->removeAction(menu->menuAction());
        for (QAction* action : menu->actions()) {
            retireCommand(action);
        }
        menu->deleteLater();
    }
    m_mapMenus.clear();
    Map* map = m_opened.item->map();
    for (const ComPtr<Menu>& source : map->menus()->menus()) {
        if (source->items().isEmpty()) {
            continue;
        }
        QMenu* menu = new QMenu(source->caption().isEmpty() ? source->name() : source->caption(), this);
        for (const ComPtr<MenuItem>& item : source->items()) {
            const Action* bound = map->actions()->find(item->actionName());
            const QString caption = !item->caption().isEmpty() ? item->caption()
                : bound                                        ? bound->caption()
                                                               : item->name();
            const QString name = item->actionName();
            TCustomAction* action
                = addCommand(StripAmpersands(menu->title()), QStringLiteral("Map_") + name, caption, menu);
            action->setIcon(icon(bound ? bound->imageIndex() : -1));
            action->SetImageIndex(bound ? bound->imageIndex() : -1);
            action->setEnabled(bound != nullptr);
            menu->addAction(action);
            connect(action, &QAction::triggered, this, [this, name] { executeAction(name); });
        }
        menuBar()->insertMenu(m_helpMenu->menuAction(), menu);
        m_mapMenus.append(menu);
    }
}

// ---------------------------------------------------------------------------
// The commands the toolbars list.

TCustomAction* MapMainWindow::addCommand(
    const QString& category, const QString& name, const QString& caption, QObject* owner)
{
    auto* action = new TCustomAction(name, caption, owner);
    action->SetCategory(category);
    m_commands->Add(action);
    return action;
}

TCustomAction* MapMainWindow::addCommand(
    QMenu* menu, const QString& name, const QString& caption, const std::function<void()>& run)
{
    TCustomAction* action = addCommand(StripAmpersands(menu->title()), name, caption, this);
    menu->addAction(action);
    connect(action, &QAction::triggered, this, run);
    return action;
}

void MapMainWindow::retireCommand(QAction* action)
{
    // Nameless at once: a toolbar applied before the action is gone must find its successor.
    action->setObjectName(QString());
    m_commands->Remove(action);
}

// ---------------------------------------------------------------------------
// Recent maps, the toolbar set and the plug-in manager.

void MapMainWindow::setupRecentMaps()
{
    m_recentMenu = new QMenu(QStringLiteral("&Последние карты"), this);
    m_recentMenu->setObjectName(QStringLiteral("RecentMaps"));
    // Above the separator that leads to Выход.
    QAction* before = nullptr;
    for (QAction* action : m_fileMenu->actions()) {
        if (action->isSeparator()) {
            before = action;
        }
    }
    m_fileMenu->insertMenu(before, m_recentMenu);
    connect(m_recentMenu, &QMenu::aboutToShow, this, &MapMainWindow::fillRecentMaps);
}

void MapMainWindow::fillRecentMaps()
{
    m_recentMenu->clear();
    const QStringList names = RecentMaps::load();
    if (names.isEmpty()) {
        m_recentMenu->addAction(QStringLiteral("(список пуст)"))->setEnabled(false);
        return;
    }
    int number = 1;
    for (const QString& name : names) {
        QString text = QStringLiteral("&%1 %2").arg(number++).arg(
            QFileInfo(name).fileName().replace(u'&', QStringLiteral("&&")));
        if (!QFileInfo::exists(name)) {
            text += QStringLiteral(" (файл не найден)");
        }
        QAction* action = m_recentMenu->addAction(text, this, [this, name] { openRecent(name); });
        action->setData(name);
        action->setStatusTip(QDir::toNativeSeparators(name));
        action->setToolTip(QDir::toNativeSeparators(name));
    }
    m_recentMenu->addSeparator();
    m_recentMenu->addAction(QStringLiteral("&Очистить список"), this, [] { RecentMaps::clear(); });
}

void MapMainWindow::openRecent(const QString& fileName)
{
    if (QFileInfo::exists(fileName)) {
        openElsewhere(fileName);
        return;
    }
    const QString shown = QDir::toNativeSeparators(fileName);
    QMessageBox box(QMessageBox::Warning, windowTitle(),
        QStringLiteral("Карта «%1» не найдена: файл переименован, перенесён или удалён.").arg(shown),
        QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("MissingRecentMap"));
    QPushButton* find = box.addButton(QStringLiteral("&Найти..."), QMessageBox::AcceptRole);
    QPushButton* drop = box.addButton(QStringLiteral("&Убрать из списка"), QMessageBox::DestructiveRole);
    box.setDefaultButton(find);
    box.exec();
    if (box.clickedButton() == drop) {
        RecentMaps::remove(fileName);
        return;
    }
    if (box.clickedButton() != find) {
        return;
    }
    QString found;
    try {
        found = FindMissingFile(fileName, QStringLiteral("geojson"), QStringLiteral("Карты GeoJSON (*.geojson *.json)"),
            QStringLiteral("Открыть карту"), QStringLiteral("Где карта «%1»?").arg(QFileInfo(fileName).fileName()));
    } catch (const EFileFindException&) {
        return; // the user gave up; the list stays as it was
    }
    RecentMaps::replace(fileName, found);
    openElsewhere(found);
}

void MapMainWindow::setupToolbarSet()
{
    // The bars sit on a dock across the top of the window, held by a bar of
    // the window's own that the user neither moves nor hides.
    auto* holder = new QToolBar(QStringLiteral("Панели инструментов"), this);
    holder->setObjectName(QStringLiteral("ToolbarDockHolder"));
    holder->setMovable(false);
    holder->setFloatable(false);
    holder->setContextMenuPolicy(Qt::PreventContextMenu);
    holder->toggleViewAction()->setVisible(false);
    holder->setStyleSheet(QStringLiteral("QToolBar { border: 0px; padding: 0px; spacing: 0px; }"));
    m_toolbarDock = new ToolbarDock(holder);
    holder->addWidget(m_toolbarDock);
    addToolBar(Qt::TopToolBarArea, holder);

    m_toolbarSet = new TDocToolbars(this);
    m_toolbarSet->SetDock(m_toolbarDock);
    m_toolbarSet->SetActionList(m_commands);
    m_toolbarDock->setToolbarSet(m_toolbarSet);
    TToolbarSettings& settings = ToolbarSettings();
    settings.ToolbarImageList = m_images;
    settings.ToolbarHostClass = &ToolbarDock::staticMetaObject;
    settings.CustomizeToolbarsProc = [](TDocToolbars* set) {
        if (auto* window = qobject_cast<MapMainWindow*>(set->parent())) {
            window->customizeToolbars();
        }
    };
    addCommand(m_viewMenu, QStringLiteral("ViewToolbars"), QStringLiteral("&Панели инструментов..."),
        [this] { customizeToolbars(); });
    m_viewMenu->addSeparator();
}

QToolBar* MapMainWindow::addDockedToolbar(const QString& name)
{
    auto* bar = new TDockableToolbar(m_toolbarDock);
    bar->setObjectName(name);
    bar->setWindowTitle(name);
    bar->setMovable(false);
    bar->setIconSize(QSize(16, 16));
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bar, &QWidget::customContextMenuRequested, bar,
        [bar](const QPoint& at) { ToolbarPopupMenu()->popup(bar->mapToGlobal(at)); });
    bar->show();
    return bar;
}

void MapMainWindow::restoreToolbarSet()
{
    m_toolbarSet->Container = m_view;
    m_toolbarSet->UpdateFromWindow();
    m_toolbarSet->ConfigName = QStringLiteral("MapMainWindow");
    if (m_toolbarSet->LoadFromRegistry()) {
        applyToolbarSet();
    } else {
        m_toolbarDock->arrange();
    }
}

void MapMainWindow::applyToolbarSet()
{
    m_toolbarSet->ApplyToWindow();
    m_toolbarDock->arrange();
}

bool MapMainWindow::customizeToolbars()
{
    m_toolbarSet->UpdateFromWindow();
    const bool confirmed = ExecuteToolbarOptions(m_toolbarSet);
    m_toolbarDock->arrange();
    if (confirmed) {
        m_toolbarSet->UpdateFromWindow();
        // At once: a run that ends badly keeps what the user chose.
        m_toolbarSet->SaveToRegistry();
    }
    return confirmed;
}

void MapMainWindow::setupHelpMenu()
{
    m_helpMenu = menuBar()->addMenu(QStringLiteral("&Справка"));
    addCommand(
        m_helpMenu, QStringLiteral("HelpPlugins"), QStringLiteral("&Модули..."), [this] { showPluginManager(); });
    PluginModule* module = &m_plugin->module();
    try {
        const PluginInfo info = module->info();
        TPluginRecord& record = PluginManager().AddPlugin(info.name, true);
        record.Description = info.description;
        record.LegalNotice = info.legalNotice;
        record.FileName = module->fileName();
        record.About = [this, module] {
            try {
                module->about();
            } catch (const Exception& e) {
                report(e.message());
            }
        };
        m_pluginName = info.name;
    } catch (const Exception& e) {
        report(e.message());
    }
}

void MapMainWindow::showPluginManager()
{
    ExecutePluginManager(this);
}
