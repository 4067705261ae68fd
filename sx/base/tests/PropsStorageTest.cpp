/*
 * Checks how published QObject properties turn into text and back, using small components made for
 * the purpose. A list of "Component.Property" lines is first bound to a form by UpdateStoredList;
 * StoreProperties then hands section, item and text to a write callback, and LoadProperties asks a
 * read callback for the same items and sets the properties. The binding has to come first, because
 * lines without an object are dropped when storing. Several tests put a MemoryStore behind both
 * callbacks and compare its map or the reloaded fields; the last test covers the word splitting
 * helpers.
 */
#include "sx/base/PropsStorage.h"

#include "platform/core/Exception.h"
#include "sx/base/GeomDefs.h"

#include <QMap>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>

// ---------------------------------------------------------------------------
// Components with published properties of every kind

class TTestFont : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Name MEMBER m_name)
    Q_PROPERTY(int Size MEMBER m_size)
    Q_PROPERTY(TTestFont* Self READ self CONSTANT)

public:
    // Leads back to the object itself, so following object properties without a check would go
    // round for ever. Storing has to pass over it, which is why no "Grid_FontSelf" stands among
    // the expected texts.
    TTestFont* self() { return this; }
    QString m_name = QStringLiteral("DejaVu Sans");
    int m_size = 10;
};

class TTestGrid : public QObject
{
    Q_OBJECT
public:
    enum TAlign { alNone, alTop, alBottom, alClient };
    Q_ENUM(TAlign)
    enum TGridOption { goFixedVertLine = 0x1, goFixedHorzLine = 0x2, goVertLine = 0x4, goHorzLine = 0x8 };
    Q_DECLARE_FLAGS(TGridOptions, TGridOption)
    Q_FLAG(TGridOptions)
    enum TWideOption : unsigned {
        woFirst = 0x1,
        woSeventeenth = 0x10000,
        woTwentyFirst = 0x100000,
        // Equals the three members above joined: 0x1 | 0x10000 | 0x100000 = 0x110001.
        // StoredValuesComeBack sets 0x1 | 0x100000 = 0x100001, which does not cover this value, so
        // a set wrongly read back as woAll would show.
        woAll = 0x110001,
    };
    Q_DECLARE_FLAGS(TWideOptions, TWideOption)
    Q_FLAG(TWideOptions)

private:
    // moc reads these declarations whatever access section they stand in. MEMBER lets the
    // meta-object read and write the field directly, while READ with CONSTANT gives a property
    // that can be read but not assigned.
    Q_PROPERTY(int Color MEMBER m_color)
    Q_PROPERTY(uint Width MEMBER m_width)
    Q_PROPERTY(bool Visible MEMBER m_visible)
    Q_PROPERTY(TAlign Align MEMBER m_align)
    Q_PROPERTY(double Ratio MEMBER m_ratio)
    Q_PROPERTY(float Scale MEMBER m_scale)
    Q_PROPERTY(QString Caption MEMBER m_caption)
    Q_PROPERTY(QByteArray AnsiCaption MEMBER m_ansiCaption)
    Q_PROPERTY(QChar Mark MEMBER m_mark)
    Q_PROPERTY(char Letter MEMBER m_letter)
    Q_PROPERTY(TGridOptions Options READ options WRITE setOptions)
    Q_PROPERTY(TWideOptions Wide READ wide WRITE setWide)
    Q_PROPERTY(TTestFont* Font READ font CONSTANT)
    Q_PROPERTY(TTestFont* NoFont READ noFont CONSTANT)
    Q_PROPERTY(qint64 Big MEMBER m_big)
    Q_PROPERTY(QVariant Any MEMBER m_any)
    Q_PROPERTY(QStringList Lines MEMBER m_lines)

public:
    explicit TTestGrid(QObject* parent = nullptr)
        : QObject(parent)
    {
        // The font's inherited objectName is stored along with its own properties and turns up as
        // "Grid_FontobjectName" = "GridFont".
        m_font.setObjectName(QStringLiteral("GridFont"));
    }
    // The font is a plain member without a parent: it dies with the grid, so the pointer is valid
    // just as long and must not be deleted.
    TTestFont* font() { return &m_font; }
    // A null object property is a case of its own: storing "Grid.NoFont" must not follow the
    // pointer and writes no item.
    TTestFont* noFont() { return nullptr; }
    TGridOptions options() const { return m_options; }
    void setOptions(TGridOptions options) { m_options = options; }
    TWideOptions wide() const { return m_wide; }
    void setWide(TWideOptions wide) { m_wide = wide; }

    // Loading tests rely on these starting values. An empty text for Mark has to leave '-' in
    // place, and a fresh grid must differ from the stored one for a reload to prove anything.
    int m_color = 0;
    uint m_width = 0;
    bool m_visible = false;
    TAlign m_align = alNone;
    double m_ratio = 0;
    float m_scale = 0;
    QString m_caption;
    QByteArray m_ansiCaption;
    QChar m_mark = u'-';
    char m_letter = 'a';
    TGridOptions m_options;
    TWideOptions m_wide;
    TTestFont m_font;
    qint64 m_big = 0;
    QVariant m_any;
    QStringList m_lines;
};
// Without these operators, joining two enumerators with | gives a plain int, which does not
// convert implicitly to the flags type, and assignments such as g.m_options = a | b would not
// compile.
Q_DECLARE_OPERATORS_FOR_FLAGS(TTestGrid::TGridOptions)
Q_DECLARE_OPERATORS_FOR_FLAGS(TTestGrid::TWideOptions)

namespace {

// "Давление" in the ANSI code page.
QByteArray AnsiCodecSample()
{
    // Eight letters at one byte each, written as escapes so that the encoding of the source text
    // has no say in the bytes.
    return QByteArray("\xC4\xE0\xE2\xEB\xE5\xED\xE8\xE5");
}

// A form with two grids and a label in a panel.
struct TestForm
{
    // Object names are what the stored lines are matched against, so each component gets one. The
    // form owns Grid and Panel, and Panel owns Other, which puts Other two levels down and makes
    // the search go below direct children.
    TestForm()
    {
        form.setObjectName(QStringLiteral("Form1"));
        grid = new TTestGrid(&form);
        grid->setObjectName(QStringLiteral("Grid"));
        auto* panel = new QObject(&form);
        panel->setObjectName(QStringLiteral("Panel"));
        other = new TTestGrid(panel);
        other->setObjectName(QStringLiteral("Other"));
    }
    // Held by value: its destructor deletes the whole tree, so grid and other are borrowed
    // pointers. A test that deletes other itself must not use that pointer afterwards.
    QObject form;
    TTestGrid* grid;
    TTestGrid* other;
};

// Values kept as "Section/Item" = text.
struct MemoryStore
{
    QMap<QString, QString> values;

    // Both callbacks capture this, so the store has to outlive the storage's use of them. The
    // tests declare the store before the storage, which destroys them in the right order.
    void attach(TPropsStorage& storage)
    {
        storage.SetOnWriteString([this](const QString& section, const QString& item, const QString& value) {
            values.insert(section + u'/' + item, value);
        });
        // A missing key gives back the default it was handed. That is how an empty store shows
        // what LoadProperties offers as the default.
        storage.SetOnReadString([this](const QString& section, const QString& item, const QString& def) {
            return values.value(section + u'/' + item, def);
        });
    }
};

// The items come out unbound, with a null object. UpdateStoredList(form, list, true) has to run
// before they can be stored or loaded.
TStoredList lines(std::initializer_list<const char*> texts)
{
    TStoredList list;
    for (const char* text : texts) {
        list.append(TStoredItem {QString::fromUtf8(text), nullptr});
    }
    return list;
}

QStringList textsOf(const TStoredList& list)
{
    QStringList texts;
    for (const TStoredItem& item : list) {
        texts.append(item.text);
    }
    return texts;
}

} // namespace

// ---------------------------------------------------------------------------
// Kinds and property lists

TEST(PropsStorage, PropertyKindsFollowTheValueTypes)
{
    TTestGrid grid;
    struct Case
    {
        const char* name;
        TTypeKind kind;
    };
    // Some pairs are less obvious: bool counts as an enumeration like TAlign, int and uint share
    // one kind, and QString and QByteArray are told apart as two string kinds. objectName is
    // inherited from QObject and must be classified too.
    const Case cases[] = {
        {"Color", tkInteger},
        {"Width", tkInteger},
        {"Visible", tkEnumeration},
        {"Align", tkEnumeration},
        {"Ratio", tkFloat},
        {"Scale", tkFloat},
        {"Caption", tkUString},
        {"AnsiCaption", tkLString},
        {"Mark", tkWChar},
        {"Letter", tkChar},
        {"Options", tkSet},
        {"Font", tkClass},
        {"Big", tkInt64},
        {"Any", tkVariant},
        {"Lines", tkDynArray},
        {"objectName", tkUString},
    };
    const QMetaObject* meta = grid.metaObject();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A misspelt name gives index -1 and with it an invalid property, which has the kind
        // tkUnknown, so a typing error in the table fails here instead of passing unseen.
        EXPECT_EQ(PropertyKind(meta->property(meta->indexOfProperty(c.name))), c.kind);
    }
    EXPECT_EQ(PropertyKind(QMetaProperty()), tkUnknown);
}

TEST(PropsStorage, PropertyListsAreSortedAndFoundByExactName)
{
    TTestFont font;
    const TPropInfoList all(&font, tkProperties);
    // Three declared properties plus the inherited objectName. The order compares character codes,
    // so the lower-case "objectName" comes after "Size"; an order that ignores case would put it
    // second.
    ASSERT_EQ(all.Count(), 4);
    EXPECT_STREQ(all.Item(0).name(), "Name");
    EXPECT_STREQ(all.Item(1).name(), "Self");
    EXPECT_STREQ(all.Item(2).name(), "Size");
    EXPECT_STREQ(all.Item(3).name(), "objectName");
    EXPECT_TRUE(all.Find(QStringLiteral("Size")).isValid());
    EXPECT_FALSE(all.Find(QStringLiteral("size")).isValid());

    // The second argument is a set of kinds, and typeKind makes a set of one. Size is the single
    // int among the four properties.
    const TPropInfoList integers(&font, typeKind(tkInteger));
    ASSERT_EQ(integers.Count(), 1);
    EXPECT_STREQ(integers.Item(0).name(), "Size");
}

// ---------------------------------------------------------------------------
// Stored lines

TEST(PropsStorage, StoredItemsParseAtTheFirstPoint)
{
    struct Case
    {
        QString item;
        bool parses;
        QString comp;
        QString prop;
    };
    // The split is at the first point, so "Grid.Font.Name" keeps "Font.Name" as its property. Both
    // parts are trimmed before they are tested for being empty, which is why " .Color" fails
    // although a blank stands before the point.
    const Case cases[] = {
        {QStringLiteral("Grid.Color"), true, QStringLiteral("Grid"), QStringLiteral("Color")},
        {QStringLiteral("  Grid . Color  "), true, QStringLiteral("Grid"), QStringLiteral("Color")},
        {QStringLiteral("Grid.Font.Name"), true, QStringLiteral("Grid"), QStringLiteral("Font.Name")},
        {QStringLiteral("Grid."), false, {}, {}},
        {QStringLiteral(" .Color"), false, {}, {}},
        {QStringLiteral("GridColor"), false, {}, {}},
        {QString(), false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item.toStdString());
        QString comp;
        QString prop;
        EXPECT_EQ(ParseStoredItem(c.item, comp, prop), c.parses);
        // The output strings are compared for lines that parse; after a failure the test asks
        // nothing of them.
        if (c.parses) {
            EXPECT_EQ(comp, c.comp);
            EXPECT_EQ(prop, c.prop);
        }
    }
    // A line needs both parts: if either is empty the result is an empty string, not "A." or ".B".
    EXPECT_EQ(CreateStoredItem(QStringLiteral("A"), QStringLiteral("B")), QStringLiteral("A.B"));
    EXPECT_EQ(CreateStoredItem(QString(), QStringLiteral("B")), QString());
    EXPECT_EQ(CreateStoredItem(QStringLiteral("A"), QString()), QString());
    // The name is replaced by parsing and rebuilding, so blanks around both parts go as well. A
    // line that does not parse comes back unchanged.
    EXPECT_EQ(ReplaceCompName(QStringLiteral(" Old . Prop"), QStringLiteral("New")), QStringLiteral("New.Prop"));
    EXPECT_EQ(ReplaceCompName(QStringLiteral("broken"), QStringLiteral("New")), QStringLiteral("broken"));
}

TEST(PropsStorage, BindingToTheFormDropsLinesWithoutAComponent)
{
    TestForm f;
    // Five lines go in and three stay: "Missing" names no component and "no point" does not parse.
    // The line with blanks still finds Other, and the form answers to its own name.
    TStoredList list = lines({"Grid.Color", "Missing.Color", "no point", " Other . Visible ", "Form1.objectName"});
    UpdateStoredList(&f.form, list, true);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].object, f.grid);
    EXPECT_EQ(list[1].object, f.other) << "components are found below the form's panels too";
    EXPECT_EQ(list[2].object, &f.form);
}

TEST(PropsStorage, LinesFollowTheirComponentsName)
{
    TestForm f;
    TStoredList list = lines({"Grid.Color", "Other.Visible"});
    UpdateStoredList(&f.form, list, true);
    // The bound object, not the old text, decides what the line says from here on: "Grid.Color"
    // has to become "Table.Color" at the next update.
    f.grid->setObjectName(QStringLiteral("Table"));
    // Deleting a child takes it out of its parent's list, so the form does not delete it again.
    // The line bound to it must then disappear from the list.
    delete f.other;
    UpdateStoredList(&f.form, list, false);
    EXPECT_EQ(textsOf(list), QStringList {QStringLiteral("Table.Color")});

    MemoryStore store;
    TPropsStorage storage;
    store.attach(storage);
    storage.SetSection(QStringLiteral("TForm1"));
    f.grid->m_color = 7;
    storage.StoreProperties(&f.form, list);
    // The item name is built from the updated line, with the point turned into an underscore:
    // section "TForm1" and "Table.Color" give "TForm1/Table_Color".
    EXPECT_EQ(store.values.value(QStringLiteral("TForm1/Table_Color")), QStringLiteral("7"));
}

TEST(PropsStorage, UnboundLinesGoBeforeEveryStore)
{
    TestForm f;
    // UpdateStoredList is left out on purpose. StoreProperties changes the caller's list: it
    // removes the line that has no object, and nothing reaches the writer.
    TStoredList list = lines({"Grid.Color"});
    MemoryStore store;
    TPropsStorage storage;
    store.attach(storage);
    storage.StoreProperties(&f.form, list);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_TRUE(store.values.isEmpty());
}

// ---------------------------------------------------------------------------
// Texts

TEST(PropsStorage, EveryKindIsStoredInItsTextForm)
{
    // Fixes the comma as decimal separator for this test, so the expected "0,333333333333333" and
    // "1,5" do not depend on the machine's settings.
    const DecimalSeparatorScope separator(u',');
    TestForm f;
    TTestGrid& g = *f.grid;
    g.m_color = -42;
    // Larger than the signed maximum 2147483647. Formatted as a signed int it would read
    // -294967296 instead of 4000000000.
    g.m_width = 4000000000u;
    g.m_visible = true;
    g.m_align = TTestGrid::alBottom;
    g.m_ratio = 1.0 / 3.0;
    g.m_scale = 1.5f;
    // The blanks and the tab at the ends are there to be trimmed: the stored text is expected
    // without them, while the blank between the words stays.
    g.m_caption = QStringLiteral("  Таблица узлов\t");
    g.m_ansiCaption = QByteArray("\xD3\xE7\xEB\xFB");
    g.m_mark = u'Ж';
    g.m_letter = 'q';
    g.m_options = TTestGrid::goFixedHorzLine | TTestGrid::goHorzLine;
    g.m_font.m_name = QStringLiteral("DejaVu Sans");
    g.m_font.m_size = 12;
    g.m_big = 5;
    TStoredList list = lines({"Grid.Color", "Grid.Width", "Grid.Visible", "Grid.Align", "Grid.Ratio", "Grid.Scale",
        "Grid.Caption", "Grid.AnsiCaption", "Grid.Mark", "Grid.Letter", "Grid.Options", "Grid.Font", "Grid.NoFont",
        "Grid.Big", "Grid.Any", "Grid.Lines", "Grid.NoSuchProperty"});
    UpdateStoredList(&f.form, list, true);

    MemoryStore store;
    TPropsStorage storage;
    store.attach(storage);
    storage.SetSection(QStringLiteral("TForm1"));
    storage.StoreProperties(&f.form, list);

    // Seventeen lines give fifteen items. An object property is expanded into its own properties,
    // their names joined on without a separator ("Grid_Font" + "Size"), next to an empty text
    // under "Grid_Font" itself. NoFont, Big, Any, Lines and the unknown property give nothing, and
    // comparing whole maps makes a surplus item fail too.
    const QMap<QString, QString> expected = {
        {QStringLiteral("TForm1/Grid_Color"), QStringLiteral("-42")},
        {QStringLiteral("TForm1/Grid_Width"), QStringLiteral("4000000000")},
        {QStringLiteral("TForm1/Grid_Visible"), QStringLiteral("True")},
        {QStringLiteral("TForm1/Grid_Align"), QStringLiteral("alBottom")},
        {QStringLiteral("TForm1/Grid_Ratio"), QStringLiteral("0,333333333333333")},
        {QStringLiteral("TForm1/Grid_Scale"), QStringLiteral("1,5")},
        {QStringLiteral("TForm1/Grid_Caption"), QStringLiteral("Таблица узлов")},
        {QStringLiteral("TForm1/Grid_AnsiCaption"), QStringLiteral("Узлы")},
        {QStringLiteral("TForm1/Grid_Mark"), QStringLiteral("Ж")},
        {QStringLiteral("TForm1/Grid_Letter"), QStringLiteral("q")},
        {QStringLiteral("TForm1/Grid_Options"), QStringLiteral("[goFixedHorzLine,goHorzLine]")},
        {QStringLiteral("TForm1/Grid_FontName"), QStringLiteral("DejaVu Sans")},
        {QStringLiteral("TForm1/Grid_FontSize"), QStringLiteral("12")},
        {QStringLiteral("TForm1/Grid_FontobjectName"), QStringLiteral("GridFont")},
        {QStringLiteral("TForm1/Grid_Font"), QString()},
    };
    EXPECT_EQ(store.values, expected);
}

TEST(PropsStorage, StoredValuesComeBack)
{
    TestForm f;
    TTestGrid& g = *f.grid;
    g.m_color = 255;
    g.m_visible = true;
    g.m_align = TTestGrid::alClient;
    // Has sixteen significant digits while the text keeps fifteen, so the value that returns is
    // the rounded 2.71828182845905. The scale 0.25 is exact in binary and short in text, so it
    // comes back unchanged.
    g.m_ratio = 2.718281828459045;
    g.m_scale = 0.25f;
    g.m_caption = QStringLiteral("Пьезометр");
    g.m_ansiCaption = AnsiCodecSample();
    g.m_mark = u'Ы';
    g.m_letter = 'z';
    g.m_options = TTestGrid::goFixedVertLine | TTestGrid::goVertLine;
    // The second member is bit 20 (0x100000 = 2^20), so a set cut down to 16 bits would lose it
    // and come back as 0x1.
    g.m_wide = TTestGrid::woFirst | TTestGrid::woTwentyFirst;
    g.m_font.m_size = 14;
    TStoredList list = lines({"Grid.Color", "Grid.Visible", "Grid.Align", "Grid.Ratio", "Grid.Scale", "Grid.Caption",
        "Grid.AnsiCaption", "Grid.Mark", "Grid.Letter", "Grid.Options", "Grid.Wide", "Grid.Font"});
    UpdateStoredList(&f.form, list, true);
    MemoryStore store;
    TPropsStorage storage;
    store.attach(storage);
    storage.StoreProperties(&f.form, list);

    TestForm fresh;
    // The lines still point at the first form's grid. Binding again with true finds the components
    // by name on the new form; otherwise loading would not reach the fresh grid.
    UpdateStoredList(&fresh.form, list, true);
    storage.LoadProperties(&fresh.form, list);
    const TTestGrid& h = *fresh.grid;
    EXPECT_EQ(h.m_color, 255);
    EXPECT_TRUE(h.m_visible);
    EXPECT_EQ(h.m_align, TTestGrid::alClient);
    EXPECT_EQ(h.m_ratio, 2.71828182845905) << "15 significant digits";
    EXPECT_EQ(h.m_scale, 0.25f);
    EXPECT_EQ(h.m_caption, QStringLiteral("Пьезометр"));
    EXPECT_EQ(h.m_ansiCaption, AnsiCodecSample());
    EXPECT_EQ(h.m_mark, u'Ы');
    EXPECT_EQ(h.m_letter, 'z');
    EXPECT_EQ(h.m_options, TTestGrid::goFixedVertLine | TTestGrid::goVertLine);
    EXPECT_EQ(h.m_wide, TTestGrid::woFirst | TTestGrid::woTwentyFirst) << "members past the sixteenth survive";
    EXPECT_EQ(h.m_font.m_size, 14);
}

TEST(PropsStorage, TextsAreReadBackByKind)
{
    const DecimalSeparatorScope separator(u',');
    // Each row gives a line, the text the reader returns for it and a check on the grid after
    // loading. Texts that cannot be read differ by kind: an integer becomes 0, an enumeration or a
    // float keeps its value, and a set drops the unknown names, so "[goNoSuchLine]" leaves it
    // empty.
    struct Case
    {
        const char* line;
        QString text;
        std::function<bool(const TTestGrid&)> check;
    };
    // The grid starts with the values of TTestGrid's initialisers.
    const Case cases[] = {
        {"Grid.Options", QStringLiteral(" [ goHorzLine , goFixedHorzLine ] "),
            [](const TTestGrid& g) { return g.m_options == (TTestGrid::goFixedHorzLine | TTestGrid::goHorzLine); }},
        {"Grid.Options", QStringLiteral("[goFixedHorzLine goNoSuchLine]"),
            [](const TTestGrid& g) { return g.m_options == TTestGrid::goFixedHorzLine; }},
        {"Grid.Options", QStringLiteral("[goNoSuchLine]"), [](const TTestGrid& g) { return g.m_options == 0; }},
        {"Grid.Align", QStringLiteral("ALBOTTOM"), [](const TTestGrid& g) { return g.m_align == TTestGrid::alBottom; }},
        {"Grid.Align", QStringLiteral("alNowhere"), [](const TTestGrid& g) { return g.m_align == TTestGrid::alTop; }},
        {"Grid.Visible", QStringLiteral("true"), [](const TTestGrid& g) { return g.m_visible; }},
        {"Grid.Visible", QStringLiteral("yes"), [](const TTestGrid& g) { return !g.m_visible; }},
        {"Grid.Color", QStringLiteral("abc"), [](const TTestGrid& g) { return g.m_color == 0; }},
        {"Grid.Color", QStringLiteral(" 17 "), [](const TTestGrid& g) { return g.m_color == 17; }},
        {"Grid.Ratio", QStringLiteral("2,5"), [](const TTestGrid& g) { return g.m_ratio == 2.5; }},
        {"Grid.Ratio", QStringLiteral("2.5"), [](const TTestGrid& g) { return g.m_ratio == 0.75; }},
        {"Grid.Ratio", QStringLiteral("x"), [](const TTestGrid& g) { return g.m_ratio == 0.75; }},
        {"Grid.Mark", QString(), [](const TTestGrid& g) { return g.m_mark == u'-'; }},
        {"Grid.Mark", QStringLiteral("Юг"), [](const TTestGrid& g) { return g.m_mark == u'Ю'; }},
        {"Grid.Caption", QStringLiteral("\x01 text \x02"), [](const TTestGrid& g) { return g.m_caption == u"text"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SCOPED_TRACE(c.text.toStdString());
        TestForm f;
        // These four fields start away from their initialisers so that "kept" and "reset" can be
        // told apart: "abc" has to turn 99 into 0, while "x" has to leave the ratio at 0.75.
        f.grid->m_color = 99;
        f.grid->m_align = TTestGrid::alTop;
        f.grid->m_ratio = 0.75;
        f.grid->m_options = TTestGrid::goVertLine;
        TStoredList list = lines({c.line});
        UpdateStoredList(&f.form, list, true);
        TPropsStorage storage;
        QString asked;
        // Returns the row's text whatever is asked and records the item name, which is compared
        // after loading.
        storage.SetOnReadString([&](const QString&, const QString& item, const QString&) {
            asked = item;
            return c.text;
        });
        storage.LoadProperties(&f.form, list);
        EXPECT_TRUE(c.check(*f.grid));
        // mid(5) cuts off "Grid.", so "Grid.Color" must have been asked for as "Grid_Color".
        EXPECT_EQ(asked, QStringLiteral("Grid_") + QString::fromLatin1(c.line).mid(5));
    }
}

TEST(PropsStorage, TheCurrentValueIsTheDefault)
{
    TestForm f;
    f.grid->m_align = TTestGrid::alClient;
    f.grid->m_font.m_name = QStringLiteral("Liberation Sans");
    TStoredList list = lines({"Grid.Align", "Grid.Font"});
    UpdateStoredList(&f.form, list, true);
    // Holds no values, so each read returns the default it is given. The fields survive because
    // LoadProperties passes the current value's text as that default, for the nested font
    // properties too.
    MemoryStore empty;
    TPropsStorage storage;
    empty.attach(storage);
    storage.LoadProperties(&f.form, list);
    EXPECT_EQ(f.grid->m_align, TTestGrid::alClient);
    EXPECT_EQ(f.grid->m_font.m_name, QStringLiteral("Liberation Sans"));
}

TEST(PropsStorage, AFailingPropertyLeavesTheOthersToLoad)
{
    TestForm f;
    TStoredList list = lines({"Grid.Color", "Grid.Visible"});
    UpdateStoredList(&f.form, list, true);
    TPropsStorage storage;
    storage.SetOnReadString([](const QString&, const QString& item, const QString&) -> QString {
        if (item == u"Grid_Color") {
            throw Exception(QStringLiteral("registry gone"));
        }
        return QStringLiteral("True");
    });
    f.grid->m_color = 5;
    // An exception from the reader is caught for the property concerned. Color keeps 5, and
    // Visible, which comes after it in the list, is still set.
    EXPECT_NO_THROW(storage.LoadProperties(&f.form, list));
    EXPECT_EQ(f.grid->m_color, 5);
    EXPECT_TRUE(f.grid->m_visible);
}

TEST(PropsStorage, StoringRaisesWhatTheWriterRaises)
{
    TestForm f;
    TStoredList list = lines({"Grid.Color"});
    UpdateStoredList(&f.form, list, true);
    TPropsStorage storage;
    storage.SetOnWriteString(
        [](const QString&, const QString&, const QString&) { throw Exception(QStringLiteral("no room")); });
    // Unlike loading, storing lets the writer's exception through, so the caller learns that the
    // values were not saved.
    EXPECT_THROW(storage.StoreProperties(&f.form, list), Exception);
}

TEST(PropsStorage, WithoutCallbacksNothingIsReadOrWritten)
{
    TestForm f;
    f.grid->m_caption = QStringLiteral("kept");
    TStoredList list = lines({"Grid.Caption"});
    UpdateStoredList(&f.form, list, true);
    TPropsStorage storage;
    EXPECT_NO_THROW(storage.StoreProperties(&f.form, list));
    // With no reader the text is empty, not the current value, so the caption is cleared. That
    // differs from a reader that returns its default argument.
    storage.LoadProperties(&f.form, list);
    EXPECT_EQ(f.grid->m_caption, QString()) << "a storage without reader reads empty text";
}

TEST(PropsStorage, AnObjectThatRefersToItselfIsStoredOnce)
{
    TTestFont font;
    MemoryStore store;
    TPropsStorage storage;
    store.attach(storage);
    // Used here without StoreProperties, so the object and the prefix have to be set by hand
    // before StoreAnyProperty. The prefix goes before the property name, and with no section set
    // the key becomes "/F_Size".
    storage.SetAObject(&font);
    storage.SetPrefix(QStringLiteral("F_"));
    const TPropInfoList properties(&font, tkProperties);
    storage.StoreAnyProperty(properties.Find(QStringLiteral("Self")));
    EXPECT_TRUE(store.values.isEmpty());
    storage.StoreAnyProperty(properties.Find(QStringLiteral("Size")));
    // An invalid property, such as Find returns for an unknown name, is passed over without
    // writing or raising.
    storage.StoreAnyProperty(QMetaProperty());
    EXPECT_EQ(store.values.keys(), QStringList {QStringLiteral("/F_Size")});
}

// ---------------------------------------------------------------------------
// Words

TEST(PropsStorage, WordsAreRunsBetweenDelimiters)
{
    const QString delimiters = QStringLiteral(" ,[]");
    struct Case
    {
        QString text;
        int count;
        int n;
        int position;
        QString word;
    };
    // Words and positions count from 1, and position 0 means there is no such word. In "[a,bb]"
    // the characters are [ a , b b ], so word 2 starts at 4. Neighbouring delimiters make no empty
    // words, and word 0 does not exist.
    const Case cases[] = {
        {QStringLiteral("[a,bb]"), 2, 2, 4, QStringLiteral("bb")},
        {QStringLiteral("  one  two "), 2, 1, 3, QStringLiteral("one")},
        {QStringLiteral("one"), 1, 2, 0, QString()},
        {QStringLiteral("[ , ]"), 0, 1, 0, QString()},
        {QString(), 0, 1, 0, QString()},
        {QStringLiteral("x"), 1, 0, 0, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(WordCount(c.text, delimiters), c.count);
        EXPECT_EQ(WordPosition(c.n, c.text, delimiters), c.position);
        EXPECT_EQ(ExtractWord(c.n, c.text, delimiters), c.word);
    }
}

#include "PropsStorageTest.moc"
