// The view kept beside a map (NAME.cmp) when it is damaged: a count, a scale
// or a compound-file header no sound document holds. The document is refused
// with a message in each of its containers, nothing of its view stays in the
// map's composition, and the map window opens the map as without it and says
// why on its status bar.

#include "host/app/GeoJsonLayers.h"
#include "host/app/LayerPanel.h"
#include "host/app/MapMainWindow.h"
#include "host/app/MapView.h"
#include "host/core/Map.h"
#include "host/core/MapDocument.h"
#include "sx/base/Depots.h"
#include "sx/base/PrpStrms.h"
#include "sx/compositions/Bookmarks.h"
#include "sx/compositions/CompositionDocs.h"
#include "sx/compositions/CompositionPages.h"
#include "sx/compositions/FolderLayers.h"

#include <QDir>
#include <QFile>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtEndian>

#include "AppTestFiles.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// What a view document holds, one part of it possibly damaged.
struct ViewContent
{
    int layerCount = 0;
    int scaleCount = 2;
    double firstScale = 0.004;
    double viewScale = 2.5;
};

// Writes its content by hand: a sound view, one bookmark, two standard
// scales and an empty root folder, with the damage the row asks for.
class HandWrittenView : public TComposition
{
public:
    explicit HandWrittenView(const ViewContent& content)
        : m_content(content)
    {
    }

    void SaveContent(TPropertyStream& stream) override
    {
        stream.BeginSection(QStringLiteral("Bookmarks"));
        stream.WriteInteger(QStringLiteral("Count"), 1, 0);
        stream.BeginSection(QStringLiteral("Bookmark_0"));
        stream.WritePoint2D(QStringLiteral("FlatCenter"), 10, 20);
        stream.WriteFloat(QStringLiteral("FlatDeviceScale"), 0.5);
        stream.WriteString(QStringLiteral("Description"), QStringLiteral("Котельная"), QString());
        stream.WriteInteger(QStringLiteral("Id"), 1, 0);
        stream.CloseSection();
        stream.CloseSection();
        stream.BeginSection(QStringLiteral("StandardScales"));
        stream.WriteInteger(QStringLiteral("Count"), m_content.scaleCount, 0);
        stream.WriteFloat(QStringLiteral("Scale_0"), m_content.firstScale);
        stream.WriteInteger(QStringLiteral("KeyIndex_0"), 1, 0);
        stream.WriteFloat(QStringLiteral("Scale_1"), 0.001);
        stream.WriteInteger(QStringLiteral("KeyIndex_1"), 2, 0);
        stream.CloseSection();
        stream.BeginSection(QStringLiteral("Layers"));
        stream.WriteInteger(QStringLiteral("LayerCount"), m_content.layerCount, 0);
        stream.CloseSection();
        stream.WritePoint2D(QStringLiteral("ViewCenter"), 10, 20);
        stream.WriteFloat(QStringLiteral("ViewScale"), m_content.viewScale);
    }

private:
    ViewContent m_content;
};

// A compound-file header field (offset, little-endian 32 bits) given a value,
// or a count that reaches past the file's last sector.
struct HeaderDamage
{
    int offset;
    std::optional<quint32> value; // none: the file's own sector count
};

struct DamagedView
{
    const char* name;
    ViewContent content;
    std::optional<HeaderDamage> header;
    // The reader's message; empty for the sound document.
    QString message;
};

QString n(double value)
{
    return QString::number(value);
}

// The depot's message for a damaged compound file.
const QString corrupt = QStringLiteral("Неизвестная ошибка с кодом %1").arg(STG_E_DOCFILECORRUPT);

const DamagedView damagedViews[] = {
    {"Sound", {}, {}, {}},
    {"LayerCountLargest", {.layerCount = 2147483647}, {},
        QStringLiteral("Недопустимое число слоёв папки (2147483647)")},
    {"LayerCountNegative", {.layerCount = -1}, {}, QStringLiteral("Недопустимое число слоёв папки (-1)")},
    {"ScaleCountLargest", {.scaleCount = 2147483647}, {},
        QStringLiteral("Недопустимое число стандартных масштабов (2147483647)")},
    {"ScaleCountNegative", {.scaleCount = -1}, {}, QStringLiteral("Недопустимое число стандартных масштабов (-1)")},
    {"StandardScaleZero", {.firstScale = 0}, {}, QStringLiteral("Недопустимый стандартный масштаб (0)")},
    {"StandardScaleNegative", {.firstScale = -1}, {}, QStringLiteral("Недопустимый стандартный масштаб (-1)")},
    {"StandardScaleNaN", {.firstScale = nan}, {}, QStringLiteral("Недопустимый стандартный масштаб (%1)").arg(n(nan))},
    {"StandardScaleInfinite", {.firstScale = inf}, {},
        QStringLiteral("Недопустимый стандартный масштаб (%1)").arg(n(inf))},
    {"ViewScaleZero", {.viewScale = 0}, {}, QStringLiteral("Недопустимый вид карты (центр 10; 20, масштаб 0)")},
    {"ViewScaleNegative", {.viewScale = -1}, {}, QStringLiteral("Недопустимый вид карты (центр 10; 20, масштаб -1)")},
    {"ViewScaleNaN", {.viewScale = nan}, {},
        QStringLiteral("Недопустимый вид карты (центр 10; 20, масштаб %1)").arg(n(nan))},
    {"ViewScaleInfinite", {.viewScale = inf}, {},
        QStringLiteral("Недопустимый вид карты (центр 10; 20, масштаб %1)").arg(n(inf))},
    {"HeaderDirectorySectorsLargest", {}, HeaderDamage {40, 0x7FFFFFFF}, corrupt},
    {"HeaderAllocationSectorsLargest", {}, HeaderDamage {44, 0x7FFFFFFF}, corrupt},
    {"HeaderMiniAllocationSectorsLargest", {}, HeaderDamage {64, 0x7FFFFFFF}, corrupt},
    {"HeaderMiniAllocationSectorsPastTheEnd", {}, HeaderDamage {64, {}}, corrupt},
    {"HeaderExtensionSectorsLargest", {}, HeaderDamage {72, 0x7FFFFFFF}, corrupt},
    {"HeaderExtensionSectorsPastTheEnd", {}, HeaderDamage {72, {}}, corrupt},
};

// The document of the row under fileName in the container the name calls for.
bool writeDamagedView(const DamagedView& row, const QString& fileName)
{
    HandWrittenView view(row.content);
    WriteCompositionDocument(view, fileName);
    if (!row.header) {
        return true;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadWrite)) {
        return false;
    }
    QByteArray bytes = file.readAll();
    const qint64 sectorSize = qint64(1) << qFromLittleEndian<quint16>(bytes.constData() + 30);
    const auto sectors = quint32(bytes.size() / sectorSize - 1);
    qToLittleEndian<quint32>(row.header->value.value_or(sectors), bytes.data() + row.header->offset);
    file.seek(0);
    return file.write(bytes) == bytes.size();
}

const char mapText[] = R"({"type": "FeatureCollection", "name": "Квартал",
  "layers": [{"id": 1, "name": "Тепловая сеть", "kind": 5, "visible": true}],
  "features": [
    {"type": "Feature", "id": 1, "properties": {"layer": 1, "kind": 152, "Name": "К"},
     "geometry": {"type": "Point", "coordinates": [0.0, 0.0]}}]})";

// What a composition of the map shows of a document it read, or of none.
void expectNoViewOfTheDocument(const TMapComposition& composition)
{
    EXPECT_EQ(composition.ViewScale, 0);
    EXPECT_EQ(composition.ViewCenter.X, 0);
    EXPECT_EQ(composition.ViewCenter.Y, 0);
    EXPECT_EQ(composition.Bookmarks().Count(), 0);
    // None of the document's scales; a composition that never reached them keeps its own.
    for (int i = 0; i < composition.StandardScaleCount(); ++i) {
        EXPECT_EQ(composition.StandardScale(i)->Scale, 1.0);
    }
}

void expectTheDocumentsView(const TMapComposition& composition)
{
    EXPECT_EQ(composition.ViewScale, 2.5);
    EXPECT_EQ(composition.ViewCenter.X, 10);
    EXPECT_EQ(composition.ViewCenter.Y, 20);
    ASSERT_EQ(composition.Bookmarks().Count(), 1);
    EXPECT_EQ(composition.Bookmarks().Item(0)->Description, QStringLiteral("Котельная"));
    ASSERT_EQ(composition.StandardScaleCount(), 2);
    EXPECT_EQ(composition.StandardScale(0)->Scale, 0.004);
}

// ---------------------------------------------------------------------------
// The document read into the map's composition, in each container

enum class Container { CompoundFile, XML, DatabaseDepot };

class DamagedViewDocument : public testing::TestWithParam<std::tuple<DamagedView, Container>>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_document = parseMapDocument(QByteArray(mapText), QStringLiteral("Квартал"));
        m_composition = std::make_unique<TMapComposition>(m_document.map.get());
    }

    QString fileName(Container container) const
    {
        switch (container) {
        case Container::XML:
            return m_dir.filePath(QStringLiteral("Квартал.xml"));
        case Container::DatabaseDepot:
            return u":Composition:" + m_dir.filePath(QStringLiteral("Квартал.sqlite"));
        case Container::CompoundFile:
            break;
        }
        return m_dir.filePath(QStringLiteral("Квартал.cmp"));
    }

    QTemporaryDir m_dir;
    MapDocument m_document;
    std::unique_ptr<TMapComposition> m_composition;
};

TEST_P(DamagedViewDocument, IsRefusedWithItsMessageAndLeavesNothingOfItsView)
{
    const auto& [row, container] = GetParam();
    const QString name = fileName(container);
    ASSERT_TRUE(writeDamagedView(row, name));
    if (row.message.isEmpty()) {
        LoadCompositionDocument(*m_composition, name);
        expectTheDocumentsView(*m_composition);
        return;
    }
    try {
        LoadCompositionDocument(*m_composition, name);
        ADD_FAILURE() << "read";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), row.message);
    }
    expectNoViewOfTheDocument(*m_composition);
}

// The header rows are compound files only: the other containers hold no such header.
std::vector<std::tuple<DamagedView, Container>> documentRows()
{
    std::vector<std::tuple<DamagedView, Container>> rows;
    for (const DamagedView& row : damagedViews) {
        rows.emplace_back(row, Container::CompoundFile);
        if (!row.header) {
            rows.emplace_back(row, Container::XML);
            rows.emplace_back(row, Container::DatabaseDepot);
        }
    }
    return rows;
}

std::string documentRowName(const testing::TestParamInfo<std::tuple<DamagedView, Container>>& info)
{
    static const char* const containers[] = {"CompoundFile", "XML", "DatabaseDepot"};
    return std::string(std::get<0>(info.param).name) + containers[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(MapViewDocument, DamagedViewDocument, testing::ValuesIn(documentRows()), documentRowName);

TEST(MapViewDocument, AViewWrittenInPartIsRefused)
{
    const MapDocument document = parseMapDocument(QByteArray(mapText), QStringLiteral("Квартал"));
    for (const bool withCenter : {true, false}) {
        SCOPED_TRACE(withCenter);
        auto stream = CreateMemoryPropertyStream(QString());
        if (withCenter) {
            stream->WritePoint2D(QStringLiteral("ViewCenter"), 10, 20);
        } else {
            stream->WriteFloat(QStringLiteral("ViewScale"), 2.5);
        }
        stream->Reset();
        TMapComposition composition(document.map.get());
        EXPECT_THROW(composition.LoadFromPropertyStream(*stream), ECompositionError);
        EXPECT_EQ(composition.ViewScale, 0);
    }
}

TEST(MapViewDocument, ADocumentWithoutAViewKeepsNone)
{
    const MapDocument document = parseMapDocument(QByteArray(mapText), QStringLiteral("Квартал"));
    auto stream = CreateMemoryPropertyStream(QString());
    stream->WriteString(QStringLiteral("Caption"), QStringLiteral("Квартал"), QString());
    stream->Reset();
    TMapComposition composition(document.map.get());
    composition.LoadFromPropertyStream(*stream);
    EXPECT_EQ(composition.ViewScale, 0);
    EXPECT_EQ(composition.Caption(), QStringLiteral("Квартал"));
}

// ---------------------------------------------------------------------------
// The map window over a damaged NAME.cmp

class DamagedViewWindow : public testing::TestWithParam<DamagedView>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_mapFile = m_dir.filePath(QStringLiteral("district.geojson"));
        ASSERT_TRUE(copyExample(m_mapFile));
        // The formats the document is written in, as the window has them.
        RegisterGeoJsonLayerClasses();
    }
    void TearDown() override { m_window.reset(); }

    QTemporaryDir m_dir;
    QString m_mapFile;
    QByteArray m_written;
    std::unique_ptr<MapMainWindow> m_window;
};

TEST_P(DamagedViewWindow, OpensTheMapAsWithoutTheDocumentAndSaysWhy)
{
    const DamagedView& row = GetParam();
    const QString document = m_dir.filePath(QStringLiteral("district.cmp"));
    ASSERT_TRUE(writeDamagedView(row, document));
    QFile written(document);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    m_written = written.readAll();
    m_window = std::make_unique<MapMainWindow>(m_mapFile, plugin);
    ASSERT_TRUE(showAndPaint(*m_window));
    TMapComposition* composition = m_window->view()->mapComposition();
    // The map's layers are there either way.
    EXPECT_GT(m_window->layerPanel()->tree()->topLevelItemCount(), 1);
    if (row.message.isEmpty()) {
        EXPECT_EQ(composition->Bookmarks().Count(), 1);
        EXPECT_NEAR(m_window->view()->ViewScale(), 2.5, 2.5e-9);
        return;
    }
    EXPECT_EQ(m_window->statusBar()->currentMessage(),
        QStringLiteral("Вид карты не восстановлен из «%1»: %2").arg(QDir::toNativeSeparators(document), row.message));
    EXPECT_EQ(composition->Bookmarks().Count(), 0);
    EXPECT_NE(m_window->view()->ViewScale(), 2.5);
    // The window's own scales, not the document's.
    ASSERT_GT(composition->StandardScaleCount(), 0);
    EXPECT_NE(composition->StandardScale(0)->Scale, 0.004);
    // The document stays as it was while the window is open.
    QFile kept(document);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), m_written);
}

INSTANTIATE_TEST_SUITE_P(MapViewDocument, DamagedViewWindow, testing::ValuesIn(damagedViews),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
