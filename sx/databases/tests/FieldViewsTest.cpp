/*
 * Opens the picture and memo viewers on a SQLite table whose first record has two bitmaps and a
 * note and whose second has nulls in their place. The fixture hands each test an open table
 * standing on the first record; the tests then move, edit, close or reopen that table and read the
 * result from the viewer. The viewers outlive the calls that show them, so the fixture deletes
 * them after each test. The last test saves a text and a picture to files and catches the message
 * box of a failed save.
 */
#include "sx/databases/FieldViews.h"

#include "sx/databases/SqlDataSets.h"

#include "DbFixture.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace dbtest;

namespace {

// The buffer writes straight into the byte array, so the array holds the complete BMP when it is
// returned. The two sizes used by the fixture, 10x10 and 40x20, let a test tell from the size
// alone which field is shown.
QByteArray bmpOf(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

// Pictures and notes of two records, with the graphic and memo kinds the
// configuration gives the blob fields.
class FieldViews : public testing::Test
{
protected:
    void SetUp() override
    {
        m_connection = m_db.connect();
        makeTable(*m_connection, QStringLiteral("docs"),
            QStringLiteral("id INTEGER PRIMARY KEY, photo BLOB, plan BLOB, note TEXT"));
        QSqlQuery insert(m_connection->Database());
        insert.prepare(QStringLiteral("INSERT INTO docs VALUES (?, ?, ?, ?)"));
        insert.addBindValue(1);
        insert.addBindValue(bmpOf(10, 10, Qt::red));
        insert.addBindValue(bmpOf(40, 20, Qt::blue));
        insert.addBindValue(QStringLiteral("Насос заменён"));
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a
        // half-filled table.
        ASSERT_TRUE(insert.exec());
        execAll(*m_connection, {QStringLiteral("INSERT INTO docs VALUES (2, NULL, NULL, NULL)")});
        m_table.SetConnection(m_connection.get());
        m_table.SetTableName(QStringLiteral("docs"));
        m_table.Open();
    }

    void TearDown() override
    {
        // A viewer left open would be reused by the next test while bound to this test's table.
        // Deleting here, before the fixture's members are destroyed, means the table still exists
        // when the windows go. Deleting a null pointer does nothing, so a test may open either
        // viewer or both.
        delete ImageFieldView();
        delete MemoFieldView();
    }

    TField* field(const char* name) { return m_table.FieldByName(QString::fromLatin1(name)); }

    // Members are destroyed in reverse order: the table first, then the connection it uses, then
    // the database. Keep this order when adding members.
    TestDatabase m_db {Backend::SQLite};
    std::unique_ptr<TSqlConnection> m_connection;
    TSqlTable m_table;
};

TEST_F(FieldViews, ASecondPictureFieldReusesTheWindow)
{
    TImageFieldViewForm* first = ShowImageFieldView(&m_table, field("photo"), true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Поле \"photo\""));
    EXPECT_EQ(first->StatusText(), QStringLiteral("Изображение 10x10"));
    first->resize(320, 200);
    first->grab().save(outputPath(QStringLiteral("ImageFieldView.png")));
    TImageFieldViewForm* second = ShowImageFieldView(&m_table, field("plan"), true);
    // The same window is returned, now holding the 40x20 picture of the other field.
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->Picture().size(), QSize(40, 20));
    EXPECT_FALSE(second->LabelEmpty()->isVisibleTo(second));
}

TEST_F(FieldViews, ScalesDivideAndMultiplyThePicture)
{
    TImageFieldViewForm* view = ShowImageFieldView(&m_table, field("photo"), true);
    const struct
    {
        int tag;
        // From a 10x10 picture, tags 1 and 2 multiply by 4 and 2, tag 3 keeps the size, and tags 4
        // and 5 divide by 2 and 4. The last gives 2 because 10 / 4 = 2.5 is cut down.
        QSize size;
    } cases[] = {{1, {40, 40}}, {2, {20, 20}}, {3, {10, 10}}, {4, {5, 5}}, {5, {2, 2}}};
    for (const auto& c : cases) {
        view->SetScale(c.tag);
        EXPECT_EQ(view->Image()->size(), c.size) << c.tag;
        // Tags count from 1 and the array of actions from 0.
        EXPECT_TRUE(view->ViewScales[c.tag - 1]->isChecked());
    }
}

TEST_F(FieldViews, AReadOnlyPictureCannotBeChanged)
{
    field("photo")->SetReadOnly(true);
    TImageFieldViewForm* view = ShowImageFieldView(&m_table, field("photo"), false);
    EXPECT_TRUE(view->StatusText().endsWith(QStringLiteral("(только для чтения)")));
    EXPECT_FALSE(view->EditLoad->isEnabled());
    EXPECT_FALSE(view->EditPaste->isEnabled());
    EXPECT_FALSE(view->EditCut->isEnabled());
    EXPECT_FALSE(view->EditDelete->isEnabled());
    // Copying does not alter the field, so it stays available while the four changing actions are
    // off.
    EXPECT_TRUE(view->EditCopy->isEnabled());
    int shown = 0;
    for (QAction* button : view->Navigator()->Buttons()) {
        shown += button->isVisible() ? 1 : 0;
    }
    EXPECT_EQ(shown, 3) << "post, cancel and refresh without navigation";
}

TEST_F(FieldViews, TheViewerFollowsTheRecordAndForgetsAClosedDataSet)
{
    TImageFieldViewForm* view = ShowImageFieldView(&m_table, field("photo"), true);
    // The second record has a null photo. The open viewer has to notice the move by itself, as it
    // is not shown again.
    m_table.Next();
    EXPECT_EQ(view->StatusText(), QStringLiteral("Изображения нет"));
    EXPECT_TRUE(view->LabelEmpty()->isVisibleTo(view));
    m_table.Close();
    EXPECT_EQ(view->Field(), nullptr);
    m_table.Open();
    // The reopened table has a picture in its first record, yet the viewer stays empty: once it
    // has dropped its field, reopening the table does not bind it again.
    EXPECT_EQ(view->StatusText(), QStringLiteral("Изображения нет"));
    EXPECT_EQ(ShowImageFieldView(&m_table, field("note"), true), nullptr) << "not a picture field";
}

TEST_F(FieldViews, TheMemoShowsAndWritesTheText)
{
    field("note")->BlobType = ftMemo;
    TMemoFieldViewForm* view = ShowMemoFieldView(nullptr, field("note"), true);
    ASSERT_TRUE(view) << "a text field of the data set";
    EXPECT_EQ(view->Memo()->toPlainText(), QStringLiteral("Насос заменён"));
    // The count is in characters, not bytes: 5 letters, a space and 7 letters make 13.
    EXPECT_EQ(view->StatusText(), QStringLiteral("В тексте 13 символов"));
    view->resize(320, 200);
    view->grab().save(outputPath(QStringLiteral("MemoFieldView.png")));
    view->Memo()->setPlainText(QStringLiteral("Проверен"));
    // Changing the memo's text alone puts the table into edit mode; the explicit Post then stores
    // it.
    EXPECT_EQ(m_table.State(), dsEdit);
    m_table.Post();
    EXPECT_EQ(field("note")->AsString(), QStringLiteral("Проверен"));

    m_table.Next();
    EXPECT_FALSE(view->Memo()->isEnabled()) << "a null field cannot be typed into";
    EXPECT_TRUE(view->Memo()->toPlainText().isEmpty());
}

} // namespace

namespace {

QByteArray fieldFileBytes(const QString& fileName)
{
    QFile file(fileName);
    // A file that cannot be opened reads as empty, so a save that wrote nothing fails the
    // comparison with the expected bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The text of the message box the next modal loop shows, which is closed.
void closeTheBoxInto(QString& text)
{
    // The string is captured by reference and filled later, from inside the modal loop, so it has
    // to outlive the call that shows the box. If the active modal window is not a message box, the
    // string stays untouched.
    QTimer::singleShot(0, [&text] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            box->close();
        }
    });
}

} // namespace

// A field's text and picture were written into the chosen file in place and
// a failure went without a word: a file is now replaced whole, and a save
// that fails is told naming the file.
TEST_F(FieldViews, TheTextAndThePictureAreWrittenWholeAndAFailureIsTold)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    field("note")->BlobType = ftMemo;
    TMemoFieldViewForm* memo = ShowMemoFieldView(nullptr, field("note"), true);
    ASSERT_TRUE(memo);
    const QString text = dir.filePath(QStringLiteral("note.txt"));
    QFile old(text);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old content is 39 bytes, longer than the note in its 8-bit encoding, so any tail left
    // from an overwrite in place would break the comparison below.
    old.write("a much longer old text than the new one");
    old.close();
    EXPECT_TRUE(memo->SaveTextTo(text));
    EXPECT_EQ(fieldFileBytes(text), QStringLiteral("Насос заменён").toLocal8Bit());

    TImageFieldViewForm* picture = ShowImageFieldView(&m_table, field("photo"), true);
    const QString bmp = dir.filePath(QStringLiteral("photo.bmp"));
    EXPECT_TRUE(picture->SavePictureTo(bmp));
    EXPECT_EQ(QImage::fromData(fieldFileBytes(bmp), "BMP").size(), QSize(10, 10));

    // The directories "no/such" do not exist, so the file cannot be created there.
    const QString nowhere = dir.filePath(QStringLiteral("no/such/note.txt"));
    QString told;
    // Queued before the save, because the box blocks SaveTextTo until it is closed.
    closeTheBoxInto(told);
    EXPECT_FALSE(memo->SaveTextTo(nowhere));
    // Only the beginning is compared; the reason after the colon is left open.
    EXPECT_TRUE(told.startsWith(QStringLiteral("Невозможно сохранить данные в файл %1: ").arg(nowhere)))
        << told.toStdString();
}
