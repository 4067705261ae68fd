/*
 * Checks how a storage manager builds a registry key from its parts, how managers are numbered,
 * named and found, and how a storage carries a dialog's placement and chosen widget properties to
 * the registry and back. The fixture swaps in an in-memory registry and names one manager;
 * storages refer to it by that name, so it has to be set up first. Hiding a dialog turns its state
 * into text values under one form key, and showing a second dialog reads them. Several tests write
 * or read those values directly, to check one half of that trip alone.
 */
#include "sx/base/Storages.h"

#include "platform/registry/Registry.h"

#include <QDialog>
#include <QLineEdit>
#include <QScreen>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

TEST(StoragesTest, RegistryKeyIsBuiltFromTheManagersParts)
{
    TStorageManager manager;
    manager.setCompany(QStringLiteral("A"));
    manager.setProduct(QStringLiteral("B"));
    manager.setVersion(QStringLiteral("1"));
    manager.setPlugin(QStringLiteral("P"));
    manager.setSection(QStringLiteral("S"));
    // The flag decides whether the plug-in and section parts are included: with true the key runs
    // on through Plug-ins, P and S, with false it stops after the version. Both forms end in a
    // backslash.
    EXPECT_EQ(manager.GetRegistryKey(true), QStringLiteral("Software\\A\\B\\1\\Plug-ins\\P\\S\\"));
    EXPECT_EQ(manager.GetRegistryKey(false), QStringLiteral("Software\\A\\B\\1\\"));
}

TEST(StoragesTest, DefaultsGiveTheDefaultKey)
{
    TStorageManager manager;
    // Parts that are not set leave no empty segment, so the key has no doubled backslash.
    EXPECT_EQ(manager.GetRegistryKey(true), QStringLiteral("Software\\Company\\Product\\"));
    // A section may span several levels: a single backslash inside it is accepted, unlike one at
    // either end.
    manager.setSection(QStringLiteral("Deep\\Er"));
    EXPECT_EQ(manager.GetRegistryKey(true), QStringLiteral("Software\\Company\\Product\\Deep\\Er\\"));
}

TEST(StoragesTest, NewManagersTakeTheFirstFreeNumberOfTheirOwner)
{
    QObject owner;
    auto* first = new TStorageManager(&owner);
    auto* second = new TStorageManager(&owner);
    EXPECT_EQ(first->ManagerName(), QStringLiteral("StorageManager1"));
    EXPECT_EQ(second->ManagerName(), QStringLiteral("StorageManager2"));
    // Deleting the first manager gives its number back, so the third takes 1 and not 3.
    delete first;
    auto* third = new TStorageManager(&owner);
    EXPECT_EQ(third->ManagerName(), QStringLiteral("StorageManager1"));

    // Numbers are counted per owner, so two live managers of different owners can both be
    // StorageManager1.
    QObject otherOwner;
    auto* elsewhere = new TStorageManager(&otherOwner);
    EXPECT_EQ(elsewhere->ManagerName(), QStringLiteral("StorageManager1"));
}

TEST(StoragesTest, ManagersAreFoundByNameWhileTheyLive)
{
    auto owner = std::make_unique<QObject>();
    auto* manager = new TStorageManager(owner.get());
    manager->setManagerName(QStringLiteral("StorageManagerTest"));
    EXPECT_EQ(FindStorageManager(QStringLiteral("StorageManagerTest")), manager);
    EXPECT_TRUE(StorageManagers().contains(manager));
    // Destroying the owner deletes its child manager, which has to leave the global list as it
    // goes. From here on the raw pointer dangles: its address may be compared, but it must not be
    // dereferenced.
    owner.reset();
    EXPECT_EQ(FindStorageManager(QStringLiteral("StorageManagerTest")), nullptr);
    EXPECT_TRUE(!StorageManagers().contains(manager));
}

TEST(StoragesTest, ManagerNameMustBeUniqueAndNotEmpty)
{
    QObject owner;
    auto* first = new TStorageManager(&owner);
    auto* second = new TStorageManager(&owner);
    try {
        second->setManagerName(QStringLiteral("StorageManager1"));
        FAIL() << "a name of the same owner must be refused";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Имя менеджера хранилищ \"StorageManager1\" уже используется"));
    }
    // A refused name leaves the old one in place.
    EXPECT_EQ(second->ManagerName(), QStringLiteral("StorageManager2"));
    try {
        second->setManagerName(QString());
        FAIL() << "an empty name must be refused";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Менеджер хранилищ не может иметь пустое имя"));
    }
    // The uniqueness check has to leave out the manager itself, or giving it the name it already
    // has would raise.
    EXPECT_NO_THROW(first->setManagerName(QStringLiteral("StorageManager1")));
}

TEST(StoragesTest, RejectedPartsRaiseTheirMessages)
{
    using Setter = std::function<void(TStorageManager&, const QString&)>;
    // One refused value: the setter to call, the value and the exact text of the exception. An
    // empty message asks only that the setter raises.
    struct Case
    {
        Setter set;
        QString value;
        QString message;
    };
    const Case cases[] = {
        {&TStorageManager::setCompany, QStringLiteral("A\\B"),
            QStringLiteral("Недопустимый название компании \"A\\B\"\r(название не должно включать символ \"\\\")")},
        {&TStorageManager::setCompany, QString(),
            QStringLiteral("Недопустимый название компании \"\"\r(название не должно включать символ \"\\\")")},
        {&TStorageManager::setProduct, QStringLiteral("\\"),
            QStringLiteral("Недопустимый название продукта \"\\\"\r(название не должно включать символ \"\\\")")},
        {&TStorageManager::setVersion, QStringLiteral("1\\2"),
            QStringLiteral("Недопустимая версия продукта \"1\\2\"\r(версия не должна включать символ \"\\\")")},
        {&TStorageManager::setPlugin, QStringLiteral("P\\"),
            QStringLiteral("Недопустимое имя встраиваемого модуля \"P\\\"\r(имя не должно включать символ \"\\\")")},
        {&TStorageManager::setSection, QStringLiteral("\\S"),
            QStringLiteral("Недопустимая секция в реестре \"\\S\"\r(секция не должно включать символ \"\\\" вначале "
                           "и\rв конце строки, а также двойных символов \"\\\\\")")},
        {&TStorageManager::setSection, QStringLiteral("S\\"), QString()},
        {&TStorageManager::setSection, QStringLiteral("S\\\\T"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        TStorageManager manager;
        // The key is built from the parts under test, so an unchanged key shows that the refused
        // value was not stored before the exception.
        const QString keyBefore = manager.GetRegistryKey(true);
        try {
            c.set(manager, c.value);
            // FAIL returns from the test, so the rows after a wrongly accepted value are not run.
            FAIL() << "the value must be refused";
        } catch (const Exception& e) {
            if (!c.message.isEmpty()) {
                EXPECT_EQ(e.message(), c.message);
            }
        }
        EXPECT_EQ(manager.GetRegistryKey(true), keyBefore);
    }
}

namespace {

// Starts each test with an in-memory registry and one named manager. The manager is held by
// pointer so that a test can destroy it early and see what a storage does without one.
class StorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Registry::useMemoryStore();
        m_manager = std::make_unique<TStorageManager>();
        m_manager->setCompany(QStringLiteral("Brennovik"));
        m_manager->setProduct(QStringLiteral("Torrevane"));
        m_manager->setVersion(QStringLiteral("1"));
        m_manager->setManagerName(QStringLiteral("StorageManagerTorrevane"));
    }

    // A form whose state lives in the section "QDialog".
    struct Form
    {
        // The edit needs an object name because stored properties are addressed by it, as in
        // Edit1.text. The storage finds its manager by name, so the manager of SetUp has to be
        // alive by now.
        explicit Form(const QSize& size = {300, 200})
        {
            dialog.resize(size);
            edit = new QLineEdit(&dialog);
            edit->setObjectName(QStringLiteral("Edit1"));
            storage = new TStorage(&dialog);
            storage->setManagerName(QStringLiteral("StorageManagerTorrevane"));
        }
        QDialog dialog;
        QLineEdit* edit;
        TStorage* storage;
    };

    static QString userValue(const QString& name)
    {
        // The fallback text tells a missing value from one stored as an empty string.
        return Registry::instance().readString(RegistryRoot::CurrentUser, formKey, name, QStringLiteral("<none>"));
    }
    // Puts a value where an earlier session would have left it, so it has to be called before the
    // form is shown.
    static void writeUser(const QString& name, const QString& value)
    {
        Registry::instance().writeString(RegistryRoot::CurrentUser, formKey, name, value);
    }

    // Spells out the key of the manager from SetUp, followed by Forms and the dialog's section. It
    // has to change together with the company, product and version set there.
    static inline const QString formKey = QStringLiteral("Software\\Brennovik\\Torrevane\\1\\Forms\\QDialog");
    std::unique_ptr<TStorageManager> m_manager;
};

TEST_F(StorageTest, KeyFollowsTheManagerAndThePluginFlag)
{
    m_manager->setPlugin(QStringLiteral("P"));
    m_manager->setSection(QStringLiteral("S"));
    TStorage storage;
    storage.setManagerName(QStringLiteral("StorageManagerTorrevane"));
    EXPECT_EQ(storage.StorageKey(), QStringLiteral("Software\\Brennovik\\Torrevane\\1\\Plug-ins\\P\\S\\Forms"));
    // Clearing the flag drops both the plug-in and the section of the manager from the key, as
    // GetRegistryKey(false) does.
    storage.setPlugin(false);
    EXPECT_EQ(storage.StorageKey(), QStringLiteral("Software\\Brennovik\\Torrevane\\1\\Forms"));
    // A storage without a form falls back to this section name.
    EXPECT_EQ(storage.FormSection(), QStringLiteral("TAbstractForm"));
    // A name no manager has is not kept; the first live manager serves.
    storage.setManagerName(QStringLiteral("Nobody"));
    EXPECT_EQ(storage.ManagerName(), QString());
    EXPECT_EQ(storage.Manager(), m_manager.get());
    // With no manager left alive the key is built from the default parts instead of failing.
    m_manager.reset();
    EXPECT_EQ(storage.StorageKey(), QStringLiteral("Software\\Company\\Product\\Forms"));
}

TEST_F(StorageTest, HidingSavesThePlacementAndShowingRestoresIt)
{
    {
        Form form;
        form.dialog.show();
        // The geometry is set after show, so that no placement applied by showing can replace it
        // before the save.
        form.dialog.setGeometry(100, 120, 300, 200);
        form.edit->setText(QStringLiteral("кран 7"));
        form.storage->setStoredProps({QStringLiteral("Edit1.text")});
        form.dialog.hide();
        EXPECT_TRUE(form.storage->Saved());
    }
    // The rectangle is stored as left, top, right, bottom with the far edges exclusive: 100 + 300
    // = 400 and 120 + 200 = 320. QRect::right() would give 399.
    EXPECT_EQ(userValue(QStringLiteral("NormPos")), QStringLiteral("100,120,400,320"));
    EXPECT_EQ(userValue(QStringLiteral("ShowCmd")), QStringLiteral("1"));
    EXPECT_EQ(userValue(QStringLiteral("Flags")), QStringLiteral("0"));
    // The dot between object and property becomes an underscore in the value name.
    EXPECT_EQ(userValue(QStringLiteral("Edit1_text")), QStringLiteral("кран 7"));

    Form again;
    // The property list has to be set before show, because showing is what restores the text.
    again.storage->setStoredProps({QStringLiteral("Edit1.text")});
    again.dialog.show();
    EXPECT_EQ(again.dialog.geometry(), QRect(100, 120, 300, 200));
    EXPECT_EQ(again.edit->text(), QStringLiteral("кран 7"));
    EXPECT_FALSE(again.storage->Saved());
}

TEST_F(StorageTest, WithoutAStoredRectangleTheFormOpensAtItsDefaultPlace)
{
    struct Case
    {
        const char* what;
        QString minMax;
        QString normal;
    };
    // A usable NormPos is not enough without MinMaxPos, and a rectangle whose left equals its
    // right (300 and 300) has no width and is refused. In each row the default place must win.
    const Case cases[] = {
        {"nothing stored", {}, {}},
        {"no MinMaxPos", {}, QStringLiteral("10,10,200,200")},
        {"left not below right", QStringLiteral("-1,-1,-1,-1"), QStringLiteral("300,10,300,200")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the values left by the previous row.
        Registry::useMemoryStore();
        if (!c.minMax.isEmpty()) {
            writeUser(QStringLiteral("MinMaxPos"), c.minMax);
        }
        if (!c.normal.isEmpty()) {
            writeUser(QStringLiteral("NormPos"), c.normal);
        }
        Form form;
        form.storage->setDefaultWindowPos(dwpDesktopCenter);
        form.dialog.show();
        const QRect desktop = form.dialog.screen()->geometry();
        EXPECT_EQ(form.dialog.geometry(), DefaultWindowRect(dwpDesktopCenter, desktop, QSize(300, 200)));
    }
}

TEST_F(StorageTest, FixedSizeFormTakesOnlyThePosition)
{
    // MinMaxPos is written only because NormPos is ignored without it.
    writeUser(QStringLiteral("MinMaxPos"), QStringLiteral("-1,-1,-1,-1"));
    // Blanks and commas both separate the numbers. The rectangle is 500 by 400, which the
    // fixed-size form must not take over.
    writeUser(QStringLiteral("NormPos"), QStringLiteral("10 20, 510 420"));
    Form form;
    form.dialog.setFixedSize(200, 100);
    form.dialog.show();
    EXPECT_EQ(form.dialog.geometry(), QRect(10, 20, 200, 100));
}

TEST_F(StorageTest, ShowCommandChoosesTheWindowState)
{
    // A number with no state of its own here, and a text that is no number, both open the form in
    // its normal state.
    const std::pair<const char*, Qt::WindowState> cases[] = {
        {"2", Qt::WindowMinimized},
        {"6", Qt::WindowMinimized},
        {"3", Qt::WindowMaximized},
        {"7", Qt::WindowNoState},
        {"x", Qt::WindowNoState},
    };
    for (const auto& [text, state] : cases) {
        SCOPED_TRACE(text);
        writeUser(QStringLiteral("ShowCmd"), QString::fromLatin1(text));
        Form form;
        form.dialog.show();
        EXPECT_EQ(form.dialog.windowState(), Qt::WindowStates(state));
    }
}

TEST_F(StorageTest, MachineValueIsTheDefaultOfAUserWithoutOne)
{
    m_manager->setStoreToLocalMachine(true);
    TStorage storage;
    storage.setManagerName(QStringLiteral("StorageManagerTorrevane"));
    storage.WriteFormInteger(QStringLiteral("Width"), 250);
    // Removes the user's copy only, so the read below can find 250 nowhere but under the machine
    // root. The section is the one of a storage without a form.
    Registry::instance().deleteValue(RegistryRoot::CurrentUser,
        QStringLiteral("Software\\Brennovik\\Torrevane\\1\\Forms\\TAbstractForm"), QStringLiteral("Width"));
    EXPECT_EQ(storage.ReadFormInteger(QStringLiteral("Width"), 10), 250);
    storage.WriteFormString(QStringLiteral("Width"), QStringLiteral("wide"));
    // A text that is no integer reads as the default.
    EXPECT_EQ(storage.ReadFormInteger(QStringLiteral("Width"), 10), 10);
}

TEST_F(StorageTest, InactiveStorageLeavesTheRegistryAlone)
{
    Form form;
    form.storage->setActive(false);
    form.dialog.show();
    form.dialog.hide();
    // Asking for the key is stricter than asking for a value: an inactive storage must not even
    // create it.
    EXPECT_FALSE(Registry::instance().keyExists(RegistryRoot::CurrentUser, formKey));
}

TEST_F(StorageTest, SaveFilterCanStopTheSaveHandler)
{
    Form form;
    int saves = 0;
    form.storage->OnSave = [&](TStorage*) { ++saves; };
    // The filter answers through its reference argument; setting it to false keeps OnSave from
    // being called.
    form.storage->OnSaveFilter = [](TStorage*, bool& proceed) { proceed = false; };
    form.storage->SaveState();
    EXPECT_EQ(saves, 0);
    form.storage->OnSaveFilter = nullptr;
    form.storage->SaveState();
    EXPECT_EQ(saves, 1);
}

TEST(DefaultWindowRectTest, AnchorsPlaceTheFormInTheReference)
{
    const QRect reference(0, 0, 1000, 800);
    const QSize size(200, 100);
    // Across, 1000 - 200 leaves 800, so the left edge is 0, 400 or 800; down, 800 - 100 leaves
    // 700, so the top is 0, 350 or 700. The reference is passed in, so only the anchor side
    // matters, not which window the position names.
    const std::pair<TDefaultWindowPos, QPoint> cases[] = {
        {dwpMainFormCenter, {400, 350}},
        {dwpMainFormLeft, {0, 350}},
        {dwpLastFormLeftTop, {0, 0}},
        {dwpDesktopLeftBottom, {0, 700}},
        {dwpDesktopTop, {400, 0}},
        {dwpWorkAreaRight, {800, 350}},
        {dwpWorkAreaRightTop, {800, 0}},
        {dwpWorkAreaRightBottom, {800, 700}},
        {dwpMainFormBottom, {400, 700}},
    };
    for (const auto& [position, topLeft] : cases) {
        EXPECT_EQ(DefaultWindowRect(position, reference, size), QRect(topLeft, size)) << int(position);
    }
    // Centring rounds toward zero, as integer division does.
    EXPECT_EQ(DefaultWindowRect(dwpDesktopCenter, QRect(-101, 0, 100, 100), QSize(1, 1)).left(), -51);
}

} // namespace
