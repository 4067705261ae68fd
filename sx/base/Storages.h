#pragma once

// Form-state storage: a TStorageManager names the registry location under
// which the forms of an application or plug-in keep their state
// ("Software\Company\Product\[Version\][Plug-ins\Plugin\][Section\]").
// Storages find their manager by its ManagerName.

#include "platform/core/Exception.h"

#include <QList>
#include <QObject>
#include <QString>

class TStorageManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Company READ Company WRITE setCompany)
    Q_PROPERTY(QString Product READ Product WRITE setProduct)
    Q_PROPERTY(QString Version READ Version WRITE setVersion)
    Q_PROPERTY(QString Plugin READ Plugin WRITE setPlugin)
    Q_PROPERTY(QString Section READ Section WRITE setSection)
    Q_PROPERTY(QString ManagerName READ ManagerName WRITE setManagerName)
    Q_PROPERTY(bool StoreToLocalMachine READ StoreToLocalMachine WRITE setStoreToLocalMachine)

public:
    // Takes the first name "StorageManager1", "StorageManager2", ... that no
    // other manager of the owner has, and joins the process-wide list.
    explicit TStorageManager(QObject* owner = nullptr);
    ~TStorageManager() override;

    const QString& Company() const { return m_company; }
    const QString& Product() const { return m_product; }
    const QString& Version() const { return m_version; }
    const QString& Plugin() const { return m_plugin; }
    const QString& Section() const { return m_section; }
    const QString& ManagerName() const { return m_managerName; }
    bool StoreToLocalMachine() const { return m_storeToLocalMachine; }

    // The setters raise Exception with the user's message for a rejected value.
    void setCompany(const QString& company);
    void setProduct(const QString& product);
    void setVersion(const QString& version);
    void setPlugin(const QString& plugin);
    void setSection(const QString& section);
    void setManagerName(const QString& name);
    void setStoreToLocalMachine(bool store) { m_storeToLocalMachine = store; }

    // The manager's key with its trailing backslash; the plug-in and section
    // parts only with withPlugin.
    QString GetRegistryKey(bool withPlugin) const;

private:
    bool nameTakenInOwner(const QString& name) const;

    QString m_company = QStringLiteral("Company");
    QString m_product = QStringLiteral("Product");
    QString m_version;
    QString m_plugin;
    QString m_section;
    QString m_managerName;
    bool m_storeToLocalMachine = false;
};

// The live managers in creation order.
const QList<TStorageManager*>& StorageManagers();

// The first live manager with that name; null when there is none.
TStorageManager* FindStorageManager(const QString& managerName);
