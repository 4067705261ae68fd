/*
 * Draws a property tree and compares it with two stored reference images. Page shows a window of
 * fixed size and font, fills the tree inside one update bracket and lets pending events run before
 * a picture is taken. The first test compares the whole tree. The second selects the editable rows
 * in turn, cuts a strip around each from a fresh grab and stacks the strips into one sheet, so
 * that a single reference covers the editors.
 */
#include "sx/editors/PrpTrees.h"

#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

// Pictures of a property tree with one row of every kind, and of the same
// tree with each row's in-place editor open.

namespace {

// Text antialiased by the font library; boxes and edits drawn by the style.
constexpr int ChannelTolerance = 40;
constexpr int MaxDifferentPixels = 120;

// The size is in pixels, not points, so the text does not grow with the screen's resolution
// setting.
QFont treeFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    return font;
}

struct Page
{
    Page()
    {
        window.resize(460, 580);
        window.setFont(treeFont());
        tree = new TPropertyTree(&window);
        tree->setFont(treeFont());
        tree->SetItemHeight(20);
        tree->setGeometry(0, 0, 460, 580);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        tree->SetSourceWidth(170);
        fill();
        // Handles the work queued by filling and showing, so that the first grab sees the finished
        // layout.
        QCoreApplication::processEvents();
    }

    void fill()
    {
        TTreeProperties* root = tree->Properties();
        root->BeginUpdate();
        root->Clear();
        // Ids run from 501 for the first group to 523 for the last row. They must differ, since
        // adding a row with the ids and class of an existing sibling returns that sibling instead
        // of a new row.
        int id = 500;
        TProperty* group = root->AddGroup(QStringLiteral("Общие"), {++id});
        TProperties* g = group->GetSubProperties();
        g->AddLabel(QStringLiteral("Подпись"), {++id});
        g->AddText(QStringLiteral("Текст"), QStringLiteral("Насосная станция"), {++id});
        g->AddTextCombo(QStringLiteral("Текст со списком"), QStringLiteral("сталь"),
            {QStringLiteral("сталь"), QStringLiteral("полиэтилен")}, {++id});
        g->AddMemo(QStringLiteral("Примечание"), QStringLiteral("Две строки\nпримечания"), 2, {++id});
        TPropertyIntCombo* list = g->AddIntCombo(
            QStringLiteral("Список"), 1, {QStringLiteral("подача"), QStringLiteral("обратка")}, {++id});
        list->EditorWidth = 160;
        g->AddBoolean(QStringLiteral("Флажок"), true, {++id})->ValueCaption = QStringLiteral("включено");
        TProperty* numbers = root->AddGroup(QStringLiteral("Числа"), {++id});
        TProperties* n = numbers->GetSubProperties();
        n->AddInteger(QStringLiteral("Целое"), 42, {++id});
        TPropertyDouble* length = n->AddDouble(QStringLiteral("Длина"), 125.5, {++id});
        length->Suffix = QStringLiteral("м");
        TPropertyDouble* paired = n->AddDouble(QStringLiteral("Диаметр"), 0.25, {++id});
        // The row shows two numbers: 0.25, and 0.25 * 1000 = 250 with the two default decimals
        // reduced by two to none. The width of 200 is shared by the two editors.
        paired->Factor = 1000;
        paired->FactorExtraDigits = -2;
        paired->EditorWidth = 200;
        TPropertyDouble* station = n->AddDouble(QStringLiteral("Пикет"), 1203.5, {++id});
        // With two digits after the plus sign, 1203.5 is written as 12+03 followed by two
        // decimals.
        station->PlusDigits = 2;
        station->Decimal = 2;
        // Day 45293 is 2 January 2024.
        n->AddDate(QStringLiteral("Дата"), 45293, {++id});
        n->AddPoint(QStringLiteral("Точка"), {1250.5, 730.25}, 1, {++id});
        n->AddAngle(QStringLiteral("Угол"), 0.5, {++id});
        TProperty* other = root->AddGroup(QStringLiteral("Прочее"), {++id});
        TProperties* o = other->GetSubProperties();
        o->AddFolder(QStringLiteral("Папка"), QStringLiteral("/srv/maps"), QString(), QString(), {++id});
        o->AddComputer(QStringLiteral("Компьютер"), QStringLiteral("server"), QString(), {++id});
        // The coloured block fills just the top left quarter, so a mirrored or turned picture
        // would not match the reference.
        QImage picture(40, 20, QImage::Format_RGB32);
        picture.fill(QColor(0x30, 0x80, 0xC0));
        QPainter painter(&picture);
        painter.fillRect(0, 0, 20, 10, QColor(0xE0, 0x40, 0x20));
        painter.end();
        o->AddPicture(QStringLiteral("Рисунок"), picture, 2, {++id});
        // Twenty bytes make one full dump line of sixteen and a second one of four.
        QByteArray bytes;
        for (int i = 0; i < 20; ++i) {
            bytes.append(char(0x40 + i));
        }
        o->AddBinary(QStringLiteral("Данные"), bytes, 3, {++id});
        TPropertyText* readOnly = o->AddText(QStringLiteral("Только чтение"), QStringLiteral("нельзя"), {++id});
        readOnly->SetReadOnly(true);
        TPropertyText* disabled = o->AddText(QStringLiteral("Недоступно"), QStringLiteral("серое"), {++id});
        disabled->SetDisabled(true);
        TProperty* buttons = o->AddLabel(QStringLiteral("Кнопки"), {++id});
        // The empty handler is needed: a button added with a null handler is disabled and would be
        // drawn differently.
        buttons->AddButton(QStringLiteral("Изменить"), true, nullptr, [](TProperty*, const QRect&) {});
        buttons->AddMenu(true)->AddVerb(QStringLiteral("Удалить"), -1, nullptr, true, nullptr);
        root->EndUpdate(true);
    }

    // Both sides of a comparison get a format without alpha, whatever format the grab came in.
    QImage grab() const { return tree->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QWidget window;
    TPropertyTree* tree;
};

} // namespace

TEST(PropertyTreePicture, OneRowOfEveryKind)
{
    Page page;
    expectMatchesReference(page.grab(), QStringLiteral("PropertyTreeRows.png"), ChannelTolerance, MaxDifferentPixels);
}

// Each editable row selected in turn: the strips of the selected rows, one
// under the other, show every in-place editor open.
TEST(PropertyTreePicture, EachInPlaceEditorOpen)
{
    Page page;
    QList<TTreeNode*> editable;
    for (TTreeNode* node : page.tree->AllNodes()) {
        // The result is checked for null before use. Label rows and read-only rows are left out
        // because they have no editor to show.
        TProperty* row = TPropertyTree::RowOf(node);
        if (row && !dynamic_cast<TPropertyLabel*>(row) && !row->IsReadOnly()) {
            editable.append(node);
        }
    }
    ASSERT_EQ(editable.size(), 16);
    QList<QImage> strips;
    int height = 0;
    for (TTreeNode* node : editable) {
        page.tree->Select(node);
        // Runs what the selection queued, so the editor is in place before the grab.
        QCoreApplication::processEvents();
        // RowRect is relative to the viewport while the grab covers the whole widget, so the row
        // is shifted by the viewport's position. The strip then takes one more pixel above and
        // below, which makes it two higher than the row.
        const QRect row = page.tree->RowRect(node).translated(page.tree->viewport()->pos());
        const QImage strip = page.grab().copy(QRect(0, row.top() - 1, page.tree->width(), row.height() + 2));
        strips.append(strip);
        height += strip.height();
    }
    QImage sheet(page.tree->width(), height, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int y = 0;
    for (const QImage& strip : strips) {
        painter.drawImage(0, y, strip);
        y += strip.height();
    }
    // Painting is ended before the sheet is read for the comparison.
    painter.end();
    expectMatchesReference(sheet, QStringLiteral("PropertyTreeEditors.png"), ChannelTolerance, MaxDifferentPixels);
}
