/*
 * Exercises the file manager through its public calls: the list of file types, the filter, title
 * and prompt texts built from it, unique names, the save dialog and the lookup of a missing file.
 * The tests reach one shared object through FileManager(), so the fixtures drop it before and
 * after each test, and handlers or types registered by one test do not reach the next. The save
 * tests put a scripted dialog and a message recorder in place of the real windows, then compare
 * the returned name, the messages and what is left on disk. Files are made in a temporary folder
 * that belongs to the running test.
 */
#include "sx/base/FileManager.h"

#include "sx/base/tests/PlantedFixture.h"

#include "sx/base/FileClients.h"
#include "sx/base/FileUtils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Each test gets a fixture of its own, and so a new folder and a newly built manager. A test that
// needs the manager to start again halfway calls FreeFileManager() itself.
class FileManagerTest : public testing::Test
{
protected:
    void SetUp() override { FreeFileManager(); }
    void TearDown() override { FreeFileManager(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // A failed ASSERT here returns from this helper only, not from the test that called it. The
    // content reaches the disk when the local QFile is destroyed at the end of the function, so
    // callers can use the file at once.
    void touch(const QString& name, const QByteArray& content = "x") const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QTemporaryDir m_dir;
};

} // namespace

// The system's messages part their lines by a carriage return: the box
// shows each on a line of its own, not run together.
TEST_F(FileManagerTest, AMessageBoxShowsTheLinesACarriageReturnParts)
{
    QString shown;
    // message() blocks in the box's own event loop, so the box can only be read and closed from a
    // timer that fires inside that loop.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&shown] {
        // The timer repeats, so a tick that comes before the box is up finds no active modal
        // widget, does nothing and leaves the work to the next one.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    closer.start(10);
    FileManager().message(
        mtError, QStringLiteral("Невозможно сохранить данные в файл\rc3/doc.gdi, т.к. диск\r\nзанят"), mbOK);
    closer.stop();
    // A lone carriage return becomes one line feed, and the pair of carriage return and line feed
    // also becomes one, not two: the text has two breaks and three lines.
    EXPECT_EQ(shown, QStringLiteral("Невозможно сохранить данные в файл\nc3/doc.gdi, т.к. диск\nзанят"));
}

TEST_F(FileManagerTest, BuiltInTypesComeFirstAndTheNextIdIs18)
{
    TFileManager& manager = FileManager();
    // The built-in types take ids 0 to 17, so the count is also the next free id, which
    // RegisterFileType returns below.
    ASSERT_EQ(manager.FileTypes().size(), 18u);
    EXPECT_EQ(manager.FileType(ftText)->TypeKey, QStringLiteral("Text"));
    EXPECT_EQ(manager.FileType(ftXML)->Ext, QStringLiteral(".xml"));
    EXPECT_EQ(manager.GetDefaultExt(ftEmf), QStringLiteral(".emf"));
    // An unknown id gives an empty extension here and does not throw, unlike ExecuteSaveDialog,
    // which raises for an unknown type.
    EXPECT_EQ(manager.GetDefaultExt(99), QString());
    EXPECT_EQ(
        manager.RegisterFileType(QStringLiteral("Файл растрового изображения"), QStringLiteral("Растровые изображения"),
            QStringLiteral(".rst"), QStringLiteral("Image"), QStringLiteral("Выбор файла растрового изображения")),
        18);
}

TEST_F(FileManagerTest, TheDrawingTypeExistsOnlyWithTheDrawingViewer)
{
    EXPECT_EQ(FileManager().FindTypeKey(QStringLiteral("Drawing")), -1);
    EXPECT_EQ(FileManager().FileTypes().size(), 18u);
    // The manager built above has already settled its types without the viewer. It has to be
    // dropped so that the next FileManager() call looks again.
    FreeFileManager();
    // Installed in the maker's folder under the common program files.
    const QString common = path(QStringLiteral("common"));
    ASSERT_TRUE(QDir().mkpath(common + QStringLiteral("/Brennovik/7.0/Bin")));
    ASSERT_TRUE(QFile::copy(
        QStringLiteral(DRAW_VIEWER_LIBRARY), common + QStringLiteral("/Brennovik/7.0/Bin/VelkaDrawViewer.so")));
    // The override must stand before the next FileManager() call, since that call builds the
    // manager and searches for the viewer.
    overrideSpecialFolder(CSIDL_PROGRAM_FILES_COMMON, common);
    const int drawing = FileManager().FindTypeKey(QStringLiteral("Drawing"));
    // The type stays registered after the override is taken back: the checks below use the same
    // manager and still find its extension and filter name.
    overrideSpecialFolder(CSIDL_PROGRAM_FILES_COMMON, QString());
    EXPECT_EQ(drawing, 18);
    EXPECT_EQ(FileManager().GetDefaultExt(drawing), QStringLiteral(".dwg"));
    EXPECT_EQ(FileManager().GetFilterName({drawing}), QStringLiteral("Файлы AutoCAD DWG/DXF"));
}

TEST_F(FileManagerTest, FiltersTitlesAndPrompts)
{
    TFileManager& manager = FileManager();
    EXPECT_EQ(manager.GetFilter({ftText}), QStringLiteral("Текстовые файлы (*.txt)|*.txt"));
    // The order of the types counts: this order has a common name of its own, while the same three
    // types in another order, on the next line, fall back to the general one.
    EXPECT_EQ(manager.GetFilterName({ftExSymbol, ftExLine, ftExFill}), QStringLiteral("Все ex-шрифты"));
    EXPECT_EQ(manager.GetFilterName({ftExLine, ftExSymbol, ftExFill}), QStringLiteral("Все файлы"));
    EXPECT_EQ(manager.GetFilterName({ftEmf, ftWmf}), QStringLiteral("Метафайлы"));
    // A filter is the name with the masks in brackets, then a bar, then the masks alone, joined by
    // semicolons in the order of the types.
    EXPECT_EQ(manager.GetFilter({ftEmf, ftWmf}), QStringLiteral("Метафайлы (*.emf;*.wmf)|*.emf;*.wmf"));
    EXPECT_EQ(manager.GetDialogTitle({ftSQL}), QStringLiteral("Выбор файла запроса SQL"));
    EXPECT_EQ(manager.GetDialogTitle({ftSQL, ftText}), QStringLiteral("Выбор файла"));
    EXPECT_EQ(manager.GetNotFoundPrompt({ftClassifr}), QStringLiteral("Файл классификатора не найден, выберите его"));
    EXPECT_EQ(manager.GetNotFoundPrompt({}), QStringLiteral("Файл не найден, выберите его"));
    const int image = manager.RegisterFileType(QStringLiteral("Файл растрового изображения"),
        QStringLiteral("Растровые изображения"), QStringLiteral(".rst"), QStringLiteral("Image"),
        QStringLiteral("Выбор файла растрового изображения"));
    // Until the raster unit tells the pictures it reads, the type stands for its own files.
    EXPECT_EQ(manager.GetFilter({image}), QStringLiteral("Изображения|*.rst"));
    // The text alternates descriptions and masks between bars. Only the masks are taken from it,
    // so these two pairs give *.rst;*.png for the image type.
    manager.GraphicFilter = QStringLiteral("Brennovik Raster (*.rst)|*.rst|Portable Network Graphics (*.png)|*.png");
    const struct
    {
        // With the image type alone, GetFilterMasks already returns a whole filter with its
        // description, so GetFilter must give the same text and not wrap it a second time.
        QList<int> types;
        QString masks;
        QString filter;
    } cases[] = {
        {{image}, QStringLiteral("Изображения|*.rst;*.png"), QStringLiteral("Изображения|*.rst;*.png")},
        // With other types the picture masks stand in the list, and the filter has its description.
        {{image, ftText}, QStringLiteral("*.rst;*.png;*.txt"),
            QStringLiteral("Все файлы (*.rst;*.png;*.txt)|*.rst;*.png;*.txt")},
        {{ftText, image}, QStringLiteral("*.txt;*.rst;*.png"),
            QStringLiteral("Все файлы (*.txt;*.rst;*.png)|*.txt;*.rst;*.png")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manager.GetFilterMasks(c.types), c.masks);
        EXPECT_EQ(manager.GetFilter(c.types), c.filter);
    }
    manager.GraphicFilter.clear();
}

TEST_F(FileManagerTest, ValidAndUniqueNames)
{
    // An empty name, a wildcard and a bar are refused, while path separators and Cyrillic letters
    // pass, so a full path can be checked as it is.
    EXPECT_FALSE(IsValidFileName(QString()));
    EXPECT_FALSE(IsValidFileName(QStringLiteral("a*.map")));
    EXPECT_FALSE(IsValidFileName(QStringLiteral("a|b")));
    EXPECT_TRUE(IsValidFileName(QStringLiteral("/data/сеть.map")));
    touch(QStringLiteral("net7.map"));
    touch(QStringLiteral("plan.map"));
    touch(QStringLiteral("plan1.map"));
    EXPECT_EQ(MakeUniqueFileName(path(QStringLiteral("free.map"))), path(QStringLiteral("free.map")));
    // A number at the end of the name is counted on, so net7 gives net8. A name without one starts
    // at 1: plan and plan1 are both taken, which leads to plan2. A free name comes back unchanged.
    EXPECT_EQ(MakeUniqueFileName(path(QStringLiteral("net7.map"))), path(QStringLiteral("net8.map")));
    EXPECT_EQ(MakeUniqueFileName(path(QStringLiteral("plan.map"))), path(QStringLiteral("plan2.map")));
}

// The save dialog answers from a list of choices; each message is recorded.
class SaveDialog : public FileManagerTest
{
protected:
    void SetUp() override
    {
        // The base SetUp drops the manager, so it has to run first: handlers set before it would
        // go with the old object.
        FileManagerTest::SetUp();
        FileManager().OnSaveDialog = [this](const TSaveDialogSettings& settings, QString& chosen) {
            // The settings are recorded before the answer is picked, so a cancelled dialog is
            // counted too.
            m_settings << settings;
            if (m_choices.isEmpty()) {
                // An empty list acts as the user's cancel. It also ends the asking when a test's
                // choices are all refused, as the dialog is shown again after each refusal.
                return false;
            }
            chosen = m_choices.takeFirst();
            return true;
        };
        FileManager().OnMessage = [this](TMsgDlgType, const QString& text, TMsgDlgButtons) {
            m_messages << text;
            return int(mrOk);
        };
    }
    QStringList m_choices;
    QStringList m_messages;
    QList<TSaveDialogSettings> m_settings;
};

TEST_F(SaveDialog, ProposesAUniqueNameWithTheTypesExtensionAndAcceptsTheOldName)
{
    touch(QStringLiteral("notes.txt"));
    m_choices << path(QStringLiteral("notes.txt"));
    // The proposed name first takes the type's extension, notes.sql to notes.txt, and is then made
    // unique as notes1.txt because notes.txt exists. The user's own choice of notes.txt is
    // returned without such a change.
    EXPECT_EQ(
        FileManager().ExecuteSaveDialog(path(QStringLiteral("notes.sql")), ftText), path(QStringLiteral("notes.txt")));
    ASSERT_EQ(m_settings.size(), 1);
    EXPECT_EQ(m_settings[0].FileName, path(QStringLiteral("notes1.txt")));
    EXPECT_EQ(m_settings[0].Filter, QStringLiteral("Текстовые файлы (*.txt)|*.txt"));
    EXPECT_EQ(m_settings[0].Title, QStringLiteral("Выбор текстового файла"));
    // The dialog gets the extension without its dot, while GetDefaultExt returns it with one.
    EXPECT_EQ(m_settings[0].DefaultExt, QStringLiteral("txt"));
}

TEST_F(SaveDialog, CancelAbortsSilentlyAndAnUnknownTypeRaises)
{
    // No choices are queued, so the dialog answers as cancelled.
    EXPECT_THROW(FileManager().ExecuteSaveDialog(QString(), ftText), EAbort);
    EXPECT_THROW(FileManager().ExecuteSaveDialog(QString(), 77), EFileManagerError);
    // The type is unknown here too, but GetSaveFileName has to end in EAbort where
    // ExecuteSaveDialog raises EFileManagerError.
    EXPECT_THROW(FileManager().GetSaveFileName(QStringLiteral("a*"), 77), EAbort);
    // A valid name is returned without asking: with no choices queued, a dialog would have ended
    // in EAbort.
    EXPECT_EQ(FileManager().GetSaveFileName(path(QStringLiteral("ok.txt")), ftText), path(QStringLiteral("ok.txt")));
}

// The probe whether a chosen file can be created once emptied an existing
// file before the real save.
TEST_F(SaveDialog, TheCreateProbeLeavesAnExistingFileWholeAndRemovesOnlyWhatItMade)
{
    touch(QStringLiteral("kept.txt"), "the user's text");
    m_choices << path(QStringLiteral("kept.txt"));
    EXPECT_EQ(FileManager().ExecuteSaveDialog(QString(), ftText), path(QStringLiteral("kept.txt")));
    QFile kept(path(QStringLiteral("kept.txt")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "the user's text");
    // The choice has no extension, so the type's own is added before the probe, and fresh.txt is
    // the name that must not be left behind.
    m_choices << path(QStringLiteral("fresh"));
    EXPECT_EQ(FileManager().ExecuteSaveDialog(QString(), ftText), path(QStringLiteral("fresh.txt")));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("fresh.txt"))));
    EXPECT_TRUE(m_messages.isEmpty());
}

namespace {

// Adds the planted row as a parameter to the scripted dialog, so each row runs with its own
// folder, choices and messages.
class SaveDialogOntoPlanted : public SaveDialog, public testing::WithParamInterface<PlantedRow>
{
};

} // namespace

// The probe once opened an existing name for writing by name: a pipe there
// kept the dialog waiting for a reader for ever. Whatever stands under the
// chosen name is looked at and left as it is: a link is taken where it leads
// (the save writes there), a folder or a pipe is refused.
TEST_P(SaveDialogOntoPlanted, LeavesWhatStandsThereAsItIs)
{
    const PlantedRow& row = GetParam();
    const QString aside = path(QStringLiteral("aside"));
    ASSERT_TRUE(QDir().mkpath(aside));
    const QString chosen = path(QStringLiteral("planted.txt"));
    ASSERT_TRUE(plant(row.shape, chosen, aside));
    // Taken before the dialog runs, so that the same description afterwards shows the entry was
    // neither replaced nor changed.
    const QString before = describeEntry(chosen);
    // The second choice is used only if the first is refused, so the answer tells which way the
    // manager went.
    m_choices << chosen << path(QStringLiteral("fallback.txt"));
    const QString answer = FileManager().ExecuteSaveDialog(QString(), ftText);
    EXPECT_EQ(describeEntry(chosen), before);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("fallback.txt"))));
    // A shape without a case here would get only the two checks above.
    switch (row.shape) {
    case Planted::LinkToPrivateFile:
    case Planted::DanglingLink:
    case Planted::UsersOwnFile:
        // For a link the answer is the chosen name itself, not the path it leads to.
        EXPECT_EQ(answer, chosen);
        EXPECT_EQ(m_messages, QStringList());
        break;
    case Planted::Folder:
        EXPECT_EQ(answer, path(QStringLiteral("fallback.txt")));
        EXPECT_EQ(m_messages,
            QStringList({QStringLiteral("Невозможно сохранить данные в файл %1, из-за возникновения системной "
                                        "ошибки (это папка). Выберите для сохранения данных другой файл.")
                             .arg(chosen)}));
        break;
    case Planted::Pipe:
        EXPECT_EQ(answer, path(QStringLiteral("fallback.txt")));
        ASSERT_EQ(m_messages.size(), 1);
        // Only the start is compared: the reason in the brackets is left open for a pipe, while
        // for a folder the whole text is fixed.
        EXPECT_TRUE(m_messages[0].startsWith(
            QStringLiteral("Невозможно сохранить данные в файл %1, из-за возникновения системной ошибки (")
                .arg(chosen)));
        break;
    }
}

// The rows' names become part of the test names, so they must be unique and made of characters
// that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(FileManager, SaveDialogOntoPlanted, testing::ValuesIn(kPlantedRows),
    [](const auto& info) { return plantedRowName(info.param); });

TEST_F(SaveDialog, RefusesAMissingFolderAndAFileInUseThenAsksAgain)
{
    // The folder no/such does not exist, so the first choice costs one message and the dialog is
    // asked again for the second.
    m_choices << path(QStringLiteral("no/such/a.txt")) << path(QStringLiteral("good.txt"));
    EXPECT_EQ(FileManager().ExecuteSaveDialog(QString(), ftText), path(QStringLiteral("good.txt")));
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0],
        QStringLiteral("Невозможно сохранить данные в файл %1, т.к. каталог файла задан неверно. Выберите для "
                       "сохранения данных файл с корректным каталогом.")
            .arg(path(QStringLiteral("no/such/a.txt"))));
}

TEST_F(SaveDialog, RefusesAFileLockedByAnother)
{
    touch(QStringLiteral("held.txt"));
    // The lock is taken in this same process, so the save dialog has to notice it even when its
    // holder is not another program.
    auto lock = TFileManager::LockFile(path(QStringLiteral("held.txt")));
    m_choices << path(QStringLiteral("held.txt")) << path(QStringLiteral("other.txt"));
    EXPECT_EQ(FileManager().ExecuteSaveDialog(QString(), ftText), path(QStringLiteral("other.txt")));
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_TRUE(m_messages[0].startsWith(QStringLiteral("Невозможно сохранение данных в файл %1, т.к. этот файл "
                                                        "заблокирован другим пользователем")
                                             .arg(path(QStringLiteral("held.txt")))));
    TFileManager::UnlockFile(lock);
}

TEST_F(FileManagerTest, FindMissingFileWithoutAHandlerAbortsSilently)
{
    // With no handler set there is nobody to ask, so the search ends as a cancel does.
    EXPECT_THROW(FileManager().FindMissingFile(path(QStringLiteral("gone.txt")), {ftText}), EAbort);
    QString seenExt, seenPrompt;
    // The handler captures locals by reference, so it may be called only while this test's body
    // runs.
    FileManager().OnFindMissingFile = [&](const QString& name, const QString& ext, const QString&, const QString&,
                                          const QString& prompt) -> QString {
        seenExt = ext;
        seenPrompt = prompt;
        return name + QStringLiteral(".found");
    };
    // The handler's answer comes back as it is: no file a.found was made, so the result is not
    // looked up on disk.
    EXPECT_EQ(FileManager().FindMissingFile(QStringLiteral("a"), {ftText}), QStringLiteral("a.found"));
    EXPECT_EQ(seenExt, QStringLiteral(".txt"));
    EXPECT_EQ(seenPrompt, QStringLiteral("Текстовый файл не найден, выберите его"));
}
