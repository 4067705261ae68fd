#include "sx/base/Storages.h"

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
    EXPECT_EQ(manager.GetRegistryKey(true), QStringLiteral("Software\\A\\B\\1\\Plug-ins\\P\\S\\"));
    EXPECT_EQ(manager.GetRegistryKey(false), QStringLiteral("Software\\A\\B\\1\\"));
}

TEST(StoragesTest, DefaultsGiveTheDefaultKey)
{
    TStorageManager manager;
    EXPECT_EQ(manager.GetRegistryKey(true), QStringLiteral("Software\\Company\\Product\\"));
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
    delete first;
    auto* third = new TStorageManager(&owner);
    EXPECT_EQ(third->ManagerName(), QStringLiteral("StorageManager1"));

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
    EXPECT_EQ(second->ManagerName(), QStringLiteral("StorageManager2"));
    try {
        second->setManagerName(QString());
        FAIL() << "an empty name must be refused";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Менеджер хранилищ не может иметь пустое имя"));
    }
    EXPECT_NO_THROW(first->setManagerName(QStringLiteral("StorageManager1")));
}

TEST(StoragesTest, RejectedPartsRaiseTheirMessages)
{
    using Setter = std::function<void(TStorageManager&, const QString&)>;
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
        const QString keyBefore = manager.GetRegistryKey(true);
        try {
            c.set(manager, c.value);
            FAIL() << "the value must be refused";
        } catch (const Exception& e) {
            if (!c.message.isEmpty()) {
                EXPECT_EQ(e.message(), c.message);
            }
        }
        EXPECT_EQ(manager.GetRegistryKey(true), keyBefore);
    }
}
