#include "host/app/DataBrowserWindow.h"

#include "sx/base/FileManager.h"
#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/databases/ADODbs.h"
#include "sx/databases/BDEDbs.h"
#include "sx/databases/Browsers.h"
#include "sx/databases/DbDefs.h"
#include "sx/databases/LinkedParams.h"

#include "platform/core/OpenedPath.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

// The application's list of documents: the one open document.
class DataBrowserWindow::Interfaces : public TDatabaseInterfaces
{
public:
    void Changed() override { }
    void Login(const QString&, QString&, QString&, bool& handled) override { handled = false; }
    QList<TDatabaseInterface*> GetInterfaces() override { return documents; }

    QList<TDatabaseInterface*> documents;
};

namespace {

void collectDatasets(TLinkedDatabaseFolder& folder, QList<TLinkedDataset*>& into)
{
    for (int i = 0; i < folder.Count(); ++i) {
        TLinkedDatabaseItem* item = folder.Items(i);
        if (auto* dataset = dynamic_cast<TLinkedDataset*>(item)) {
            into << dataset;
        } else if (auto* inner = dynamic_cast<TLinkedDatabaseFolder*>(item)) {
            collectDatasets(*inner, into);
        }
    }
}

// A database file that a document names by a relative path lies beside the
// document, whatever folder Geldarro was started in: the BDE kind's folder
// (PATH) and the SQLite data source of the ADO kind.
void resolveBesideDocument(TDatabaseInterface& document, const QString& fileName)
{
    // As the system opens it: ".." after a folder reached through a link
    // leads up from where the link leads.
    const auto beside = [&fileName](const QString& path) {
        return !path.isEmpty() && path != QLatin1String(":memory:") && QFileInfo(path).isRelative()
            ? AbsoluteBeside(fileName, path)
            : path;
    };
    for (int i = 0; i < document.DatabaseCount(); ++i) {
        if (auto* bde = dynamic_cast<TLinkedBDEDatabase*>(document.Databases(i))) {
            if (const QString path = bde->Directory(); beside(path) != path) {
                bde->SetDirectory(beside(path));
            }
        } else if (auto* ado = dynamic_cast<TLinkedADODatabase*>(document.Databases(i))) {
            const QString text = ado->ConnectionString();
            const QList<TConnectionStringPart> parts = ConnectionStringParts(text);
            const bool sqlite = std::none_of(parts.begin(), parts.end(), [](const TConnectionStringPart& part) {
                return part.name.trimmed().compare(QLatin1String("Provider"), Qt::CaseInsensitive) == 0
                    && !part.value.contains(QLatin1String("SQLite"), Qt::CaseInsensitive);
            });
            for (int k = 0; sqlite && k < parts.size(); ++k) {
                const QString path = parts[k].value.trimmed();
                if (parts[k].name.trimmed().compare(QLatin1String("Data Source"), Qt::CaseInsensitive) == 0
                    && beside(path) != path) {
                    ado->SetConnectionString(ReplaceConnectionStringPart(text, k, parts[k].name, beside(path)));
                    break;
                }
            }
        }
    }
}

// The narrowest the window gets for a dataset of few narrow columns: room
// for the dataset's name and the status line.
constexpr int NarrowestWidth = 320;

} // namespace

DataBrowserWindow::DataBrowserWindow(Map* map, QWidget* parent)
    // A tool window of its parent: the window manager keeps it over the map
    // window, which a click on the map would otherwise raise over it.
    : QWidget(parent, Qt::Tool)
    , m_map(map)
    , m_interfaces(std::make_unique<Interfaces>())
    , m_source(std::make_unique<TDataSource>())
    , m_browser(new TBrowser(this))
    , m_datasetList(new QComboBox(this))
    , m_status(new QLabel(this))
{
    setObjectName(QStringLiteral("DataBrowserWindow"));
    setWindowTitle(QStringLiteral("Данные"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_datasetList);
    layout->addWidget(m_browser, 1);
    layout->addWidget(m_status);
    m_browser->SetInterfaceList(m_interfaces.get());
    connect(m_datasetList, &QComboBox::currentIndexChanged, this, [this](int index) { showDataset(index); });
    // A selection of many rows tells of each: the window follows once, after them.
    m_selectionWatch = WatchMapSelection(m_map, [this] {
        if (!m_followPending.exchange(true)) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_followPending = false;
                    followSelection();
                },
                Qt::QueuedConnection);
        }
    });
    resize(640, 360);
}

DataBrowserWindow::~DataBrowserWindow()
{
    m_selectionWatch.reset();
    m_browser->SetDataSource(nullptr);
    m_source->SetDataSet(nullptr);
    m_dataSet.reset();
}

DataBrowserWindow* DataBrowserWindow::chooseAndOpen(Map* map, const QString& folder, QWidget* parent)
{
    // The title and the filter of the file manager's type of such documents.
    InitializeDbDefs();
    const QList<int> type {DatabaseInterfaceFileType()};
    const TFileManager& files = FileManager();
    const QString name = QFileDialog::getOpenFileName(parent, files.GetDialogTitle(type), folder,
        QStringLiteral("%1 (*%2)").arg(files.GetFilterName(type), files.GetDefaultExt(DatabaseInterfaceFileType())));
    if (name.isEmpty()) {
        return nullptr;
    }
    auto* window = new DataBrowserWindow(map, parent);
    window->openDocument(name);
    // On the record of the consumer selected already, not after the first
    // look; once shown, so that the grid knows how many rows it shows.
    window->show();
    window->followSelection();
    return window;
}

bool DataBrowserWindow::openDocument(const QString& fileName)
{
    // The formats a document may be written in; registering twice changes nothing.
    InitializePrpStrmsOld();
    InitializePrpStrmsBin();
    InitializePrpStrmsXML();
    m_browser->SetDataSource(nullptr);
    m_dataSet.reset();
    m_datasets.clear();
    m_interfaces->documents.clear();
    try {
        m_document = TDatabaseInterface::CreateFromFile(fileName);
    } catch (const Exception& e) {
        // A missing file the user did not locate ends silently; say which it was.
        m_status->setText(e.message().isEmpty() ? QStringLiteral("Файл не открыт: %1").arg(fileName) : e.message());
        return false;
    }
    resolveBesideDocument(*m_document, fileName);
    m_document->Owner = m_interfaces.get();
    m_interfaces->documents << m_document.get();
    for (int i = 0; i < m_document->DatabaseCount(); ++i) {
        collectDatasets(*m_document->Databases(i)->RootFolder(), m_datasets);
    }
    const QSignalBlocker quiet(m_datasetList);
    m_datasetList->clear();
    for (TLinkedDataset* dataset : std::as_const(m_datasets)) {
        m_datasetList->addItem(dataset->Name);
    }
    if (m_datasets.isEmpty()) {
        m_status->setText(QStringLiteral("В документе нет наборов данных"));
        return false;
    }
    return showDataset(0);
}

bool DataBrowserWindow::showDataset(int index)
{
    if (index < 0 || index >= m_datasets.size()) {
        return false;
    }
    TLinkedDataset* dataset = m_datasets.at(index);
    m_browser->SetDataSource(nullptr);
    m_source->SetDataSet(nullptr);
    m_dataSet.reset(dataset->OpenDataSet(nullptr, /*applyItems=*/true));
    m_followedRow = -1;
    if (!m_dataSet) {
        m_status->setText(dataset->GetStatusText());
        return false;
    }
    m_source->SetDataSet(m_dataSet.get());
    m_browser->BrowserItems().Assign(dataset->BrowserItems());
    m_browser->SetLinkedDataset(dataset);
    m_browser->SetDataSource(m_source.get());
    m_browser->Refresh();
    m_status->setText(dataset->GetStatusText());
    fitColumns();
    return true;
}

void DataBrowserWindow::fitColumns()
{
    TBrowserGrid* grid = m_browser->Grid();
    if (!grid || m_browser->Style != bsGrid || !grid->model()) {
        return;
    }
    const QRect area = screenArea();
    // Public in the view's base class only.
    const QAbstractItemView* view = grid;
    std::vector<TColumn>& columns = grid->Columns();
    int columnsWidth = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int column = int(i);
        if (!columns[i].Separator) {
            const int wanted
                = std::max(grid->horizontalHeader()->sectionSizeHint(column), view->sizeHintForColumn(column));
            columns[i].Width = std::clamp(wanted, columns[i].Width, std::max(area.width() / 2, columns[i].Width));
        }
        columnsWidth += columns[i].Width;
    }
    grid->ColumnsChanged();
    // Before the window is laid out, what lies beside the columns is reckoned
    // from its parts; once shown, it is measured (showEvent).
    const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
    const int beside = margins.left() + margins.right() + 2 * grid->frameWidth()
        + (grid->verticalHeader()->isHidden() ? 0 : grid->verticalHeader()->sizeHint().width())
        + grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid);
    fitWidthTo(
        isVisible() ? width() + grid->horizontalHeader()->length() - grid->viewport()->width() : columnsWidth + beside);
}

void DataBrowserWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (TBrowserGrid* grid = m_browser->Grid(); grid && m_browser->Style == bsGrid) {
        fitWidthTo(width() + grid->horizontalHeader()->length() - grid->viewport()->width());
    }
}

QRect DataBrowserWindow::screenArea() const
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void DataBrowserWindow::fitWidthTo(int wanted)
{
    const QRect area = screenArea();
    // The window's frame, where the window system has given it one, counts too.
    const int frame = frameGeometry().width() - width();
    const int width = std::min(std::max({wanted, NarrowestWidth, minimumSizeHint().width()}), area.width() - frame);
    if (width == this->width()) {
        return;
    }
    resize(width, height());
    // Wider, it may reach past the screen's edge: back within it.
    const QRect outer = frameGeometry();
    if (isVisible() && outer.right() > area.right()) {
        move(std::max(area.left(), area.right() + 1 - outer.width()), y());
    }
}

bool DataBrowserWindow::followSelection()
{
    if (!m_map || !m_dataSet || !m_dataSet->Active() || m_dataSet->State() != dsBrowse) {
        return false;
    }
    // Walking the map costs a pass over its rows: only after the selection changed.
    const std::uint64_t revision = MapSelectionRevision(m_map);
    if (revision == m_seenSelection) {
        return false;
    }
    m_seenSelection = revision;
    std::int32_t row = -1;
    const QList<QPair<QString, QVariant>> attributes = SelectedConsumerAttributes(m_map, row);
    if (row < 0 || row == m_followedRow) {
        return false; // none selected, or already shown
    }
    for (const auto& [name, value] : attributes) {
        TField* field = m_dataSet->FindField(name);
        if (field && value.isValid() && !value.isNull() && m_dataSet->Locate(field->FieldName(), {value})) {
            m_followedRow = row;
            return true;
        }
    }
    return false;
}

QString DataBrowserWindow::StatusText() const
{
    return m_status->text();
}
