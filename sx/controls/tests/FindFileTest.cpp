/*
 * Drives the search for a missing file over real folder trees in a temporary directory. Tests of
 * the form give it a name and a set of disks, let its worker thread walk them, and then read the
 * list, status line and buttons. Tests of FindMissingFile meet a modal dialog that blocks the
 * caller, so the reply to it is scheduled beforehand. Recent folders, file manager and registry
 * are shared across tests, which is why the fixture resets them before each one.
 */
#include "sx/controls/FindFile.h"

#include "platform/registry/Registry.h"
#include "sx/base/FileManager.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Runs Action on the modal find dialog once it is up.
void whenDialogShows(std::function<void(TFindFileForm&)> action)
{
    // The callable refers to itself only weakly, since a shared self-capture would be a cycle that
    // is never freed. The pending timer holds the strong reference, so polling lives on until the
    // dialog is found.
    auto attempt = std::make_shared<std::function<void()>>();
    *attempt = [action, self = std::weak_ptr(attempt)] {
        if (auto* form = qobject_cast<TFindFileForm*>(QApplication::activeModalWidget())) {
            action(*form);
        } else if (auto next = self.lock()) {
            QTimer::singleShot(10, [next] { (*next)(); });
        }
    };
    // Has to be queued before the blocking call: the timer fires inside the event loop that the
    // modal dialog runs.
    QTimer::singleShot(0, [attempt] { (*attempt)(); });
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// The search is over and what it sent has arrived.
bool searchEnded(TFindFileForm& form)
{
    const bool ended = waitFor([&] { return form.SearchThread()->isFinished(); });
    QCoreApplication::processEvents();
    return ended;
}

class FindFile : public testing::Test
{
protected:
    void SetUp() override
    {
        // The dialog keeps its column widths in the registry; each test starts without them.
        Registry::useMemoryStore();
        RecentFindFolders().clear();
        FreeFileManager();
        // Records the text and answers OK at once, so a message raised during a search needs no
        // user.
        FileManager().OnMessage = [this](TMsgDlgType, const QString& text, TMsgDlgButtons) {
            m_messages << text;
            return int(mrOk);
        };
    }
    void TearDown() override
    {
        RecentFindFolders().clear();
        // The message handler captures this fixture, so the manager has to go before the fixture
        // does.
        FreeFileManager();
    }
    QString folder(const QString& relative) const
    {
        const QString path = m_dir.filePath(relative);
        QDir().mkpath(path);
        // The trailing slash is part of the value: entries of the recent list are compared with
        // these strings exactly.
        return path + u'/';
    }
    QString touch(const QString& relative) const
    {
        const QString path = m_dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(3000, 'x'));
        return path;
    }
    QStringList hits(const TFindFileForm& form) const
    {
        QStringList names;
        for (int i = 0; i < form.HitCount(); ++i) {
            const QTreeWidgetItem* row = form.SearchedFilesLView->topLevelItem(i);
            // Column 1 holds the folder with its slash, column 0 the name. With a temporary
            // directory of "/tmp/x", six characters, mid(7) turns "/tmp/x/B/found/net.map" into
            // "B/found/net.map".
            names << QString(row->text(1) + row->text(0)).mid(m_dir.path().size() + 1);
        }
        return names;
    }
    // Two disks, A holding the folder where the file was.
    TSearchVolumes twoDisks() const
    {
        TSearchVolumes volumes;
        volumes.Drive = folder(QStringLiteral("A"));
        // A is given both as the drive and among the fixed disks, so a search that visited it
        // twice would show duplicate rows.
        volumes.Fixed = {folder(QStringLiteral("A")), folder(QStringLiteral("B"))};
        return volumes;
    }

    QTemporaryDir m_dir;
    QStringList m_messages;
};

} // namespace

TEST(FoundFiles, CountsTakeTheirPlural)
{
    // The last digit picks the form, but 11 and 14 take the form of 5 although they end in 1 and
    // 4; 21 and 1001 return to the singular.
    const std::pair<int, const char*> rows[] = {{1, "Найден 1 файл"}, {3, "Найдено 3 файла"}, {5, "Найдено 5 файлов"},
        {11, "Найдено 11 файлов"}, {14, "Найдено 14 файлов"}, {21, "Найден 21 файл"}, {111, "Найден 111 файл"},
        {1001, "Найден 1001 файл"}, {0, "Найдено 0 файлов"}};
    for (const auto& [count, text] : rows) {
        EXPECT_EQ(FoundFilesText(count), QString::fromUtf8(text)) << count;
    }
}

TEST_F(FindFile, SearchesTheFolderRecentFoldersOtherDisksThenWholeDisksOnce)
{
    touch(QStringLiteral("A/proj/maps/other.map"));
    touch(QStringLiteral("A/deep/down/net.map"));
    touch(QStringLiteral("B/proj/maps/net.map"));
    touch(QStringLiteral("B/found/net.map"));
    RecentFindFolders() = {folder(QStringLiteral("B/found"))};
    TFindFileForm form;
    form.FileName = m_dir.filePath(QStringLiteral("A/proj/maps/net.map"));
    form.StartSearch(twoDisks());
    ASSERT_TRUE(searchEnded(form));
    // The order shows the stages: the recent folder, the same path on the other disk, then the
    // rest of the disks. The original folder holds only other.map and adds nothing. The walk over
    // B passes both of its files again, yet each is listed once.
    EXPECT_EQ(hits(form), (QStringList {"B/found/net.map", "B/proj/maps/net.map", "A/deep/down/net.map"}));
    EXPECT_EQ(form.StatusBar1->currentMessage(), QStringLiteral("Найдено 3 файла"));
    // The first hit was selected and can be chosen.
    EXPECT_TRUE(form.ChooseBtn->isEnabled());
    form.ChooseBtnClick();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // FileName goes in as the missing path and comes out as the chosen one.
    EXPECT_EQ(form.FileName, m_dir.filePath(QStringLiteral("B/found/net.map")));
}

TEST_F(FindFile, WildcardsListEveryMatchWithSizeTypeAndLocalTime)
{
    const QString one = touch(QStringLiteral("A/w/a.zqx"));
    touch(QStringLiteral("A/w/b.zqx"));
    touch(QStringLiteral("A/w/c.txt"));
    const QDateTime when(QDate(2024, 3, 5), QTime(7, 9), Qt::UTC);
    QFile file(one);
    // Qt sets a file time only through an open file.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    file.close();
    TFindFileForm form;
    form.FileName = m_dir.filePath(QStringLiteral("A/w/*.zqx"));
    TSearchVolumes volumes;
    volumes.Drive = folder(QStringLiteral("A"));
    volumes.Fixed = {volumes.Drive};
    form.StartSearch(volumes);
    ASSERT_TRUE(searchEnded(form));
    QStringList found = hits(form);
    // The order in which a folder lists its files is not fixed, so both sides are compared sorted.
    found.sort();
    EXPECT_EQ(found, (QStringList {"A/w/a.zqx", "A/w/b.zqx"}));
    const auto rows = form.SearchedFilesLView->findItems(QStringLiteral("a.zqx"), Qt::MatchExactly, 0);
    ASSERT_EQ(rows.size(), 1);
    // 3000 / 1024 is about 2.93, so a size cut down to whole units of 1024 would read 2Кб and fail
    // here.
    EXPECT_EQ(rows[0]->text(2), QStringLiteral("3Кб"));
    EXPECT_EQ(rows[0]->text(3), QStringLiteral("ZQX File"));
    // The time was set in UTC and is expected in local time: three hours east of UTC, 07:09 reads
    // 10:09.
    EXPECT_EQ(rows[0]->text(4), when.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")));
}

TEST_F(FindFile, StopPausesAndResumes)
{
    // Gives the thread enough folders that work should be left when the pause comes.
    for (int i = 0; i < 200; ++i) {
        folder(QStringLiteral("A/t%1/u").arg(i));
    }
    TFindFileForm form;
    form.FileName = m_dir.filePath(QStringLiteral("A/x/none.map"));
    form.StartSearch(twoDisks());
    form.StopBtnClick();
    EXPECT_EQ(form.StopBtn->text(), QStringLiteral("Продолжить"));
    EXPECT_EQ(form.StatusBar1->currentMessage(), QStringLiteral("Поиск приостановлен"));
    // The same button resumes. Without this second click the wait below would run into its
    // timeout.
    form.StopBtnClick();
    EXPECT_EQ(form.StopBtn->text(), QStringLiteral("Остановить"));
    ASSERT_TRUE(searchEnded(form));
    EXPECT_EQ(form.StatusBar1->currentMessage(), QStringLiteral("Найдено 0 файлов"));
}

// A search paused when its dialog closed was never resumed, so its thread never ended.
TEST_F(FindFile, ClosingEndsAPausedSearch)
{
    for (int i = 0; i < 50; ++i) {
        folder(QStringLiteral("A/t%1").arg(i));
    }
    TFindFileForm form;
    form.FileName = m_dir.filePath(QStringLiteral("A/x/none.map"));
    form.StartSearch(twoDisks());
    form.StopBtnClick();
    form.reject();
    // Checked without waiting: reject() itself must bring the paused thread to its end before it
    // returns.
    EXPECT_TRUE(form.SearchThread()->isFinished());
    const int rows = form.HitCount();
    // Delivers whatever the thread had still queued; none of it may add a row after closing.
    QCoreApplication::processEvents();
    EXPECT_EQ(form.HitCount(), rows);
}

TEST_F(FindFile, MoreThanAThousandHitsStopTheSearch)
{
    for (int i = 0; i < 1005; ++i) {
        QFile file(m_dir.filePath(QStringLiteral("A/many/f%1.dat").arg(i)));
        QDir().mkpath(m_dir.filePath(QStringLiteral("A/many")));
        file.open(QIODevice::WriteOnly);
    }
    TFindFileForm form;
    form.FileName = m_dir.filePath(QStringLiteral("A/many/*.dat"));
    form.StartSearch(twoDisks());
    ASSERT_TRUE(searchEnded(form));
    // The limit is noticed on the first hit past 1000, and that hit stays in the list: 1001 rows,
    // with four of the 1005 files left out.
    EXPECT_EQ(form.HitCount(), 1001);
    EXPECT_EQ(m_messages, QStringList {QStringLiteral("Обнаружено более 1000 файлов. Поиск прекращен")});
    EXPECT_EQ(form.StatusBar1->currentMessage(), QStringLiteral("Найден 1001 файл"));
    // Empty files show no size.
    EXPECT_EQ(form.SearchedFilesLView->topLevelItem(0)->text(2), QString());
}

TEST_F(FindFile, AnExistingFileInAnotherCaseReturnsAtOnce)
{
    const QString file = touch(QStringLiteral("A/Case/Сеть.MAP"));
    // Nothing is scheduled to answer a dialog, so the call would hang if one opened. The result
    // carries the spelling on disk, Сеть.MAP, not the one asked for.
    EXPECT_EQ(
        FindMissingFile(m_dir.filePath(QStringLiteral("A/Case/сеть.map")), QString(), QString(), QString(), QString()),
        file);
}

TEST_F(FindFile, ChosenFoldersLeadTheRecentListOfAtMostTen)
{
    // R0 to R9 fill the list to its limit. Choosing a file in R7 must move that entry to the
    // front, leaving ten entries and a single R7.
    for (int i = 0; i < 10; ++i) {
        RecentFindFolders() << folder(QStringLiteral("R%1").arg(i));
    }
    const QString target = touch(QStringLiteral("R7/lost.map"));
    whenDialogShows([](TFindFileForm& form) {
        // Chooses at the first hit; the search may still be running then.
        waitFor([&] { return form.HitCount() > 0; });
        form.ChooseBtnClick();
    });
    EXPECT_EQ(FindMissingFile(m_dir.filePath(QStringLiteral("gone/lost.map")), QStringLiteral(".map"), QString(),
                  QString(), QString()),
        target);
    EXPECT_EQ(RecentFindFolders().size(), 10);
    EXPECT_EQ(RecentFindFolders().constFirst(), folder(QStringLiteral("R7")));
    EXPECT_EQ(RecentFindFolders().count(folder(QStringLiteral("R7"))), 1);

    const QString other = touch(QStringLiteral("S/lost2.map"));
    // Makes eleven entries by hand. After the choice S leads and the list is cut back to ten.
    RecentFindFolders() << folder(QStringLiteral("S"));
    whenDialogShows([](TFindFileForm& form) {
        waitFor([&] { return form.HitCount() > 0; });
        form.ChooseBtnClick();
    });
    FindMissingFile(m_dir.filePath(QStringLiteral("gone/lost2.map")), QString(), QString(), QString(), QString());
    EXPECT_EQ(RecentFindFolders().size(), 10);
    EXPECT_EQ(RecentFindFolders().constFirst(), folder(QStringLiteral("S")));
    (void)other;
}

TEST_F(FindFile, CancelRaisesFileNotFound)
{
    whenDialogShows([](TFindFileForm& form) { form.ButtonCancel->click(); });
    const QString name = m_dir.filePath(QStringLiteral("gone/none.map"));
    // A plain try block is used because the message text is checked too. FAIL() returns from the
    // test rather than throwing, so it cannot land in the catch below.
    try {
        FindMissingFile(name, QString(), QString(), QString(), QString());
        FAIL() << "no error";
    } catch (const EFileFindException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Требуемый файл \"%1\" не найден").arg(name));
    }
}

TEST_F(FindFile, TheDialogAsTheUserSeesIt)
{
    touch(QStringLiteral("A/proj/net.map"));
    touch(QStringLiteral("B/proj/net.map"));
    TFindFileForm form;
    form.LabelMessage->setText(QStringLiteral("Программе требуется файл \"/data/proj/net.map\".\nЧтобы найти его "
                                              "самостоятельно, нажмите кнопку \"Обзор...\".\nДля прекращения поиска "
                                              "нажмите кнопку \"Отмена\"."));
    form.FileName = m_dir.filePath(QStringLiteral("A/proj/net.map"));
    form.StartSearch(twoDisks());
    ASSERT_TRUE(searchEnded(form));
    form.show();
    // The form is shown without a modal loop, so pending show and layout events are run by hand
    // before the picture is taken.
    QCoreApplication::processEvents();
    const QImage image = form.grab().toImage();
    image.save(outputPath(QStringLiteral("FindFileForm.png")));
    // StartSearch lists the file at its original path as well; returning early for an existing
    // file is the business of FindMissingFile.
    EXPECT_EQ(form.HitCount(), 2);
    EXPECT_GE(image.width(), 340);
    // Nothing stored yet: the columns keep the widths of the form's layout.
    EXPECT_EQ(form.SearchedFilesLView->columnWidth(0), 110);
    EXPECT_EQ(form.SearchedFilesLView->columnWidth(1), 140);
}

TEST_F(FindFile, InitializationHandsTheDialogToTheFileManager)
{
    const QString file = touch(QStringLiteral("A/here.txt"));
    InitializeFindFile();
    EXPECT_EQ(FileManager().FindMissingFile(file, {ftText}), file);
    FinalizeFindFile();
    // Same call, same existing file: once the dialog is withdrawn, the manager raises EAbort
    // instead of returning the name.
    EXPECT_THROW(FileManager().FindMissingFile(file, {ftText}), EAbort);
}
