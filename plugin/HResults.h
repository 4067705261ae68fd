#pragma once

// The results window: the calculated nodes and pipe sections of a network,
// the piezometric table and graph along the path from the heat source to a
// chosen end node, the highlighting of nodes, sections or the path on the
// map, and the export of the tables to the spreadsheet application.
//
// The window reads the calculated network; it writes nothing into it but the
// Tag values ("1" or empty) that flag the path. Tables are models over the
// calculated network behind table views: a row keeps its place alone, its
// numbers are read from the network and their texts made when shown, so that
// tables of a million rows stay quick to fill and sort.

#include "host/api/_GisObjs_TLB.h"
#include "platform/core/Exception.h"
#include "sx/base/GeomDefs.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QRect>
#include <QString>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

// A picture of the window that could not be written.
TV_DECLARE_EXCEPTION(EHeatResultsError, Exception);

class QFontMetrics;
class QPainter;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;
class QToolBar;
class QToolButton;
class TPaintScroll;
class TPipeNet;
class TStorage;

// A column of a report table. Tag 10000 makes the column sort as text, -1
// keeps it from sorting; numbers show in the general format with Precision
// significant digits and at least ExpDigits exponent digits; in a Whole
// column a number past the digits is written out ("10000", "11620") rather
// than with an exponent ("1E4", "1.162E4").
struct TReportColumn
{
    QString Caption;
    int Width = 50;
    int Tag = 0;
    int Precision = 4;
    int ExpDigits = 0;
    bool Whole = false;
};

// Where the rows of a report list take their data, names and numbers from:
// each is asked for the row's position in the fill (0 for the first row
// filled), so that a table over a calculated network holds no copy of it.
struct TReportSource
{
    // The row's data: the index of its node or rib.
    std::function<int(int position)> Data;
    // Puts the row's name into name, replacing what it held.
    std::function<void(int position, QString& name)> Name;
    // values hold the columns from 2 on; the count a row has.
    std::function<void(int position, std::vector<double>& values)> Values;
    // The row's name as the network's text store keeps it (UTF-8, a lone
    // surrogate in three bytes of its own), so that names are measured
    // without being converted; optional.
    std::function<std::string_view(int position)> NameBytes;
};

class TReportWidths;

// The rows of a report list: the row number in column 0, the name in column
// 1, numbers in the others; each row carries the index of its node or rib.
// A row holds its position and its number; its name and numbers come from
// the source when asked for (a few rows shown, a column sorted or measured),
// and their texts are made when shown.
class TReportTable : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int TextColumnTag = 10000;

    TReportTable(std::vector<TReportColumn> columns, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const std::vector<TReportColumn>& Columns() const { return m_columns; }
    // The table's rows become count rows of source, in its order.
    void Fill(int count, TReportSource source);
    // Empties the table for rows added up to EndFill, which the views learn
    // of at once; the table keeps what they hold.
    void BeginFill();
    // values hold the columns from 2 on; the row number comes with SetTableN.
    void AddRow(int data, QStringView name, const std::vector<double>& values);
    void EndFill();
    int RowData(int row) const { return m_source.Data(rowAt(row).position); }
    // The text of a row's name column, valid until the next question to the table.
    QStringView RowName(int row) const;
    // The numbers of a row, from column 2 on, valid as RowName's.
    std::span<const double> Values(int row) const;
    // The text shown in a cell; empty for a cell the row does not have.
    QString Text(int row, int column) const;
    double Number(int row, int column) const;
    // The width of the widest text of the column in metrics, over all its
    // rows: each text's characters' advances summed (no desktop font kerns
    // digits, and kerning only narrows).
    int WidestText(int column, const QFontMetrics& metrics) const;
    // The same for every column at once, each row's numbers asked for once
    // and few of them spelt.
    std::vector<int> WidestTexts(const QFontMetrics& metrics) const;

    // The list's sort state: the sort column plus 1000 times the direction
    // (0 ascending, 1 descending). 1 at start, so that a first click on the
    // name sorts it descending.
    int Tag = 1;
    // Orders the rows by Tag: names ordinally by UTF-16 code units, numbers by value.
    void Sort();
    // Writes 1, 2, 3, ... as the row numbers in the current order.
    void Number();

private:
    friend class TReportWidths;
    struct Row
    {
        int position = 0;
        int number = 0;
    };
    Row rowAt(int row) const { return m_rows.empty() ? Row {row, m_numbered ? row + 1 : 0} : m_rows[std::size_t(row)]; }
    // The rows in the fill's order held one by one, so that they can take another.
    void holdRows();
    // The row at position's numbers, asked of the source once for a run of questions.
    const std::vector<double>& valuesAt(int position) const;
    // Empties what AddRow keeps and makes it the source.
    void resetAddedRows();
    QVariant alignment(int column) const;

    std::vector<TReportColumn> m_columns;
    // The rows in an order of their own, once sorted; empty while they keep
    // the fill's order, each row at its position, numbered or not.
    std::vector<Row> m_rows;
    int m_rowCount = 0;
    bool m_numbered = false;
    TReportSource m_source;
    // What AddRow added: the names side by side and the numbers one after
    // another, row k's from m_valueStarts[k] to m_valueStarts[k + 1].
    std::vector<int> m_addedData;
    QString m_names;
    std::vector<qsizetype> m_nameStarts;
    std::vector<double> m_values;
    std::vector<std::size_t> m_valueStarts;
    bool m_filling = false;
    // Counts the fills, so that a measure of the rows of an earlier one ends.
    int m_fills = 0;
    mutable int m_cachedPosition = -1;
    mutable std::vector<double> m_cachedValues;
    mutable QString m_cachedName;
};

// Every column of view (over a TReportTable) as wide as its widest text as
// the view draws it, measured over all the rows, and never narrower than
// its designed width or its caption; the name column no wider than
// MaxNameColumnWidth.
void FitReportColumns(QTableView* view);
inline constexpr int MaxNameColumnWidth = 300;

// Where a point's label goes on a curve of the graph: the last point's
// above, the first's and the others' below when the next point is higher,
// else above; none for a point that the next one all but covers (within
// 0.001 in distance and in height).
enum class TCurveLabelPlace { None, Above, Below };
// Places labels one after another: each takes the first of its candidate
// rectangles that meets no label placed before it, and none (an empty
// rectangle) when every candidate does. Labels are kept by their left edge,
// so that a new one is checked only against its neighbours.
class TLabelPlacer
{
public:
    QRect Place(const std::vector<QRect>& candidates);
    void Clear();

private:
    bool isFree(const QRect& rect) const;

    std::multimap<int, QRect> m_byLeft;
    int m_widest = 0;
};

class TFormHeatResults : public QDialog
{
    Q_OBJECT
public:
    // Asks the host's view for a point the user clicks on the map; null when
    // the user gave none. The default asks the view through its dispatch
    // interface ("PickPoint").
    using TPointPicker = std::function<ComPtr<IPoint>(IMapContainer* view)>;

    TFormHeatResults(TPipeNet& net, IApplication* application, QWidget* owner = nullptr);
    ~TFormHeatResults() override;

    // Fills the tables, chooses the initial end node and builds the path.
    void Prepare();

    // Flags the path from endNode back to the source in the parts' Tag.
    void MarkTrace(int endNode);
    // The piezometric table and the graph's points and bounds along the flagged path.
    void CalcMass();
    // A click on a column header of listView.
    void ColumnClick(QTableView* listView, int column);
    void SetTableN(QTableView* listView);

    // Where the export wrote the workbook, and whether a program of the
    // desktop opened it.
    struct TWorkbookWritten
    {
        QString FileName;
        bool Opened = false;
    };
    // Writes the shown tables to a new workbook of the spreadsheet application
    // and shows it; with fileName the workbook is saved there first.
    TWorkbookWritten ExportTables(const QString& fileName = {});

    TReportTable* Table(QTableView* listView) const;
    // Whether every table's columns are fitted to all its rows: a large table
    // is fitted to the rows first in view at once, to the rest in idle time.
    bool ColumnsFitted() const { return m_pendingFits.empty(); }

    // What a run without a user shows: the tables of the three table tabs as
    // tab-separated lines under their tab captions (as PrintHeatResults
    // prints them, read back from UTF-8), and the window pictured with the
    // graph tab open, written all or nothing (why the file could not be
    // written; empty when it was).
    QString TablesText() const;
    QString SaveScreenshot(const QString& fileName);

    // The path: points from the source outward.
    int PointCount() const { return m_pointCount; }
    const std::vector<double>& Distances() const { return m_distance; }
    const std::vector<double>& SupplyHeads() const { return m_supplyHead; }
    const std::vector<double>& ReturnHeads() const { return m_returnHead; }
    const std::vector<double>& RelativeHeights() const { return m_relativeHeight; }
    const std::vector<double>& Heights() const { return m_height; }
    double LowestHeight() const { return m_lowestHeight; }
    // The rectangles of the graph's labels as last drawn.
    const std::vector<QRect>& LabelRects() const { return m_labelRects; }
    // A value written along an axis of the graph, where it was drawn.
    struct TAxisLabel
    {
        QRect Rect;
        QString Text;
    };
    // The values along the distance axis and along the head axis as last drawn.
    const std::vector<TAxisLabel>& XAxisLabels() const { return m_xAxisLabels; }
    const std::vector<TAxisLabel>& YAxisLabels() const { return m_yAxisLabels; }
    double XMin() const { return m_xMin; }
    double YMin() const { return m_yMin; }
    double XMax() const { return m_xMax; }
    double YMax() const { return m_yMax; }

    TPointPicker PointPicker;

    QPushButton* ButtonOK;
    QTabWidget* PageControl;
    QWidget* TabSheetNodes;
    QWidget* TabSheetRibs;
    QWidget* TabSheetGraphicTable;
    QWidget* TabSheetGraphic;
    QTableView* ListViewNodes;
    QTableView* ListViewRibs;
    QTableView* ListViewGraphic;
    TPaintScroll* PaintScroll1;
    QToolBar* ToolBar1;
    QToolButton* ButtonFlash;
    QToolButton* ButtonXLS;
    QToolButton* ButtonSelectPoint;
    TStorage* Storage1;

public Q_SLOTS:
    void ListViewNodesColumnClick(int column);
    void ListViewNodesDblClick();
    void ButtonFlashMouseMove();
    void ButtonXLSClick();
    void ButtonSelectPointClick();
    void PaintScroll1Resize();
    void PaintScroll1DrawLayer(const TModelRect& rect, QPainter* canvas, quint32 userData, bool& show);

protected:
    // Enter and Esc close with OK; only the window's close button closes without.
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableView* makeListView(QWidget* tab, std::vector<TReportColumn> columns);
    void fillNodes();
    void fillRibs();
    // The window steps aside while the user looks at the map, and comes back
    // in the state and place it had.
    void hideForMap();
    void showAfterMap();
    // Asks the host to bring what was highlighted into view.
    void showSelectionOnMap();
    // Every column of the node table in view, within the screen.
    QSize initialSize() const;
    // Fits view's columns to its first rows now, and to the rest a run of rows
    // at a time in idle time (fitNextRows).
    void fitColumns(QTableView* view);
    void fitNextRows();
    // Whether the path has more points than the graph has room for apart:
    // then its curves are drawn thinned to the pixels, and only points that
    // stand apart on the screen take their rectangles and labels.
    bool pathIsLong() const;
    // Of a long path, the points that stand apart on the screen, in m_readablePoints.
    void findReadablePoints();
    void drawCurve(
        QPainter* canvas, const std::vector<double>& heights, const std::vector<double>& labels, const QColor& color);
    // Round values along both axes, each with its tick, where they find room.
    void drawAxisValues(QPainter* canvas);
    // Draws text at rect and keeps it in labels, unless rect leaves the
    // canvas or meets a label drawn before.
    void drawAxisValue(QPainter* canvas, const QRect& rect, const QString& text, std::vector<TAxisLabel>& labels);
    // Where a label goes: the first free candidate around the point, the
    // place the curve prefers first; an empty rectangle when none is free.
    QRect placeLabel(const QPoint& point, const QSize& size, TCurveLabelPlace preferred, int dx);
    void resetHighlight();
    // Highlights what the open tab has selected, with the window stepped
    // aside meanwhile and back in its place afterwards.
    void highlightSelected();
    void highlightNode(int index);
    void highlightRib(int index);
    void highlightPath();
    void refreshView();
    void applyPendingExtents();
    int nodeAtPoint(double x, double y, double tolerance) const;
    // Runs a handler; a failure is shown and the window stays open.
    void guarded(const std::function<void()>& handler);

    TPipeNet& m_net;
    ComPtr<IApplication> m_application;
    ComPtr<IMapContainer> m_view;
    Qt::WindowStates m_shownState;
    QByteArray m_shownGeometry;

    int m_pointCount = 0;
    std::vector<double> m_distance;
    std::vector<double> m_supplyHead;
    std::vector<double> m_returnHead;
    std::vector<double> m_relativeHeight;
    std::vector<double> m_height;
    // The path's nodes by their index, from the source.
    std::vector<int> m_pathNodes;
    double m_lowestHeight = 0;
    double m_xMin = 0, m_yMin = 0, m_xMax = 0, m_yMax = 0;
    bool m_extentsPending = false;
    std::vector<QRect> m_labelRects;
    std::vector<std::size_t> m_readablePoints;
    std::vector<TAxisLabel> m_xAxisLabels;
    std::vector<TAxisLabel> m_yAxisLabels;
    TLabelPlacer m_labelPlacer;
    // The tables whose rows are still being measured, the first measured first.
    std::vector<std::pair<QTableView*, std::unique_ptr<TReportWidths>>> m_pendingFits;
    QTimer* m_fitTimer = nullptr;
};

// The values an axis of the graph marks from from to to: the multiples
// within the range of a step of 1, 2 or 5 times a power of ten, the least
// such step that gives at most maxCount steps; none for a range that is
// empty or not finite.
std::vector<double> AxisTicks(double from, double to, int maxCount);

// A value an axis of the graph marks, and its text.
struct TAxisValue
{
    double Value = 0;
    QString Text;
};
// The values an axis from from to to, pixels long, marks along (Qt::Horizontal
// for the distance axis, whose texts stand side by side; Qt::Vertical for the
// head axis): round values (AxisTicks) as many as leave each text its room
// and a blank between neighbours in metrics, written out whole with the
// digits that tell neighbours apart (11000000, 12000000; 0,2, 0,4).
std::vector<TAxisValue> AxisValues(
    double from, double to, double pixels, Qt::Orientation along, const QFontMetrics& metrics);

std::vector<TCurveLabelPlace> CurveLabelPlaces(
    const std::vector<double>& distances, const std::vector<double>& heights, int count);

// The placer's answers for labels in this order.
std::vector<QRect> PlaceLabels(const std::vector<std::vector<QRect>>& candidates);

// The path's initial end node: the leaf with the smallest available head,
// the earlier one of equals; node 0 when no leaf has less than the source.
int InitialEndNode(const TPipeNet& net);

// What a run without a user asks of the window besides its tables: the
// workbook to write (the export button pressed with this name) and the
// picture of the window with the graph tab open; empty for none.
struct THeatResultsOutput
{
    QString Workbook;
    QString Screenshot;
};

// A run without a user: writes the tables of the window over the calculated
// network to out (UTF-8) under their tab captions, row by row as the window
// fills them, then the workbook and the picture asked for. Only these build
// the window; a failure to write either raises with the reason.
void PrintHeatResults(TPipeNet& net, IApplication* application, const THeatResultsOutput& output, FILE* out);

// Builds and shows the window modally over the calculated network; true when
// it closed with OK. A failure before the window shows goes to the caller.
bool ShowHeatResults(TPipeNet& net, IApplication* application);
