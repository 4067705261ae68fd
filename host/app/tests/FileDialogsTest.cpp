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
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

const QDateTime Modified(QDate(2026, 12, 9), QTime(8, 5));

// The default locale for the length of a scope.
class LocaleScope
{
public:
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_previous); }

private:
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
        const LocaleScope locale(row.locale);
        EXPECT_EQ(FileDialogDateText(Modified), QString::fromUtf16(row.text));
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
    }

    void writeFile(const QString& name, qint64 size)
    {
        QFile file(QDir(m_dir.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
        ASSERT_TRUE(file.setFileTime(Modified, QFileDevice::FileModificationTime));
    }

    QTemporaryDir m_dir;
};

TEST_F(FileDialogsTest, TheDetailColumnsHoldTheirTextsAndTheDatesTheUsersFormat)
{
    const LocaleScope locale(QLocale::c());
    InstallQtTranslations(*qApp);
    QFileDialog dialog(nullptr, QStringLiteral("Открыть карту"), m_dir.path());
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
        if (model->rowCount(root) != 4) {
            return false;
        }
        for (int row = 0; row < 4; ++row) {
            if (model->index(row, 1, root).data().toString().isEmpty() && row > 0) {
                return false;
            }
        }
        return true;
    };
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
            EXPECT_LE(tree->sizeHintForIndex(index).width(), header->sectionSize(column));
        }
        // The files' dates were set; the folder's is when it was made.
        if (model->index(row, 0, root).data().toString().contains(u'.')) {
            EXPECT_EQ(FileDialogText(model->index(row, 3, root)), QStringLiteral("09.12.2026 08:05"));
        }
    }
    EXPECT_LE(header->length(), tree->viewport()->width()) << "no scrolling sideways";
    dialog.grab().save(outputPath(QStringLiteral("FileDialog.png")));
}

} // namespace
