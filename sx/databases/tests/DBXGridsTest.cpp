/*
 * Tests the database grid from its helper functions up to the painted widget. The first tests need
 * no database: they cover check states, images, the pick list search and the options. The two
 * fixtures then fill a table on SQLite or PostgreSQL and chain connection, table, data source and
 * grid, so that a model index leads to a stored record and an edit or a key press leads back to
 * it. Drawing is checked by sampling pixels of grabbed images, some of which are also saved under
 * names that carry the backend.
 */
#include "sx/databases/DBXGrids.h"

#include "sx/databases/SqlDataSets.h"

#include "DbFixture.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

using namespace dbtest;

namespace {

TEST(DBXGrids, CheckStatesOfValues)
{
    // Each list holds its items between semicolons, and a value has to equal a whole item, case
    // aside. "ES" is contained in "YES" but equals neither "Y" nor "YES", so it is grayed like
    // null and unknown texts. The Boolean cases show their state although "true" and "false" stand
    // in neither list.
    const QString checked = QStringLiteral("Y;YES");
    const QString unchecked = QStringLiteral("N;NO");
    const struct
    {
        const char* name;
        QVariant value;
        TFieldType type;
        TFieldCheckState state;
    } cases[] = {
        {"WholeItemIgnoringCase", QStringLiteral("yes"), ftString, csChecked},
        {"Unchecked", QStringLiteral("no"), ftString, csUnchecked},
        {"PartOfAnItem", QStringLiteral("ES"), ftString, csGrayed},
        {"Other", QStringLiteral("maybe"), ftString, csGrayed},
        {"Null", QVariant(), ftString, csGrayed},
        {"BooleanTrue", true, ftBoolean, csChecked},
        {"BooleanFalse", false, ftBoolean, csUnchecked},
        {"BooleanNull", QVariant(), ftBoolean, csGrayed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FieldCheckState(c.value, c.type, checked, unchecked), c.state) << c.name;
    }
}

TEST(DBXGrids, BlobIcons)
{
    // The four kinds are numbered 0 to 3 and the flag adds 4 for the empty variant: a picture is
    // 2, an empty one 2 + 4 = 6, an empty OLE object 3 + 4 = 7. A field type without an image
    // gives -1.
    EXPECT_EQ(BlobImageIndex(ftMemo, false), 1);
    EXPECT_EQ(BlobImageIndex(ftGraphic, true), 6);
    EXPECT_EQ(BlobImageIndex(ftBlob, false), 0);
    EXPECT_EQ(BlobImageIndex(ftParadoxOle, true), 7);
    EXPECT_EQ(BlobImageIndex(ftString, false), -1);
}

TEST(DBXGrids, ElevenImagesInTheirOrder)
{
    // The position in this array is the image index, so the order here must match the one the grid
    // uses; BlobImageIndex relies on the empty variants following the first four.
    const char* const names[]
        = {"SX_DBG_BLOB", "SX_DBG_MEMO", "SX_DBG_PICT", "SX_DBG_OLE", "SX_DBG_BLOB_EMPTY", "SX_DBG_MEMO_EMPTY",
            "SX_DBG_PICT_EMPTY", "SX_DBG_OLE_EMPTY", "SX_DBG_CHECKED", "SX_DBG_UNCHECKED", "SX_DBG_GRAYED"};
    ASSERT_EQ(DBXGridImageCount, 11);
    // A sheet of every image four times enlarged, to look at.
    QImage sheet(DBXGridImageCount * 72, 72, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < DBXGridImageCount; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(DBXGridImageName(i), QString::fromLatin1(names[i]));
        const QImage& image = DBXGridImage(i);
        EXPECT_EQ(image.size(), DBXGridImage(0).size()) << "sized by the first";
        // Compares addresses, not pixels: a second call has to return a reference to the very same
        // image.
        EXPECT_EQ(&image, &DBXGridImage(i)) << "drawn once and shared";
        // Comparing with the earlier images alone covers each pair once, 11 * 10 / 2 = 55 in
        // total, and catches an image drawn twice under two names.
        for (int j = 0; j < i; ++j) {
            EXPECT_NE(image, DBXGridImage(j)) << "differs from " << names[j];
        }
        // Each image gets a 72 pixel wide slot with a margin of 4 around its 64 pixels, so image 2
        // starts at x = 148.
        painter.drawImage(QRect(i * 72 + 4, 4, 64, 64), image);
    }
    painter.end();
    sheet.save(outputPath(QStringLiteral("DBXGridImages.png")));
    // 11 is the first index past the end and must give an empty name.
    EXPECT_TRUE(DBXGridImageName(11).isEmpty());
    EXPECT_EQ(CheckStateImage(csChecked), giChecked);
    EXPECT_EQ(CheckStateImage(csUnchecked), giUnchecked);
    EXPECT_EQ(CheckStateImage(csGrayed), giGrayed);
}

TEST(DBXGrids, PickListIncrementalSearch)
{
    const QStringList items {QStringLiteral("Вихревой"), QStringLiteral("Винтовой"), QStringLiteral("Центробежный"),
        QStringLiteral("Шестерённый")};
    // The steps share one search and build on each other, so their order and times matter. A
    // result from 0 up is the item found, -1 means the key was taken but nothing starts with the
    // text, and -2 comes back when the key clears the search or is not part of it. The limit is
    // 2000 ms after the previous key: 3100 - 1100 = 2000 still appends, 5101 - 3100 = 2001 starts
    // anew.
    const struct
    {
        const char* name;
        char16_t key;
        std::int64_t at;
        int found;
        const char* text;
    } steps[] = {
        {"FirstLetter", u'в', 1000, 0, "в"},
        {"Appended", u'и', 1100, 0, "ви"},
        {"NarrowsToTheSecond", u'н', 3100, 1, "вин"}, // exactly two seconds later: the same search
        {"APauseRestarts", u'ц', 5101, 2, "ц"},
        {"NoMatchIsConsumed", u'ш', 5200, -1, "цш"},
        {"BackspaceClears", u'\b', 5300, -2, ""},
        {"IgnoringCase", u'Ш', 5400, 3, "Ш"},
        {"ControlCharactersPass", u'\x01', 5500, -2, "Ш"},
        {"AboveTheRangePasses", u'\u0450', 5600, -2, "Ш"},
        {"EscClears", u'\x1b', 5700, -2, ""},
        {"BlankSearches", u' ', 5800, -1, " "},
    };
    TPickListSearch search;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The time is passed in as milliseconds, which lets the steps test the pause without
        // waiting.
        EXPECT_EQ(search.KeyPress(QChar(step.key), step.at, items), step.found);
        EXPECT_EQ(search.Text(), QString::fromUtf8(step.text));
    }
    // The keys follow 1 ms apart, so no pause empties the text and the length limit alone stops it
    // from reaching 40.
    search.Clear();
    for (int i = 0; i < 40; ++i) {
        search.KeyPress(QLatin1Char('x'), 10000 + i, items);
    }
    EXPECT_EQ(search.Text().size(), TPickListSearch::MaxLength) << "at most 32 characters";
}

TEST(DBXGrids, OptionsShapeTheView)
{
    // Each case gets a grid of its own, so nothing set by the previous options can hide a flag
    // that is not applied.
    const struct
    {
        const char* name;
        TDBGridOptions options;
        bool titles;
        bool indicator;
        bool resizable;
        QAbstractItemView::SelectionBehavior behavior;
        QAbstractItemView::SelectionMode mode;
        bool editable;
    } cases[] = {
        {"Default", DefaultDBGridOptions, true, true, true, QAbstractItemView::SelectItems,
            QAbstractItemView::SingleSelection, true},
        {"Bare", 0, false, false, false, QAbstractItemView::SelectItems, QAbstractItemView::SingleSelection, false},
        {"RowsOnly", dgRowLines | dgRowSelect | dgMultiSelect, false, false, false, QAbstractItemView::SelectRows,
            QAbstractItemView::ExtendedSelection, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDBXGrid grid;
        grid.SetOptions(c.options);
        EXPECT_EQ(grid.Options(), c.options);
        EXPECT_EQ(!grid.horizontalHeader()->isHidden(), c.titles);
        EXPECT_EQ(!grid.verticalHeader()->isHidden(), c.indicator);
        // The flag for resizable columns is observed through whether the header lets its sections
        // be moved.
        EXPECT_EQ(grid.horizontalHeader()->sectionsMovable(), c.resizable);
        EXPECT_FALSE(grid.showGrid()) << "the grid draws its lines itself, each kind apart";
        EXPECT_EQ(grid.selectionBehavior(), c.behavior);
        EXPECT_EQ(grid.selectionMode(), c.mode);
        EXPECT_EQ(grid.editTriggers() != QAbstractItemView::NoEditTriggers, c.editable);
    }
    // Being read only overrides the editing that the default options allow. It is taken back
    // before the next check, because no trigger at all would be left otherwise.
    TDBXGrid grid;
    grid.SetReadOnly(true);
    EXPECT_EQ(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
    grid.SetReadOnly(false);
    grid.SetOptions(DefaultDBGridOptions | dgAlwaysShowEditor);
    EXPECT_TRUE(grid.editTriggers() & QAbstractItemView::CurrentChanged) << "the editor opens on the current cell";
}

// A grid on 1000 generated pumps with one column for each way of showing a value: plain text, pick
// list, lookup, check texts and Boolean. Row r holds id r + 1, so expected values follow from the
// formulas in the INSERT. Row 0, for example, is id 1 with qty 1, kid 2, flag "no" and used false.
class GridOnData : public testing::TestWithParam<Backend>
{
protected:
    // The tests go to rows 700 and 800 and expect a second block to fetch, so this has to stay
    // above both 800 and TDBXGridModel::BlockRows.
    static constexpr int Rows = 1000;

    void SetUp() override
    {
        SKIP_WITHOUT_BACKEND(m_db);
        m_connection = m_db.connect();
        makeTable(*m_connection, QStringLiteral("kinds"), QStringLiteral("kid INTEGER PRIMARY KEY, title TEXT"));
        makeTable(*m_connection, QStringLiteral("pumps"),
            QStringLiteral("id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, kid INTEGER, flag TEXT, used BOOLEAN"));
        execAll(*m_connection,
            {QStringLiteral("INSERT INTO kinds VALUES (1, 'Центробежный')"),
                QStringLiteral("INSERT INTO kinds VALUES (2, 'Вихревой')")});
        // Both statements produce the same rows; they differ just in how the numbers are
        // generated, by a recursive query on SQLite and by generate_series on PostgreSQL. The flag
        // cycles with i % 3: id 1 is "no", id 2 is null, id 3 is "Y". Only %1 is a place marker
        // for arg(), as the modulo signs are followed by a space.
        const QString fill = m_connection->IsSQLite()
            ? QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                             "INSERT INTO pumps SELECT i, 'P' || i, i % 2, i % 2 + 1, "
                             "CASE i % 3 WHEN 0 THEN 'Y' WHEN 1 THEN 'no' ELSE NULL END, i % 2 = 0 FROM n")
            : QStringLiteral("INSERT INTO pumps SELECT i, 'P' || i, i % 2, i % 2 + 1, "
                             "CASE i % 3 WHEN 0 THEN 'Y' WHEN 1 THEN 'no' ELSE NULL END, i % 2 = 0 "
                             "FROM generate_series(1, %1) AS i");
        execAll(*m_connection, {fill.arg(Rows)});

        m_kinds.SetConnection(m_connection.get());
        m_kinds.SetTableName(QStringLiteral("kinds"));
        m_kinds.Open();
        m_kindSource.SetDataSet(&m_kinds);
        m_pumps.SetConnection(m_connection.get());
        m_pumps.SetTableName(QStringLiteral("pumps"));
        m_pumps.Open();
        m_source.SetDataSet(&m_pumps);

        // The columns are complete before the data source is set at the end, so no
        // ColumnsChanged() is needed here.
        auto& columns = m_grid.Columns();
        columns.resize(6);
        columns[0] = column("id", "Номер", 60);
        columns[1] = column("name", "Название", 90);
        columns[2] = column("qty", "Исправен", 80);
        // Texts and values pair up by position: a stored 1 shows as the first text, a stored 0 as
        // the second. The lists must have equal length, or the stored text is shown instead.
        columns[2].PickList = QStringList {QStringLiteral("Да"), QStringLiteral("Нет")};
        columns[2].PickValues = QStringList {QStringLiteral("1"), QStringLiteral("0")};
        columns[3] = column("kid", "Тип", 120);
        // The pump's kid is looked up in the KeyField of the kinds table and the ListField of the
        // match is shown, so kid 2 reads "Вихревой".
        columns[3].LookupDataSource = &m_kindSource;
        columns[3].KeyField = QStringLiteral("kid");
        columns[3].ListField = QStringLiteral("title");
        columns[4] = column("flag", "Отметка", 70);
        // The first item is also what gets stored when the box is turned on, so checking a cell
        // writes "Y", not "YES".
        columns[4].ValueChecked = QStringLiteral("Y;YES");
        columns[4].ValueUnchecked = QStringLiteral("N;NO");
        columns[5] = column("used", "В работе", 70);
        m_grid.resize(560, 240);
        m_grid.SetDataSource(&m_source);
    }

    static TColumn column(const char* field, const char* title, int width)
    {
        // Field names are plain ASCII, while the titles are Cyrillic literals and have to be read
        // as UTF-8.
        TColumn made;
        made.FieldName = QString::fromLatin1(field);
        made.Title = QString::fromUtf8(title);
        made.Width = width;
        return made;
    }

    QString text(int row, int column) const
    {
        // Goes through the model, not the widget, so it works before the grid is shown and for
        // rows out of view.
        return m_grid.GridModel()->index(row, column).data(Qt::DisplayRole).toString();
    }
    QVariant check(int row, int column) const
    {
        return m_grid.GridModel()->index(row, column).data(Qt::CheckStateRole);
    }

    // The order of the members matters: they are destroyed from the last to the first, so the grid
    // goes before the sources it points to, those before their tables, and the tables before the
    // connection and the database.
    TestDatabase m_db {GetParam()};
    std::unique_ptr<TSqlConnection> m_connection;
    TSqlTable m_kinds;
    TDataSource m_kindSource;
    TSqlTable m_pumps;
    TDataSource m_source;
    TDBXGrid m_grid;
};

TEST_P(GridOnData, RowsAreReadAsTheyComeIntoView)
{
    TDBXGridModel* model = m_grid.GridModel();
    // At first the model reports a single block, though the table holds more; the view asks for
    // the rest through canFetchMore() and fetchMore(), which the loop below does by hand.
    EXPECT_EQ(model->rowCount(), TDBXGridModel::BlockRows);
    EXPECT_TRUE(model->canFetchMore({}));
    while (model->canFetchMore({})) {
        model->fetchMore({});
    }
    EXPECT_EQ(model->rowCount(), Rows);
    EXPECT_EQ(text(Rows - 1, 1), QStringLiteral("P%1").arg(Rows));
    // Row 5 was read with the first block. Asking for it after the last row makes the model go
    // back for data it may no longer hold.
    EXPECT_EQ(text(5, 1), QStringLiteral("P6")) << "a block dropped from the window is read again";
    EXPECT_EQ(m_pumps.RecNo(), 0) << "reading rows does not move the record";
}

TEST_P(GridOnData, PickListsLookupsAndCheckColumnsShowTheirTexts)
{
    // Row 0 is id 1: qty 1 % 2 = 1 and kid 1 % 2 + 1 = 2. Row 1 is id 2: qty 0 and kid 1.
    EXPECT_EQ(text(0, 2), QStringLiteral("Да")) << "stored 1";
    EXPECT_EQ(text(1, 2), QStringLiteral("Нет"));
    EXPECT_EQ(text(0, 3), QStringLiteral("Вихревой"));
    EXPECT_EQ(text(1, 3), QStringLiteral("Центробежный"));
    EXPECT_EQ(check(0, 4), Qt::Unchecked) << "no";
    EXPECT_EQ(check(1, 4), Qt::PartiallyChecked) << "null";
    EXPECT_EQ(check(2, 4), Qt::Checked) << "Y";
    EXPECT_FALSE(m_grid.GridModel()->flags(m_grid.GridModel()->index(0, 4)) & Qt::ItemIsEditable)
        << "a check column opens no text editor";

    m_grid.show();
    m_grid.setCurrentIndex(m_grid.GridModel()->index(2, 1));
    const QImage shot = m_grid.grab().toImage();
    shot.save(outputPath(QStringLiteral("DBXGrid_%1.png").arg(QString::fromLatin1(backendName(GetParam())))));
    EXPECT_FALSE(shot.isNull());

    // Three values now face two texts, so the pairing is given up for the whole column. The change
    // shows without ColumnsChanged(), as the model looks at the lists when asked for the text.
    m_grid.Columns()[2].PickValues << QStringLiteral("9");
    EXPECT_EQ(text(0, 2), QStringLiteral("1")) << "pick values that do not match the texts show the stored text";
}

TEST_P(GridOnData, AChosenTextStoresItsValue)
{
    TDBXGridModel* model = m_grid.GridModel();
    // Row 3 is id 4, whose qty is 0, so the edit really changes something. The editor role takes
    // the stored value "1", not the text shown, and the data set is moved to the edited row first.
    ASSERT_TRUE(model->setData(model->index(3, 2), QStringLiteral("1"), Qt::EditRole));
    EXPECT_EQ(m_pumps.RecNo(), 3);
    EXPECT_EQ(m_pumps.FieldByName(QStringLiteral("qty"))->AsInteger(), 1);
    EXPECT_EQ(text(3, 2), QStringLiteral("Да"));
    // This cell was null, thus grayed; checking it writes the first item of ValueChecked.
    ASSERT_TRUE(model->setData(model->index(1, 4), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(m_pumps.FieldByName(QStringLiteral("flag"))->AsString(), QStringLiteral("Y"));
}

TEST_P(GridOnData, TheCurrentRowFollowsTheDataSetAndBack)
{
    m_grid.show();
    // RecNo() counts from 0, as the rows do, so moving by 700 from the first record must select
    // row 700. The model has to fetch up to there, since a view cannot make a row current that it
    // does not have.
    m_pumps.MoveBy(700);
    EXPECT_EQ(m_grid.currentIndex().row(), 700) << "rows up to the record are read";
    m_grid.setCurrentIndex(m_grid.GridModel()->index(50, 1));
    // The other direction: selecting a row moves the data set, and record 50 is id 51.
    EXPECT_EQ(m_pumps.RecNo(), 50);
    EXPECT_EQ(m_pumps.FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("P51"));
}

TEST_P(GridOnData, ClickingATitleTwiceSelectsAndClearsItsColumn)
{
    m_grid.show();
    // The header's signal is emitted directly, which spares the test finding the title's pixels.
    // The model keeps the selected column, -1 for none.
    Q_EMIT m_grid.horizontalHeader()->sectionClicked(1);
    EXPECT_EQ(m_grid.GridModel()->SelectedColumn(), 1);
    Q_EMIT m_grid.horizontalHeader()->sectionClicked(1);
    EXPECT_EQ(m_grid.GridModel()->SelectedColumn(), -1);
    // With ColumnSelect off a click must leave the selection empty. The second click has cleared
    // it, so -1 here shows that nothing was selected anew.
    m_grid.ColumnSelect = false;
    Q_EMIT m_grid.horizontalHeader()->sectionClicked(1);
    EXPECT_EQ(m_grid.GridModel()->SelectedColumn(), -1);
}

TEST_P(GridOnData, CheckColumnsShowTheirImagesAndBooleansTheStyleBox)
{
    TDBXGridModel* model = m_grid.GridModel();
    // The image role gives -1 where the grid has no image of its own to draw; a Boolean cell then
    // still has its check state, which the style paints.
    const auto image = [&](int row, int column) { return model->index(row, column).data(TDBXGridModel::ImageRole); };
    EXPECT_EQ(image(0, 4), int(giUnchecked)) << "no";
    EXPECT_EQ(image(1, 4), int(giGrayed)) << "null";
    EXPECT_EQ(image(2, 4), int(giChecked)) << "Y";
    EXPECT_EQ(image(0, 5), -1) << "a Boolean field is the style's check box";
    EXPECT_EQ(check(0, 5), Qt::Unchecked);
    EXPECT_EQ(check(1, 5), Qt::Checked);
    EXPECT_EQ(image(0, 1), -1) << "a text";

    // A click on the box turns it; a click beside it only makes the cell current.
    m_grid.show();
    const QRect cell = m_grid.visualRect(model->index(0, 4));
    // Only the rectangle is filled in, so that the place of the box follows from the cell alone.
    QStyleOptionViewItem option;
    option.rect = cell;
    // The release is handed straight to the delegate, whose return value tells whether the click
    // was used. The view's own handling, such as making the cell current, is left out.
    const auto release = [&](QPoint at) {
        QMouseEvent event(QEvent::MouseButtonRelease, at, m_grid.viewport()->mapToGlobal(at), Qt::LeftButton,
            Qt::NoButton, Qt::NoModifier);
        return m_grid.itemDelegate()->editorEvent(&event, model, option, model->index(0, 4));
    };
    // Two pixels from the corner lies outside the box, which sits in the middle of the cell. The
    // event is refused and the stored "no" stays.
    EXPECT_FALSE(release(cell.topLeft() + QPoint(2, 2)));
    EXPECT_EQ(image(0, 4), int(giUnchecked));
    ASSERT_TRUE(release(cell.center()));
    EXPECT_EQ(m_pumps.FieldByName(QStringLiteral("flag"))->AsString(), QStringLiteral("Y"));
    EXPECT_EQ(image(0, 4), int(giChecked));
}

TEST_P(GridOnData, TheOwnersHookHighlightsRecordsWithoutMovingTheCursor)
{
    // With the id column gone the name becomes column 0. The hook must still be able to read id,
    // which shows that a record gives access to fields without a column, and "ID" that case does
    // not matter.
    m_grid.Columns().erase(m_grid.Columns().begin()); // the key is no column
    m_grid.SetDataSource(&m_source);
    std::vector<int> asked;
    m_grid.OnGetRecordSelected = [&](TDBXGrid& sender, const TDBXGridRecord& record, bool& selected) {
        EXPECT_EQ(&sender, &m_grid);
        asked.push_back(record.Row());
        EXPECT_TRUE(record.Value(QStringLiteral("nothing")).isNull());
        selected = record.Value(QStringLiteral("ID")).toInt() % 3 == 0;
    };
    EXPECT_FALSE(m_grid.RecordSelected(0));
    EXPECT_FALSE(m_grid.RecordSelected(1));
    EXPECT_TRUE(m_grid.RecordSelected(2)) << "id 3";
    // Row 800 is id 801 = 3 * 267, hence selected, and answering must not move the data set, as
    // the RecNo() check below confirms.
    EXPECT_TRUE(m_grid.RecordSelected(800)) << "a row of a block not read yet";
    // Compared before the grid is shown, because painting consults the hook as well and would add
    // rows to the list.
    EXPECT_EQ(asked, (std::vector<int> {0, 1, 2, 800}));
    EXPECT_EQ(m_pumps.RecNo(), 0);

    m_grid.show();
    // Keeps the current cell in row 0, away from the two rows whose colours are compared.
    m_grid.setCurrentIndex(m_grid.GridModel()->index(0, 0));
    const QImage shot = m_grid.grab().toImage();
    shot.save(
        outputPath(QStringLiteral("DBXGridHighlighted_%1.png").arg(QString::fromLatin1(backendName(GetParam())))));
    // The names count rows from 1: inRow3 is index 2, id 3, which the hook selects, and inRow2 is
    // index 1, id 2, which it does not. Cell rectangles are relative to the viewport, so its
    // offset inside the grid is added to match the grabbed image.
    const QPoint inRow3
        = m_grid.visualRect(m_grid.GridModel()->index(2, 0)).center() + m_grid.viewport()->mapTo(&m_grid, QPoint(0, 0));
    const QPoint inRow2
        = m_grid.visualRect(m_grid.GridModel()->index(1, 0)).center() + m_grid.viewport()->mapTo(&m_grid, QPoint(0, 0));
    EXPECT_NE(shot.pixelColor(inRow3.x() + 30, inRow3.y()), shot.pixelColor(inRow2.x() + 30, inRow2.y()))
        << "the hook's record is drawn highlighted";
    // Without a hook no record is highlighted, not even the one selected a moment ago.
    m_grid.OnGetRecordSelected = nullptr;
    EXPECT_FALSE(m_grid.RecordSelected(2));
}

// The colour of the grid's lines, as the style gives it.
QColor gridLineColor(const TDBXGrid& grid)
{
    // The style hint comes back as an int that holds an ARGB value, hence the cast to QRgb.
    // initFrom() gives the style the grid's palette and state to choose the colour by.
    QStyleOptionViewItem option;
    option.initFrom(&grid);
    return QColor::fromRgba(QRgb(grid.style()->styleHint(QStyle::SH_Table_GridLineColor, &option, &grid)));
}

TEST_P(GridOnData, ColumnAndRowLinesAreDrawnApart)
{
    const struct
    {
        const char* name;
        TDBGridOptions lines;
        bool columnLine;
        bool rowLine;
    } cases[] = {{"Both", dgColLines | dgRowLines, true, true}, {"ColumnsOnly", dgColLines, true, false},
        {"RowsOnly", dgRowLines, false, true}, {"None", 0, false, false}};
    const QColor line = gridLineColor(m_grid);
    m_grid.grab(); // lays the grid out, so that its cells are where they are drawn
    const QPoint origin = m_grid.viewport()->mapTo(&m_grid, QPoint(0, 0));
    // Between the first two columns in the middle of the second row, and
    // between the second and third rows in the middle of the second column.
    const QRect cell = m_grid.visualRect(m_grid.GridModel()->index(1, 1));
    // As showGrid() is off, a cell's rectangle spans its whole section, lines included. The column
    // line is therefore the last pixel of the column before, left() - 1, and the row line is the
    // cell's own bottom pixel row.
    const QPoint onColumnLine = origin + QPoint(cell.left() - 1, cell.center().y());
    const QPoint onRowLine = origin + QPoint(cell.center().x() + 20, cell.bottom());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both line flags are cleared first and then those of the case are put back, so the
        // remaining options are the same in the four runs.
        m_grid.SetOptions((DefaultDBGridOptions & ~(dgColLines | dgRowLines)) | c.lines);
        const QImage shot = m_grid.grab().toImage();
        shot.save(outputPath(QStringLiteral("DBXGridLines%1_%2.png")
                                 .arg(QString::fromLatin1(c.name), QString::fromLatin1(backendName(GetParam())))));
        EXPECT_EQ(shot.pixelColor(onColumnLine) == line, c.columnLine);
        EXPECT_EQ(shot.pixelColor(onRowLine) == line, c.rowLine);
    }
}

TEST_P(GridOnData, TheCurrentCellShowsWithoutTheFocusOnlyWhenAlwaysShown)
{
    m_grid.setCurrentIndex(m_grid.GridModel()->index(1, 1));
    // The grid is never shown in this test and so cannot have the focus; with it the current cell
    // would be marked in both runs.
    ASSERT_FALSE(m_grid.hasFocus());
    m_grid.grab(); // lays the grid out, so that its cells are where they are drawn
    // A point near the corner of the cell is expected to hit background and not text. The two
    // cells share a column and differ in being current, so a difference in colour comes from the
    // selection.
    const QPoint inCurrent = m_grid.viewport()->mapTo(&m_grid, QPoint(0, 0))
        + m_grid.visualRect(m_grid.GridModel()->index(1, 1)).topLeft() + QPoint(2, 2);
    const QPoint inOther = m_grid.viewport()->mapTo(&m_grid, QPoint(0, 0))
        + m_grid.visualRect(m_grid.GridModel()->index(2, 1)).topLeft() + QPoint(2, 2);
    for (const bool always : {false, true}) {
        SCOPED_TRACE(always ? "always" : "with the focus only");
        m_grid.SetOptions(DefaultDBGridOptions | (always ? dgAlwaysShowSelection : 0));
        EXPECT_EQ(m_grid.ShowsSelection(), always);
        const QImage shot = m_grid.grab().toImage();
        EXPECT_EQ(shot.pixelColor(inCurrent) != shot.pixelColor(inOther), always);
    }
}

TEST_P(GridOnData, CtrlDeleteDeletesTheRecordAfterTheConfirmationTheOptionAsks)
{
    // Asking and deleting are checked apart. In the case without confirmation the answer would be
    // no, yet the record goes, so the callback cannot have been consulted; in the read-only case
    // the answer would be yes, and still nothing is asked or deleted.
    const struct
    {
        const char* name;
        TDBGridOptions options;
        bool readOnly;
        bool answer;
        bool asked;
        bool deleted;
    } cases[] = {{"Confirmed", DefaultDBGridOptions, false, true, true, true},
        {"Refused", DefaultDBGridOptions, false, false, true, false},
        {"WithoutConfirmation", DefaultDBGridOptions & ~dgConfirmDelete, false, false, false, true},
        {"ReadOnly", DefaultDBGridOptions, true, true, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_grid.SetOptions(c.options);
        m_grid.SetReadOnly(c.readOnly);
        QStringList asked;
        // Takes the place of a message box, which would block the test, and records the question.
        // It captures the case by reference, so it is set again on each round.
        m_grid.ConfirmDelete = [&](const QString& question) {
            asked << question;
            return c.answer;
        };
        // Counted anew in each round, because the confirmed cases remove a record for good.
        const int before = m_pumps.RecordCount();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::ControlModifier);
        QApplication::sendEvent(&m_grid, &press);
        EXPECT_EQ(asked, c.asked ? QStringList {QStringLiteral("Удалить запись?")} : QStringList());
        EXPECT_EQ(m_pumps.RecordCount(), before - (c.deleted ? 1 : 0));
    }
}

TEST_P(GridOnData, LeavingTheGridCancelsAnUntouchedNewRecordWhenTheOptionSaysSo)
{
    // The new record is dropped only if nothing was entered and dgCancelOnExit is set, so two of
    // the three cases lack one of these conditions each.
    const struct
    {
        const char* name;
        TDBGridOptions options;
        bool typed;
        bool cancelled;
    } cases[] = {{"Untouched", DefaultDBGridOptions, false, true}, {"Typed", DefaultDBGridOptions, true, false},
        {"WithoutTheOption", DefaultDBGridOptions & ~dgCancelOnExit, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_grid.SetOptions(c.options);
        m_pumps.Insert();
        if (c.typed) {
            m_pumps.FieldByName(QStringLiteral("name"))->SetValue(QStringLiteral("Новый"));
        }
        // The focus event is sent directly, since the grid is not shown and has no focus that it
        // could lose.
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(&m_grid, &out);
        EXPECT_EQ(m_pumps.State(), c.cancelled ? dsBrowse : dsInsert);
        // A record that was kept leaves the data set inserting; it is cancelled so that the next
        // case starts from browsing.
        if (m_pumps.State() != dsBrowse) {
            m_pumps.Cancel();
        }
    }
}

TEST_P(GridOnData, TitlesAreFormattedTextAndTheSelectedOneIsPressed)
{
    // The columns are changed after the data source was set, so the grid has to be told through
    // ColumnsChanged(). The title contains markup, so the saved picture shows how it is laid out.
    m_grid.Columns()[2].Title = QStringLiteral("Q, м$^3$~/ч");
    m_grid.Columns()[2].TitleAlignment = 2;
    m_grid.ColumnsChanged();
    m_grid.show();
    // Grabbed before the click, as the reference that the selected header is compared with.
    const QImage plain = m_grid.horizontalHeader()->grab().toImage();
    Q_EMIT m_grid.horizontalHeader()->sectionClicked(1);
    const QImage selected = m_grid.horizontalHeader()->grab().toImage();
    selected.save(outputPath(QStringLiteral("DBXGridTitles_%1.png").arg(QString::fromLatin1(backendName(GetParam())))));
    const int x0 = m_grid.horizontalHeader()->sectionViewportPosition(1);
    const int x1 = x0 + m_grid.horizontalHeader()->sectionSize(1);
    EXPECT_NE(plain.copy(x0, 0, x1 - x0, plain.height()), selected.copy(x0, 0, x1 - x0, selected.height()));
    // Despite its name this is a horizontal position too, the left edge of the fourth title. Its
    // first 60 pixels, half of its width of 120, must not change when the second title is pressed.
    const int y0 = m_grid.horizontalHeader()->sectionViewportPosition(3);
    EXPECT_EQ(plain.copy(y0, 0, 60, plain.height()), selected.copy(y0, 0, 60, selected.height()))
        << "the other titles stay as they were";
}

TEST_P(GridOnData, TypingInAnOpenPickListFindsTheFirstItemStartingWithTheText)
{
    // Two texts share their first letters here, so that it takes the third letter to tell them
    // apart. PickValues is emptied because its two entries would no longer match three texts.
    m_grid.Columns()[2].PickList
        = QStringList {QStringLiteral("Да"), QStringLiteral("Нет"), QStringLiteral("Неизвестно")};
    m_grid.Columns()[2].PickValues.clear();
    m_grid.ColumnsChanged();
    std::int64_t now = 0;
    // The grid takes the time for its search from this function, so the test decides when a pause
    // has passed.
    m_grid.Clock = [&] { return now; };
    m_grid.show();
    const QModelIndex cell = m_grid.GridModel()->index(0, 2);
    m_grid.setCurrentIndex(cell);
    m_grid.edit(cell);
    auto* combo = m_grid.findChild<QComboBox*>();
    ASSERT_TRUE(combo);
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    // The keys go to the popup's list, not to the combo box or the grid, as the list is what
    // receives them while it is open. The search works from the text, so the key code can stay 0.
    const auto type = [&](const QString& text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
        QApplication::sendEvent(list, &press);
    };
    type(QStringLiteral("н"));
    // "н" fits both "Нет" and "Неизвестно", and the first in the list wins. After "неи" only the
    // second is left, so the choice moves to row 2.
    EXPECT_EQ(list->currentIndex().row(), 1);
    type(QStringLiteral("е"));
    type(QStringLiteral("и"));
    EXPECT_EQ(list->currentIndex().row(), 2);
    // One millisecond over the limit of 2000. Without the pause the text would be "неиД", which no
    // item starts with.
    now += 2001;
    type(QStringLiteral("Д"));
    EXPECT_EQ(list->currentIndex().row(), 0) << "a pause starts a new search";
    list->window()->grab().save(
        outputPath(QStringLiteral("DBXGridPickList_%1.png").arg(QString::fromLatin1(backendName(GetParam())))));
    combo->hidePopup();
}

// A grid on two records of three binary columns: in row 0 they are null, in row 1 they hold two
// bytes, which gives the empty and the filled image of each kind.
class GridImages : public testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_BACKEND(m_db);
        m_connection = m_db.connect();
        // The backends differ in the name of the binary type and, further down, in how a literal
        // of bytes is written. One arg() call replaces each occurrence of %1, so the type and the
        // literal are given once.
        const QString blob = m_connection->IsSQLite() ? QStringLiteral("BLOB") : QStringLiteral("BYTEA");
        makeTable(*m_connection, QStringLiteral("docs"),
            QStringLiteral("id INTEGER PRIMARY KEY, data %1, note %1, pic %1").arg(blob));
        execAll(*m_connection,
            {QStringLiteral("INSERT INTO docs (id) VALUES (1)"),
                QStringLiteral("INSERT INTO docs VALUES (2, %1, %1, %1)")
                    .arg(m_connection->IsSQLite() ? QStringLiteral("X'0102'") : QStringLiteral("'\\x0102'"))});
        m_docs.SetConnection(m_connection.get());
        m_docs.SetTableName(QStringLiteral("docs"));
        m_docs.Open();
        // What a browser item of the memo and picture views makes of plain blobs.
        m_docs.FieldByName(QStringLiteral("note"))->BlobType = ftMemo;
        // The columns have the same type in the database, so without these settings note and pic
        // would count as plain blobs. They are made before the grid gets its data source.
        m_docs.FieldByName(QStringLiteral("pic"))->BlobType = ftGraphic;
        m_source.SetDataSet(&m_docs);
        const char* const fields[] = {"id", "data", "note", "pic"};
        for (const char* field : fields) {
            TColumn column;
            column.FieldName = QString::fromLatin1(field);
            column.Title = column.FieldName;
            column.Width = 60;
            m_grid.Columns().push_back(column);
        }
        m_grid.resize(300, 110);
        m_grid.SetDataSource(&m_source);
    }

    TestDatabase m_db {GetParam()};
    std::unique_ptr<TSqlConnection> m_connection;
    TSqlTable m_docs;
    TDataSource m_source;
    TDBXGrid m_grid;
};

TEST_P(GridImages, BinaryMemoAndPictureFieldsShowTheirImages)
{
    TDBXGridModel* model = m_grid.GridModel();
    // The expected images cover the three binary kinds, empty and filled; the last entry checks
    // that an ordinary number has none.
    const struct
    {
        int row;
        int column;
        int image;
    } cells[] = {
        {0, 1, giBlobEmpty},
        {0, 2, giMemoEmpty},
        {0, 3, giPictEmpty},
        {1, 1, giBlob},
        {1, 2, giMemo},
        {1, 3, giPict},
        {1, 0, -1},
    };
    for (const auto& cell : cells) {
        SCOPED_TRACE(testing::Message() << cell.row << ", " << cell.column);
        EXPECT_EQ(model->index(cell.row, cell.column).data(TDBXGridModel::ImageRole), cell.image);
    }
    EXPECT_TRUE(model->index(1, 2).data(Qt::DisplayRole).toString().isEmpty()) << "no text beside the image";
    EXPECT_FALSE(model->flags(model->index(1, 2)) & Qt::ItemIsEditable) << "edited in the viewers only";
    m_grid.show();
    // The picture examined below is in row 0, so the current cell is put in row 1, where its
    // marking cannot change the background.
    m_grid.setCurrentIndex(model->index(1, 3));
    const QImage shot = m_grid.grab().toImage();
    shot.save(outputPath(QStringLiteral("DBXGridImages_%1.png").arg(QString::fromLatin1(backendName(GetParam())))));
    // The picture image sits in the middle of its cell.
    const QRect cell = m_grid.visualRect(model->index(0, 3)).translated(m_grid.viewport()->mapTo(&m_grid, QPoint()));
    // Sampled near the corner, clear of the centred image, to serve as the colour that the pixels
    // in the middle must differ from.
    const QColor background = shot.pixelColor(cell.left() + 2, cell.top() + 2);
    int drawn = 0;
    // Scans a square of 17 by 17 pixels, 289 in all, around the centre. The threshold of 10 asks
    // for a visible shape without fixing its exact form.
    for (int y = cell.center().y() - 8; y <= cell.center().y() + 8; ++y) {
        for (int x = cell.center().x() - 8; x <= cell.center().x() + 8; ++x) {
            drawn += shot.pixelColor(x, y) != background ? 1 : 0;
        }
    }
    EXPECT_GT(drawn, 10) << "the outline of an empty picture";
}

// Runs each test of the fixture once per backend and ends its name with the backend's, which must
// therefore consist of characters allowed in a test name.
INSTANTIATE_TEST_SUITE_P(DBXGrids, GridImages, testing::Values(Backend::SQLite, Backend::PostgreSQL),
    [](const auto& info) { return std::string(backendName(info.param)); });

INSTANTIATE_TEST_SUITE_P(DBXGrids, GridOnData, testing::Values(Backend::SQLite, Backend::PostgreSQL),
    [](const auto& info) { return std::string(backendName(info.param)); });

} // namespace
