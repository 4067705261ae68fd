#include "sx/base/Storages.h"

namespace {

QList<TStorageManager*>& managers()
{
    static QList<TStorageManager*> list;
    return list;
}

bool hasBackslash(const QString& text)
{
    return text.contains(u'\\');
}

} // namespace

const QList<TStorageManager*>& StorageManagers()
{
    return managers();
}

TStorageManager* FindStorageManager(const QString& managerName)
{
    for (TStorageManager* manager : managers()) {
        if (manager->ManagerName() == managerName) {
            return manager;
        }
    }
    return nullptr;
}

TStorageManager::TStorageManager(QObject* owner)
    : QObject(owner)
{
    QString name;
    for (int number = 1;; ++number) {
        name = QStringLiteral("StorageManager") + QString::number(number);
        if (!nameTakenInOwner(name)) {
            break;
        }
    }
    m_managerName = name;
    managers().append(this);
}

TStorageManager::~TStorageManager()
{
    managers().removeOne(this);
}

bool TStorageManager::nameTakenInOwner(const QString& name) const
{
    for (const TStorageManager* manager : managers()) {
        if (manager != this && manager->parent() == parent() && manager->ManagerName() == name) {
            return true;
        }
    }
    return false;
}

void TStorageManager::setCompany(const QString& company)
{
    if (company.isEmpty() || hasBackslash(company)) {
        throw Exception(QStringLiteral("Недопустимый название компании \"%1\"\r(название не должно включать символ "
                                       "\"\\\")")
                            .arg(company));
    }
    m_company = company;
}

void TStorageManager::setProduct(const QString& product)
{
    if (product.isEmpty() || hasBackslash(product)) {
        throw Exception(QStringLiteral("Недопустимый название продукта \"%1\"\r(название не должно включать символ "
                                       "\"\\\")")
                            .arg(product));
    }
    m_product = product;
}

void TStorageManager::setVersion(const QString& version)
{
    if (hasBackslash(version)) {
        throw Exception(QStringLiteral("Недопустимая версия продукта \"%1\"\r(версия не должна включать символ \"\\\")")
                            .arg(version));
    }
    m_version = version;
}

void TStorageManager::setPlugin(const QString& plugin)
{
    if (hasBackslash(plugin)) {
        throw Exception(QStringLiteral("Недопустимое имя встраиваемого модуля \"%1\"\r(имя не должно включать символ "
                                       "\"\\\")")
                            .arg(plugin));
    }
    m_plugin = plugin;
}

void TStorageManager::setSection(const QString& section)
{
    // Single backslashes inside make deeper keys.
    if (section.startsWith(u'\\') || section.endsWith(u'\\') || section.contains(QStringLiteral("\\\\"))) {
        throw Exception(QStringLiteral("Недопустимая секция в реестре \"%1\"\r(секция не должно включать символ "
                                       "\"\\\" вначале и\rв конце строки, а также двойных символов \"\\\\\")")
                            .arg(section));
    }
    m_section = section;
}

void TStorageManager::setManagerName(const QString& name)
{
    if (name == m_managerName) {
        return;
    }
    if (name.isEmpty()) {
        throw Exception(QStringLiteral("Менеджер хранилищ не может иметь пустое имя"));
    }
    if (nameTakenInOwner(name)) {
        throw Exception(QStringLiteral("Имя менеджера хранилищ \"%1\" уже используется").arg(name));
    }
    m_managerName = name;
}

QString TStorageManager::GetRegistryKey(bool withPlugin) const
{
    QString key = QStringLiteral("Software\\") + m_company + u'\\' + m_product + u'\\';
    if (!m_version.isEmpty()) {
        key += m_version + u'\\';
    }
    if (withPlugin) {
        if (!m_plugin.isEmpty()) {
            key += QStringLiteral("Plug-ins\\") + m_plugin + u'\\';
        }
        if (!m_section.isEmpty()) {
            key += m_section + u'\\';
        }
    }
    return key;
}
