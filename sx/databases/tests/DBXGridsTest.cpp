#include "sx/databases/DBXGrids.h"

#include "sx/databases/SqlDataSets.h"

#include "DbFixture.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>

#include <gtest/gtest.h>

using namespace dbtest;

namespace {

TEST(DBXGrids, CheckStatesOfValues)
{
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
    EXPECT_EQ(BlobImageIndex(ftMemo, false), 1);
    EXPECT_EQ(BlobImageIndex(ftGraphic, true), 6);
    EXPECT_EQ(BlobImageIndex(ftBlob, false), 0);
    EXPECT_EQ(BlobImageIndex(ftParadoxOle, true), 7);
    EXPECT_EQ(BlobImageIndex(ftString, false), -1);
}

class GridOnData : public testing::TestWithParam<Backend>
{
protected:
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

        auto& columns = m_grid.Columns();
        columns.resize(6);
        columns[0] = column("id", "Номер", 60);
        columns[1] = column("name", "Название", 90);
        columns[2] = column("qty", "Исправен", 80);
        columns[2].PickList = QStringList {QStringLiteral("Да"), QStringLiteral("Нет")};
        columns[2].PickValues = QStringList {QStringLiteral("1"), QStringLiteral("0")};
        columns[3] = column("kid", "Тип", 120);
        columns[3].LookupDataSource = &m_kindSource;
        columns[3].KeyField = QStringLiteral("kid");
        columns[3].ListField = QStringLiteral("title");
        columns[4] = column("flag", "Отметка", 70);
        columns[4].ValueChecked = QStringLiteral("Y;YES");
        columns[4].ValueUnchecked = QStringLiteral("N;NO");
        columns[5] = column("used", "В работе", 70);
        m_grid.resize(560, 240);
        m_grid.SetDataSource(&m_source);
    }

    static TColumn column(const char* field, const char* title, int width)
    {
        TColumn made;
        made.FieldName = QString::fromLatin1(field);
        made.Title = QString::fromUtf8(title);
        made.Width = width;
        return made;
    }

    QString text(int row, int column) const
    {
        return m_grid.GridModel()->index(row, column).data(Qt::DisplayRole).toString();
    }
    QVariant check(int row, int column) const
    {
        return m_grid.GridModel()->index(row, column).data(Qt::CheckStateRole);
    }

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
    EXPECT_EQ(model->rowCount(), TDBXGridModel::BlockRows);
    EXPECT_TRUE(model->canFetchMore({}));
    while (model->canFetchMore({})) {
        model->fetchMore({});
    }
    EXPECT_EQ(model->rowCount(), Rows);
    EXPECT_EQ(text(Rows - 1, 1), QStringLiteral("P%1").arg(Rows));
    EXPECT_EQ(text(5, 1), QStringLiteral("P6")) << "a block dropped from the window is read again";
    EXPECT_EQ(m_pumps.RecNo(), 0) << "reading rows does not move the record";
}

TEST_P(GridOnData, PickListsLookupsAndCheckColumnsShowTheirTexts)
{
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
    shot.save(QStringLiteral("/tmp/DBXGrid_%1.png").arg(QString::fromLatin1(backendName(GetParam()))));
    EXPECT_FALSE(shot.isNull());

    m_grid.Columns()[2].PickValues << QStringLiteral("9");
    EXPECT_EQ(text(0, 2), QStringLiteral("1")) << "pick values that do not match the texts show the stored text";
}

TEST_P(GridOnData, AChosenTextStoresItsValue)
{
    TDBXGridModel* model = m_grid.GridModel();
    ASSERT_TRUE(model->setData(model->index(3, 2), QStringLiteral("1"), Qt::EditRole));
    EXPECT_EQ(m_pumps.RecNo(), 3);
    EXPECT_EQ(m_pumps.FieldByName(QStringLiteral("qty"))->AsInteger(), 1);
    EXPECT_EQ(text(3, 2), QStringLiteral("Да"));
    ASSERT_TRUE(model->setData(model->index(1, 4), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(m_pumps.FieldByName(QStringLiteral("flag"))->AsString(), QStringLiteral("Y"));
}

TEST_P(GridOnData, TheCurrentRowFollowsTheDataSetAndBack)
{
    m_grid.show();
    m_pumps.MoveBy(700);
    EXPECT_EQ(m_grid.currentIndex().row(), 700) << "rows up to the record are read";
    m_grid.setCurrentIndex(m_grid.GridModel()->index(50, 1));
    EXPECT_EQ(m_pumps.RecNo(), 50);
    EXPECT_EQ(m_pumps.FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("P51"));
}

TEST_P(GridOnData, ClickingATitleTwiceSelectsAndClearsItsColumn)
{
    m_grid.show();
    Q_EMIT m_grid.horizontalHeader()->sectionClicked(1);
    EXPECT_EQ(m_grid.GridModel()->SelectedColumn(), 1);
    Q_EMIT m_grid.horizontalHeader()->sectionClicked(1);
    EXPECT_EQ(m_grid.GridModel()->SelectedColumn(), -1);
    m_grid.ColumnSelect = false;
    Q_EMIT m_grid.horizontalHeader()->sectionClicked(1);
    EXPECT_EQ(m_grid.GridModel()->SelectedColumn(), -1);
}

INSTANTIATE_TEST_SUITE_P(DBXGrids, GridOnData, testing::Values(Backend::SQLite, Backend::PostgreSQL),
    [](const auto& info) { return std::string(backendName(info.param)); });

} // namespace
