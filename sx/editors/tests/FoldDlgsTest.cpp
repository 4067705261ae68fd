/*
 * Drives the folder and computer dialogs through their real widgets. Execute blocks while its
 * dialog is open, so a test first queues a lambda with whenModal and then calls Execute, whose
 * event loop runs that lambda. Inside it the test finds widgets by object name, acts on them and
 * clicks ok or cancel, which lets Execute return. What the lambda saw is kept in locals and
 * checked afterwards.
 */
#include "sx/editors/FoldDlgs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Runs f on the modal dialog once it is shown.
void whenModal(std::function<void(QDialog*)> f)
{
    // A zero timer fires from the next event loop, which is the one inside Execute, so this must
    // be called before Execute. The failed assertion returns from the lambda alone and does not
    // stop the test.
    QTimer::singleShot(0, [f] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        f(dialog);
    });
}

void selectFolder(QDialog* dialog, const QString& path)
{
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("folders"));
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    view->setCurrentIndex(model->index(path));
}

QPushButton* button(QDialog* dialog, const char* name)
{
    return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
}

// A temporary directory with two subfolders that differ in one thing: marked holds an empty file
// named marker, plain holds nothing. QTemporaryDir deletes the tree when the struct goes, so it
// must outlive the dialog.
struct Folders
{
    QTemporaryDir temp;
    QString marked;
    QString plain;

    Folders()
    {
        QDir(temp.path()).mkdir(QStringLiteral("marked"));
        QDir(temp.path()).mkdir(QStringLiteral("plain"));
        marked = temp.filePath(QStringLiteral("marked"));
        plain = temp.filePath(QStringLiteral("plain"));
        QFile marker(marked + QStringLiteral("/marker"));
        marker.open(QIODevice::WriteOnly);
    }
};

} // namespace

TEST(FolderDialog, ChoosesTheSelectedFolderAndShowsItsPath)
{
    Folders folders;
    TFolderDialog dialog;
    dialog.SetInstruction(QStringLiteral("Выберите каталог базы данных"));
    dialog.SetDirectory(folders.plain);
    QString status;
    whenModal([&](QDialog* shown) {
        status = shown->findChild<QLabel*>(QStringLiteral("status"))->text();
        EXPECT_EQ(shown->windowTitle(), QStringLiteral("Обзор папок"));
        selectFolder(shown, folders.marked);
        button(shown, "ok")->click();
    });
    ASSERT_TRUE(dialog.Execute());
    // The status was read before selectFolder ran, hence plain here and marked in the result.
    EXPECT_EQ(status, folders.plain) << "the initial folder is selected";
    EXPECT_EQ(dialog.Directory(), folders.marked);
    EXPECT_EQ(dialog.DisplayName(), QStringLiteral("marked"));
}

TEST(FolderDialog, FolderTestKeepsOkDisabledOnRefusedFolders)
{
    Folders folders;
    TFolderDialog dialog;
    // The slot answers through the reference. Combining with the incoming value means it can
    // refuse a folder but not accept one that was already refused.
    QObject::connect(&dialog, &TFolderDialog::folderTest, [](const QString& path, bool& canAccept) {
        canAccept = canAccept && QFile::exists(path + QStringLiteral("/marker"));
    });
    QList<bool> okEnabled;
    whenModal([&](QDialog* shown) {
        okEnabled << button(shown, "ok")->isEnabled();
        selectFolder(shown, folders.plain);
        okEnabled << button(shown, "ok")->isEnabled();
        selectFolder(shown, folders.marked);
        okEnabled << button(shown, "ok")->isEnabled();
        button(shown, "ok")->click();
    });
    ASSERT_TRUE(dialog.Execute());
    // The readings are before a selection was made, on plain and on marked; the marker file exists
    // in the last case alone.
    EXPECT_EQ(okEnabled, (QList<bool> {false, false, true}));
    EXPECT_EQ(dialog.Directory(), folders.marked);
}

TEST(FolderDialog, CancelLeavesTheDirectoryAndNoCurPathHidesTheStatus)
{
    Folders folders;
    TFolderDialog dialog;
    dialog.SetDirectory(folders.plain);
    dialog.SetOptions(fdoNoCurPath | fdoScreenCenter);
    bool hasStatus = true;
    whenModal([&](QDialog* shown) {
        hasStatus = shown->findChild<QLabel*>(QStringLiteral("status")) != nullptr;
        selectFolder(shown, folders.marked);
        button(shown, "cancel")->click();
    });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_FALSE(hasStatus);
    // The lambda had selected marked before cancelling, so this shows that the selection is
    // dropped.
    EXPECT_EQ(dialog.Directory(), folders.plain);
}

TEST(FolderDialog, RootThatNamesNoFolderStartsAtTheTop)
{
    Folders folders;
    TFolderDialog dialog;
    dialog.SetRoot(QStringLiteral("/no/such/folder/here"));
    QString root;
    whenModal([&](QDialog* shown) {
        auto* view = shown->findChild<QTreeView*>(QStringLiteral("folders"));
        root = qobject_cast<QFileSystemModel*>(view->model())->filePath(view->rootIndex());
        button(shown, "cancel")->click();
    });
    dialog.Execute();
    EXPECT_EQ(root, QDir::rootPath());

    // The same dialog object is run a second time, so a new root has to take effect although an
    // earlier run fell back to the top.
    dialog.SetRoot(folders.temp.path());
    whenModal([&](QDialog* shown) {
        auto* view = shown->findChild<QTreeView*>(QStringLiteral("folders"));
        root = qobject_cast<QFileSystemModel*>(view->model())->filePath(view->rootIndex());
        button(shown, "cancel")->click();
    });
    dialog.Execute();
    EXPECT_EQ(root, folders.temp.path());
}

TEST(FolderDialog, TypedNameSelectsAFolderAndNewFolderMakesOne)
{
    Folders folders;
    TFolderDialog dialog;
    dialog.SetDirectory(folders.plain);
    dialog.setNewFolderButton(true);
    whenModal([&](QDialog* shown) {
        auto* edit = shown->findChild<QLineEdit*>(QStringLiteral("folder"));
        // The bare name is not inside the selected plain but beside it, and it still resolves to
        // marked. Return selects the folder without closing the dialog, so the new folder is then
        // made inside marked.
        edit->setText(QStringLiteral("marked"));
        QTest::keyClick(edit, Qt::Key_Return);
        button(shown, "newFolder")->click();
        button(shown, "ok")->click();
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.Directory(), folders.marked + QStringLiteral("/Новая папка"));
    EXPECT_TRUE(QFileInfo(dialog.Directory()).isDir());
}

TEST(ComputerDialog, AsksForTheHostName)
{
    TComputerDialog dialog;
    dialog.SetComputer(QStringLiteral("server1"));
    dialog.SetScreenCenter(true);
    QString shownName;
    bool okWhenEmpty = true;
    whenModal([&](QDialog* shown) {
        auto* name = shown->findChild<QLineEdit*>(QStringLiteral("computer"));
        shownName = name->text();
        // Two blanks count as an empty name, so ok is disabled.
        name->setText(QStringLiteral("  "));
        okWhenEmpty = button(shown, "ok")->isEnabled();
        // The literal is two backslashes followed by host-2; the result has them stripped.
        name->setText(QStringLiteral("\\\\host-2"));
        button(shown, "ok")->click();
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(shownName, QStringLiteral("server1"));
    EXPECT_FALSE(okWhenEmpty);
    EXPECT_EQ(dialog.Computer(), QStringLiteral("host-2"));

    // Cancelling keeps the name accepted by the first run.
    whenModal([](QDialog* shown) { button(shown, "cancel")->click(); });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.Computer(), QStringLiteral("host-2"));
}
