// Qt's own file dialog in Geldarro: its columns hold their texts and the
// files' dates are written in the user's short format, whatever the
// machine's locale.

#include "host/app/FileDialogs.h"

#include "host/app/QtTranslations.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// Checks the texts the file dialog shows for dates, sizes and types, first through the functions
// that make them, then in a live dialog. The table tests call those functions directly, the date
// and size ones under a default locale set for the scope. The last test opens a dialog on a folder
// filled by its fixture, waits for the listing to come in and then compares cells and column
// widths. The date used throughout, 9 December at 08:05, would betray a swapped day and month or a
// lost leading zero.
const QDateTime Modified(QDate(2026, 12, 9), QTime(8, 5));

// The default locale for the length of a scope.
class LocaleScope
{
public:
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_previous); }

private:
    // Holds the default in force before the constructor's body runs: members are initialised
    // first, and a default-constructed QLocale takes the current default. Scopes that nest
    // therefore unwind in the right order.
    QLocale m_previous;
};

TEST(FileDialogs, DatesAreWrittenInTheUsersShortFormatAndInRussianWithoutOne)
{
    const struct
    {
        const char* name;
        QLocale locale;
        const char16_t* text;
    } rows[] = {
        {"NoLocaleOfItsOwn", QLocale::c(), u"09.12.2026 08:05"},
        {"Russian", QLocale(QLocale::Russian, QLocale::Russia), u"09.12.2026 08:05"},
        {"German", QLocale(QLocale::German, QLocale::Germany), u"09.12.26 08:05"},
        {"American", QLocale(QLocale::English, QLocale::UnitedStates), u"12/9/26 8:05 AM"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Lives for one row only, so the next row starts again from the process's own default.
        const LocaleScope locale(row.locale);
        EXPECT_EQ(FileDialogDateText(Modified), QString::fromUtf16(row.text));
    }
}

TEST(FileDialogs, SizesAreWrittenInRussianWhateverTheLocale)
{
    // An American locale would write a decimal point, so the commas expected below can't come from
    // the default locale.
    const LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    const struct
    {
        qint64 bytes;
        const char16_t* text;
    } rows[] = {
        {0, u"0 байт"},
        {1023, u"1023 байт"},
        {1024, u"1,0 КБ"},
        {18534, u"18,1 КБ"},
        {1536 * 1024, u"1,5 МБ"},
        {3000000000LL, u"2,8 ГБ"},
        {5LL * 1024 * 1024 * 1024 * 1024, u"5,0 ТБ"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        // Bytes stay whole up to 1023; from 1024 on the number is divided by powers of 1024 and
        // given one decimal. 18534 / 1024 = 18.099 gives 18,1, and 3000000000 / 1073741824 = 2.79
        // gives 2,8.
        EXPECT_EQ(FileDialogSizeText(row.bytes), QString::fromUtf16(row.text));
    }
}

TEST(FileDialogs, TheProgramsDocumentsAndPicturesAreNamedInRussian)
{
    RegisterDocumentFileTypes();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A folder with a map's ending: it has to exist on disk, as only then can QFileInfo tell that
    // it is a folder and not a document.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Планы.geojson")));
    const struct
    {
        const char* file;
        const char16_t* type;
    } rows[] = {
        {"district.geojson", u"Карта GeoJSON"},
        {"DISTRICT.GEOJSON", u"Карта GeoJSON"},
        {"consumers.gdi", u"Файл интерфейса с БД"},
        {"district.cmp", u"Файл композиции"},
        {"plan.rst", u"Файл растрового изображения"},
        {"plan.png", u"Рисунок PNG"},
        {"photo.jpeg", u"Рисунок JPEG"},
        {"district.pdf", u"Документ PDF"},
        {"consumers.sqlite", u"База данных SQLite"},
        {"notes.txt", u"Текстовый файл"},
        {"layers.lsf", u"Файл настройки слоев карты"},
        {"data.dat", u"Файл DAT"},
        {"README", u"Файл"},
        {"Планы.geojson", u"Папка"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        // Except for that folder, none of the names exists in the directory, so the type has to
        // come from the name alone. An unlisted ending is shown in capitals, and a name without
        // one is plainly a file.
        EXPECT_EQ(FileDialogTypeText(QFileInfo(QDir(dir.path()).filePath(QString::fromUtf8(row.file)))),
            QString::fromUtf16(row.type));
    }
}

class FileDialogsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("Планы")));
        writeFile(QStringLiteral("Тепловая сеть района Северный.geojson"), 75321);
        writeFile(QStringLiteral("district.geojson"), 1200);
        writeFile(QStringLiteral("consumers.sqlite"), 3 * 1024 * 1024);
        writeFile(QStringLiteral("consumers.gdi"), 18534);
    }

    // An ASSERT here leaves only this helper, so SetUp goes on with the next file though the test
    // is already marked failed.
    void writeFile(const QString& name, qint64 size)
    {
        QFile file(QDir(m_dir.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
        // The time comes after the resize, which would itself set the modification time to now.
        // The file must still be open for the call.
        ASSERT_TRUE(file.setFileTime(Modified, QFileDevice::FileModificationTime));
    }

    QTemporaryDir m_dir;
};

TEST_F(FileDialogsTest, TheDetailColumnsHoldTheirTextsAndTheDatesTheUsersFormat)
{
    const LocaleScope locale(QLocale::c());
    InstallQtTranslations(*qApp);
    QFileDialog dialog(nullptr, QStringLiteral("Открыть карту"), m_dir.path());
    // A native dialog has no Qt widgets inside, and the search for the tree view below would find
    // nothing.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setViewMode(QFileDialog::Detail);
    FitFileDialog(dialog);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(tree);
    const QAbstractItemModel* model = tree->model();
    // The folder is listed and every file's details are in.
    const auto listed = [&] {
        const QModelIndex root = tree->rootIndex();
        if (model->rowCount(root) != 5) {
            return false;
        }
        for (int row = 0; row < 5; ++row) {
            // Row 0 is the folder, sorted before the files, and has no size to wait for. The count
            // of 5 above is that folder and the fixture's four files.
            if (model->index(row, 1, root).data().toString().isEmpty() && row > 0) {
                return false;
            }
        }
        return true;
    };
    // The file system model fills in from another thread and needs the event loop to run, hence
    // waiting in steps of 10 ms, for about five seconds at most.
    for (int i = 0; i < 500 && !listed(); ++i) {
        QTest::qWait(10);
    }
    ASSERT_TRUE(listed());
    QTest::qWait(50);

    const QModelIndex root = tree->rootIndex();
    const QHeaderView* header = tree->header();
    for (int row = 0; row < model->rowCount(root); ++row) {
        for (int column = 0; column < header->count(); ++column) {
            const QModelIndex index = model->index(row, column, root);
            SCOPED_TRACE(FileDialogText(index).toStdString());
            // The hint is the width the cell wants for its whole text; a narrower section would
            // cut the text short with an ellipsis.
            EXPECT_LE(tree->sizeHintForIndex(index).width(), header->sectionSize(column));
        }
        // The files' dates were set; the folder's is when it was made.
        if (model->index(row, 0, root).data().toString().contains(u'.')) {
            EXPECT_EQ(FileDialogText(model->index(row, 3, root)), QStringLiteral("09.12.2026 08:05"));
        }
        // Sizes and types as the program names them.
        if (model->index(row, 0, root).data().toString() == QStringLiteral("consumers.gdi")) {
            EXPECT_EQ(FileDialogText(model->index(row, 1, root)), QStringLiteral("18,1 КБ"));
            EXPECT_EQ(FileDialogText(model->index(row, 2, root)), QStringLiteral("Файл интерфейса с БД"));
        }
        if (model->index(row, 0, root).data().toString() == QStringLiteral("Планы")) {
            EXPECT_EQ(FileDialogText(model->index(row, 1, root)), QString());
            EXPECT_EQ(FileDialogText(model->index(row, 2, root)), QStringLiteral("Папка"));
        }
    }
    EXPECT_LE(header->length(), tree->viewport()->width()) << "no scrolling sideways";
    dialog.grab().save(outputPath(QStringLiteral("FileDialog.png")));
}

} // namespace
