#pragma once

// Form-state storage: a TStorageManager names the registry location under
// which the forms of an application or plug-in keep their state
// ("Software\Company\Product\[Version\][Plug-ins\Plugin\][Section\]").
// Storages find their manager by its ManagerName.
//
// A TStorage on a form keeps the form's placement, window state, active
// control and chosen published properties under the manager's key + "Forms",
// in a section named after the form's class: restored when the form is
// shown, saved when it is hidden (closed). Every value is a string; integers
// are written in decimal. The same key under the machine root holds defaults
// for the user's values.

#include "platform/core/Exception.h"
#include "sx/base/PropsStorage.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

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

enum TStorageOption { soState = 0x1, soPosition = 0x2, soActiveControl = 0x4 };
using TStorageOptions = std::uint32_t;

// Where a form without a stored placement opens: the value divided by 9
// picks the reference rectangle (main form, last active form, desktop, work
// area), the remainder the anchor in it.
enum TDefaultWindowPos {
    dwpMainFormCenter,
    dwpMainFormLeft,
    dwpMainFormLeftTop,
    dwpMainFormLeftBottom,
    dwpMainFormTop,
    dwpMainFormRight,
    dwpMainFormRightTop,
    dwpMainFormRightBottom,
    dwpMainFormBottom,
    dwpLastFormCenter,
    dwpLastFormLeft,
    dwpLastFormLeftTop,
    dwpLastFormLeftBottom,
    dwpLastFormTop,
    dwpLastFormRight,
    dwpLastFormRightTop,
    dwpLastFormRightBottom,
    dwpLastFormBottom,
    dwpDesktopCenter,
    dwpDesktopLeft,
    dwpDesktopLeftTop,
    dwpDesktopLeftBottom,
    dwpDesktopTop,
    dwpDesktopRight,
    dwpDesktopRightTop,
    dwpDesktopRightBottom,
    dwpDesktopBottom,
    dwpWorkAreaCenter,
    dwpWorkAreaLeft,
    dwpWorkAreaLeftTop,
    dwpWorkAreaLeftBottom,
    dwpWorkAreaTop,
    dwpWorkAreaRight,
    dwpWorkAreaRightTop,
    dwpWorkAreaRightBottom,
    dwpWorkAreaBottom,
};

// The rectangle a form of size takes at anchor in reference.
QRect DefaultWindowRect(TDefaultWindowPos position, const QRect& reference, const QSize& size);

class QWidget;

class TStorage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE setActive)
    Q_PROPERTY(bool Plugin READ Plugin WRITE setPlugin)
    Q_PROPERTY(QString ManagerName READ ManagerName WRITE setManagerName)
    Q_PROPERTY(QStringList StoredProps READ StoredProps WRITE setStoredProps)

public:
    using TNotifyEvent = std::function<void(TStorage* sender)>;
    using TStorateFilterFunc = std::function<void(TStorage* sender, bool& proceed)>;
    using TGetDefaultWindowPosEvent = std::function<void(TStorage* sender, QRect& windowPos)>;
    using TGetDefaultWindowStateEvent = std::function<void(TStorage* sender, Qt::WindowState& state)>;

    // With a window as owner the storage restores it when it is shown and
    // saves it when it is hidden; with any other owner, or none, it only
    // reads and writes values (section "TAbstractForm").
    explicit TStorage(QObject* owner = nullptr);
    ~TStorage() override;

    bool Active() const { return m_active; }
    void setActive(bool active) { m_active = active; }
    bool Plugin() const { return m_plugin; }
    void setPlugin(bool plugin) { m_plugin = plugin; }
    const QString& ManagerName() const { return m_managerName; }
    // A name that no live manager has stores an empty name.
    void setManagerName(const QString& name);
    TStorageOptions Options() const { return m_options; }
    void setOptions(TStorageOptions options) { m_options = options; }
    TDefaultWindowPos DefaultWindowPos() const { return m_defaultWindowPos; }
    void setDefaultWindowPos(TDefaultWindowPos position) { m_defaultWindowPos = position; }
    // Lines "Component.Property" of the owner's components.
    QStringList StoredProps() const;
    void setStoredProps(const QStringList& lines);

    TNotifyEvent OnSave;
    TNotifyEvent OnRestore;
    TStorateFilterFunc OnSaveFilter;
    TStorateFilterFunc OnRestoreFilter;
    TGetDefaultWindowPosEvent OnGetDefaultWindowPos;
    TGetDefaultWindowStateEvent OnGetDefaultWindowState;

    // The manager in use: one of the owner's with the storage's name, else the
    // first live one with that name, else the first live one; null when none lives.
    TStorageManager* Manager() const;
    // The manager's key + "Forms", without a trailing backslash.
    QString StorageKey() const;
    // The owner's class name, or "TAbstractForm".
    QString FormSection() const;

    // The machine-wide value is the default of the user's value.
    std::int32_t ReadInteger(const QString& section, const QString& ident, std::int32_t def) const;
    QString ReadString(const QString& section, const QString& ident, const QString& def) const;
    // Under the user's root, and also the machine's when the manager says so
    // (a failure there is ignored).
    void WriteInteger(const QString& section, const QString& ident, std::int32_t value);
    void WriteString(const QString& section, const QString& ident, const QString& value);
    std::int32_t ReadFormInteger(const QString& ident, std::int32_t def) const;
    QString ReadFormString(const QString& ident, const QString& def) const;
    void WriteFormInteger(const QString& ident, std::int32_t value);
    void WriteFormString(const QString& ident, const QString& value);

    void SaveState();
    void RestoreState();
    // Whether the state was saved since the last restore.
    bool Saved() const { return m_saved; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    virtual void DoSave();
    virtual void DoRestore();

private:
    QWidget* form() const;
    QString sectionKey(const QString& section) const;
    void savePlacement(QWidget* window);
    void restorePlacement(QWidget* window);
    void restoreWindowState(QWidget* window);
    QRect referenceRect(QWidget* window) const;
    void bindStoredProps(QObject* owner);
    void runFiltered(const TStorateFilterFunc& filter, const TNotifyEvent& handler);

    bool m_active = true;
    bool m_plugin = true;
    bool m_saved = false;
    QString m_managerName;
    TStorageOptions m_options = soState | soPosition;
    TDefaultWindowPos m_defaultWindowPos = dwpMainFormCenter;
    TStoredList m_storedProps;
};
