#pragma once

// The data browser beside the map: a window that opens a database-interface
// document (".gdi"), shows one of its datasets in the library's data browser
// and follows the map: selecting a consumer whose attribute is named like a
// field of the dataset shows the record with that attribute's value, away
// from the grid's edges. A tool window of the window that opens it, it stays
// over the map while the user works there; its columns are as wide as their
// texts, and the window as wide as its columns, within the screen.

#include <QList>
#include <QPair>
#include <QRect>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class Map;
class QComboBox;
class QLabel;
class TBrowser;
class TDataSet;
class TDataSource;
class TDatabaseInterface;
class TLinkedDataset;

// The attributes of the first selected consumer of the map and its row;
// Row is -1 when no consumer is selected. Kept in a unit of its own
// (DataBrowserSelection.cpp): the map's feature columns and the data
// browser's grid columns share the name TColumn.
QList<QPair<QString, QVariant>> SelectedConsumerAttributes(Map* map, std::int32_t& row);
// Counts changes of the map's selection.
std::uint64_t MapSelectionRevision(Map* map);
// Calls Watcher after each change of the map's selection until the handle is
// released (also safe after the map died); none without a map.
std::shared_ptr<void> WatchMapSelection(Map* map, std::function<void()> watcher);

class DataBrowserWindow : public QWidget
{
    Q_OBJECT

public:
    DataBrowserWindow(Map* map, QWidget* parent = nullptr);
    ~DataBrowserWindow() override;

    // Asks for a ".gdi" file, starting in folder, and opens it on the record
    // of the consumer selected on the map; nothing when the user cancels.
    static DataBrowserWindow* chooseAndOpen(Map* map, const QString& folder, QWidget* parent);
    // Opens the document and shows its first dataset; false with a message
    // in the status line when it cannot be read or has no dataset. Database
    // files it names by relative paths are taken from beside it.
    bool openDocument(const QString& fileName);
    // Shows the dataset of the list at Index.
    bool showDataset(int index);
    // Moves to the record of the first selected consumer that names one;
    // true when it moved.
    bool followSelection();
    // Widens each column of the grid to its title and the texts of the rows
    // read so far (a column at most half the screen wide), and makes the
    // window as wide as its columns, at most the screen's width.
    void fitColumns();

    TBrowser* Browser() const { return m_browser; }
    TDataSet* DataSet() const { return m_dataSet.get(); }
    QString StatusText() const;

protected:
    // The columns measured as laid out: the window fitted to them.
    void showEvent(QShowEvent* event) override;

private:
    class Interfaces;

    // The work area of the window's screen.
    QRect screenArea() const;
    // Makes the window wanted pixels wide, frame aside: at least room for
    // the dataset's name and the status, at most the screen's width.
    void fitWidthTo(int wanted);

    Map* m_map;
    std::unique_ptr<Interfaces> m_interfaces;
    std::unique_ptr<TDatabaseInterface> m_document;
    QList<TLinkedDataset*> m_datasets;
    std::unique_ptr<TDataSource> m_source;
    std::unique_ptr<TDataSet> m_dataSet;
    TBrowser* m_browser;
    QComboBox* m_datasetList;
    QLabel* m_status;
    // The map tells of each change of its selection; the window follows once
    // the changes of one step are done.
    std::shared_ptr<void> m_selectionWatch;
    std::atomic<bool> m_followPending {false};
    std::int32_t m_followedRow = -1;
    std::uint64_t m_seenSelection = ~std::uint64_t(0);
};
