#include "host/app/MapMainWindow.h"

#include "host/app/DataBrowserWindow.h"

#include "host/api/HostDialogs.h"
#include "host/app/MapView.h"
#include "host/core/PluginHost.h"
#include "platform/com/ErrorInfo.h"
#include "sx/base/PrgrAbrt.h"
#include "sx/controls/PrgrDlg.h"
#include "sx/controls/PrgrWnd.h"
#include "sx/controls/VelkaResRegs.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>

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
    watcher.setFuture(QtConcurrent::run([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    // The finished signal comes through the event queue even when the work
    // is done before the loop runs.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    watcher.waitForFinished();
    if (failure) {
        std::rethrow_exception(failure);
    }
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

    m_fileMenu = menuBar()->addMenu(QStringLiteral("&Файл"));
    m_saveAction = m_fileMenu->addAction(QStringLiteral("&Сохранить"), this, [this] { save(); });
    m_saveAction->setShortcut(QKeySequence::Save);
    m_saveAction->setEnabled(false);
    m_dataAction = m_fileMenu->addAction(QStringLiteral("&Данные..."), this,
        [this] { DataBrowserWindow::chooseAndOpen(m_opened.item->map(), this); });
    m_dataAction->setEnabled(false);
    m_fileMenu->addSeparator();
    QAction* quitAction = m_fileMenu->addAction(QStringLiteral("В&ыход"), this, &QWidget::close);
    quitAction->setShortcut(QKeySequence::Quit);
    m_viewMenu = menuBar()->addMenu(QStringLiteral("&Вид"));
    m_viewMenu
        ->addAction(QStringLiteral("&Вся карта"), this,
            [this] {
                if (m_view) {
                    m_view->fit();
                }
            })
        ->setShortcut(Qt::Key_Home);
    m_viewMenu->addAction(QStringLiteral("&Крупнее"), this, [this] { zoomView(2); })->setShortcut(QKeySequence::ZoomIn);
    m_viewMenu->addAction(QStringLiteral("&Мельче"), this, [this] { zoomView(0.5); })
        ->setShortcut(QKeySequence::ZoomOut);

    // The layer the plug-in's modes work on, as the user chooses it.
    m_layersBar = addToolBar(QStringLiteral("Слои"));
    m_layersBar->setObjectName(QStringLiteral("Слои"));
    m_layersBar->addWidget(new QLabel(QStringLiteral(" Активный слой: "), m_layersBar));
    m_activeLayer = new QComboBox(m_layersBar);
    m_activeLayer->setObjectName(QStringLiteral("ActiveLayer"));
    m_layersBar->addWidget(m_activeLayer);
    connect(m_activeLayer, &QComboBox::activated, this, [this](int index) {
        Map* map = m_opened.item->map();
        map->setActiveLayer(map->layer(m_activeLayer->itemData(index).toInt()));
    });
    addToolBarBreak();

    m_modesBar = addToolBar(QStringLiteral("Режимы"));
    m_modesBar->setObjectName(QStringLiteral("Режимы"));
    m_modesBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    setWindowTitle(QStringLiteral("Geldarro"));
    resize(initialSize);
    qApp->installEventFilter(this);
    // The host's long work (opening, saving) shows its progress as the plug-in's does.
    InitializePrgrDlg();
    InitializeProgressWindow();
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
}

void MapMainWindow::showMap(const MapDocument& document)
{
    const QString caption = document.caption.isEmpty() ? QFileInfo(m_fileName).completeBaseName() : document.caption;
    m_opened = openMapDocument(*m_application, document, caption, initialSize);
    Map* map = m_opened.item->map();
    m_savedRevision = map->store().revision();
    m_savedValues = keptValues();

    m_view = new MapView(m_opened.window.get(), this);
    setCentralWidget(m_view);
    connect(m_view, &MapView::modeClickFailed, this, &MapMainWindow::report);
    connect(m_view, &MapView::modeClicked, this, &MapMainWindow::updateModified);
    connect(m_view, &MapView::cursorMoved, this, [this](const QPointF& at) {
        statusBar()->showMessage(QStringLiteral("X: %1  Y: %2").arg(at.x(), 0, 'f', 2).arg(at.y(), 0, 'f', 2), 3000);
    });
    map->setRefreshHandler([this] {
        if (m_view) {
            m_view->update();
        }
        updateModified();
    });
    map->setModesChangedHandler([this] { scheduleRebuild(); });
    if (!map->activeLayer()) {
        for (MapLayer* layer : map->layers()) {
            if (!layer->isGroup()) {
                map->setActiveLayer(layer);
                break;
            }
        }
    }
    m_saveAction->setEnabled(true);
    m_dataAction->setEnabled(true);
    setWindowTitle(QStringLiteral("%1[*] — Geldarro").arg(caption));
    rebuild();
    statusBar()->showMessage(QStringLiteral("Карта «%1» открыта").arg(QDir::toNativeSeparators(m_fileName)), 5000);
}

MapMainWindow::~MapMainWindow()
{
    qApp->removeEventFilter(this);
    setHostStatusHandler({});
    setHostSelectionAreaHandler({});
    FinalizeProgressWindow();
    FinalizePrgrDlg();
    if (m_opened.item) {
        Map* map = m_opened.item->map();
        map->setRefreshHandler({});
        map->setModesChangedHandler({});
    }
    // The view reaches the map window: it goes before the window does.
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
    const ModeClickResult result = m_opened.window->chooseMode(mode);
    if (FAILED(result.status)) {
        report(result.description);
    }
    if (QAction* action = modeAction(mode ? mode->identifier() : QString())) {
        action->setChecked(true);
    }
    if (mode) {
        statusBar()->showMessage(mode->statusHint().isEmpty() ? mode->hint() : mode->statusHint(), 5000);
    }
}

void MapMainWindow::executeAction(const QString& name)
{
    Action* action = m_opened.item->map()->actions()->find(name);
    if (!action) {
        report(QStringLiteral("На карте нет действия «%1»").arg(name));
        return;
    }
    const ComPtr<Action> held(action);
    const HRESULT status = action->execute();
    if (FAILED(status)) {
        report(descriptionOf(status));
    }
    // The action may have set up modes, toolbars or menus anew.
    scheduleRebuild();
    m_view->update();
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
    return m_opened.item
        && (m_opened.item->map()->store().revision() != m_savedRevision || keptValues() != m_savedValues);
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
        // input, and the progress window holds it once it shows.
        const QScopedValueRollback working(m_working, true);
        runWithProgress(QStringLiteral("Сохранение карты..."), [this] { writeMapFile(m_fileName, *m_opened.item); });
    } catch (const EMapFileError& e) {
        QMessageBox::critical(this, windowTitle(), e.message());
        return false;
    }
    m_savedRevision = m_opened.item->map()->store().revision();
    m_savedValues = keptValues();
    updateModified();
    statusBar()->showMessage(QStringLiteral("Карта сохранена в «%1»").arg(QDir::toNativeSeparators(m_fileName)), 5000);
    return true;
}

bool MapMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType() && watched != this
        && watched->metaObject()->indexOfSignal("flashPoint(QPointF)") >= 0) {
        // By name: the plug-in's windows are no types the host knows.
        connect(watched, SIGNAL(flashPoint(QPointF)), this, SLOT(flashPoint(QPointF)), Qt::UniqueConnection);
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
    event->accept();
}

QAction* MapMainWindow::modeAction(const QString& identifier) const
{
    for (QAction* action : m_modeGroup ? m_modeGroup->actions() : QList<QAction*>()) {
        if (action->data().toString() == identifier) {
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
    rebuildModes();
    rebuildToolbars();
    rebuildMenus();
    rebuildLayers();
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
    delete m_modeGroup;
    m_modeGroup = new QActionGroup(this);
    CustomMapMode* current = m_opened.item->map()->view()->currentMode();
    QAction* pointer = m_modesBar->addAction(QStringLiteral("Указатель"));
    pointer->setToolTip(QStringLiteral("Перемещение и масштаб карты, без режима"));
    pointer->setData(QString());
    pointer->setCheckable(true);
    pointer->setChecked(!current);
    m_modeGroup->addAction(pointer);
    connect(pointer, &QAction::triggered, this, [this] { chooseMode(nullptr); });
    for (const ComPtr<CustomMapMode>& mode : m_opened.item->map()->modes()->modes()) {
        QAction* action = m_modesBar->addAction(icon(mode->imageIndex()), mode->caption());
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

void MapMainWindow::rebuildToolbars()
{
    for (QToolBar* toolbar : std::as_const(m_mapToolbars)) {
        removeToolBar(toolbar);
        toolbar->deleteLater();
    }
    m_mapToolbars.clear();
    for (const ComPtr<DocToolbar>& source : m_opened.item->toolbars()->toolbars()) {
        if (!source->isVisible()) {
            continue;
        }
        QToolBar* toolbar = addToolBar(source->name());
        toolbar->setObjectName(source->name());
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
            QAction* action = menu->addAction(icon(bound ? bound->imageIndex() : -1), caption);
            action->setEnabled(bound != nullptr);
            const QString name = item->actionName();
            connect(action, &QAction::triggered, this, [this, name] { executeAction(name); });
        }
        menuBar()->addMenu(menu);
        m_mapMenus.append(menu);
    }
}
