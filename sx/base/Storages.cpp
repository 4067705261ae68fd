/*
 * Keeps a window's placement, show state, focused control and chosen properties in the registry
 * between runs. Managers register themselves in a process-wide list and supply the key prefix;
 * each storage looks its manager up again, by name, at every read or write. A storage watches its
 * owner window through an event filter: a show by the program restores, a hide by the program
 * saves. Form values and stored properties alike go through ReadString and WriteString, where the
 * user's value takes precedence over the machine-wide one. DefaultWindowRect supplies a position
 * when no usable one is stored.
 */
#include "sx/base/Storages.h"

#include "platform/registry/Registry.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <array>

namespace {

// The list lives inside the function so that it exists by the time the first manager is
// constructed, even during static initialisation. It doesn't own the managers: constructor and
// destructor add and remove the entries.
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

// Names are unique only among managers of one owner, so two owners may each have a manager of the
// same name; the one created first is found. The comparison is case-sensitive.
TStorageManager* FindStorageManager(const QString& managerName)
{
    for (TStorageManager* manager : managers()) {
        if (manager->ManagerName() == managerName) {
            return manager;
        }
    }
    return nullptr;
}

// Takes the lowest free number among managers of the same owner: with StorageManager1 and
// StorageManager3 present, the new one becomes StorageManager2. The manager joins the list only
// after it has its name.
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

// Without this, Manager() and FindStorageManager() would return a dangling pointer.
TStorageManager::~TStorageManager()
{
    managers().removeOne(this);
}

// Managers without an owner have equal null parents and so form one group, within which names must
// differ too.
bool TStorageManager::nameTakenInOwner(const QString& name) const
{
    for (const TStorageManager* manager : managers()) {
        if (manager != this && manager->parent() == parent() && manager->ManagerName() == name) {
            return true;
        }
    }
    return false;
}

// Company and product are mandatory levels of the registry key: an empty one would leave two
// backslashes in a row, and one with a backslash would add a level. The check precedes the
// assignment, so a refused name leaves the old value in place.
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

// Unlike company and product, the version may be empty; GetRegistryKey then leaves its level out.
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

// An empty section is accepted and adds no level. "A\B" passes, while "\A", "A\" and "A\\B" are
// refused, because GetRegistryKey adds the separators around the section itself.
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

// Storages remember the name and not the manager, so one that used the old name no longer finds
// this manager by it and goes through the fallbacks of TStorage::Manager().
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

// With company C, product P, version 2, plug-in G and section S the full key is
// Software\C\P\2\Plug-ins\G\S\, and without the plug-in part Software\C\P\2\. The flag governs the
// section as well as the plug-in. The closing backslash is part of the result: StorageKey appends
// its last level directly.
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

namespace {

// The four numbers of a stored rectangle, separated by commas or blanks; a
// missing or bad number is 0.
std::array<int, 4> parseFour(const QString& text)
{
    std::array<int, 4> numbers {};
    for (int i = 0; i < 4; ++i) {
        // ExtractWord counts words from 1. A text such as "10,20" gives 10, 20, 0, 0, whose right
        // edge is not beyond the left, so restorePlacement turns to the default position.
        numbers[std::size_t(i)] = ExtractWord(i + 1, text, QStringLiteral(", ")).toInt();
    }
    return numbers;
}

QString formatFour(int a, int b, int c, int d)
{
    return QStringLiteral("%1,%2,%3,%4").arg(a).arg(b).arg(c).arg(d);
}

// Windows' show commands, as the values are stored.
enum ShowCommand { ShowNormal = 1, ShowMinimized = 2, ShowMaximized = 3, ShowMinNoActive = 6 };

bool hasFixedSize(const QWidget* window)
{
    return window->minimumSize() == window->maximumSize()
        || window->windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint);
}

// A window with a parent counts the parent's top-level window as its main form. Otherwise the
// first other visible QMainWindow serves, and null is returned when there is none, which callers
// must handle.
QWidget* mainForm(const QWidget* form)
{
    if (form && form->parentWidget()) {
        return form->parentWidget()->window();
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != form && window->isVisible() && qobject_cast<QMainWindow*>(window)) {
            return window;
        }
    }
    return nullptr;
}

// Can still be null when the application has no screen; referenceRect then uses a fixed rectangle.
QScreen* screenOf(const QWidget* form)
{
    QScreen* screen = form ? form->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

QRect DefaultWindowRect(TDefaultWindowPos position, const QRect& reference, const QSize& size)
{
    enum Anchor { Center, Left, LeftTop, LeftBottom, Top, Right, RightTop, RightBottom, Bottom };
    // Positions come in groups of nine: the remainder selects the anchor here and the quotient
    // selects the reference in referenceRect. Value 13 gives anchor 4, Top, and reference 1. The
    // order of Anchor must therefore match the order within each group of TDefaultWindowPos.
    const auto anchor = Anchor(int(position) % 9);
    // The reference's right and bottom edges lie just outside it, as the window system counts.
    const int left = reference.left();
    const int top = reference.top();
    const int right = reference.left() + reference.width();
    const int bottom = reference.top() + reference.height();
    int x = left;
    int y = top;
    // For a reference of 1000 by 800 at 0,0 and a size of 400 by 300, Center gives x = (0 + 1000 -
    // 400) / 2 = 300 and y = (0 + 800 - 300) / 2 = 250; RightBottom gives 600 and 500. Anchors not
    // listed keep the left or top edge. A window larger than its reference, when centred, starts
    // before it.
    switch (anchor) {
    case Center:
    case Top:
    case Bottom:
        x = (left + right - size.width()) / 2;
        break;
    case Right:
    case RightTop:
    case RightBottom:
        x = right - size.width();
        break;
    default:
        break;
    }
    switch (anchor) {
    case Center:
    case Left:
    case Right:
        y = (top + bottom - size.height()) / 2;
        break;
    case LeftBottom:
    case RightBottom:
    case Bottom:
        y = bottom - size.height();
        break;
    default:
        break;
    }
    return QRect(QPoint(x, y), size);
}

// The owner must already be a top-level window here: the filter is installed only once, so a
// widget that becomes a window later is not watched.
TStorage::TStorage(QObject* owner)
    : QObject(owner)
{
    if (QWidget* window = form()) {
        window->installEventFilter(this);
    }
}

TStorage::~TStorage()
{
    if (QWidget* window = form()) {
        window->removeEventFilter(this);
    }
}

// Null when the owner is missing, is no widget or is embedded in another window. Placement and
// focus are then skipped, while stored properties and the save and restore handlers still work.
QWidget* TStorage::form() const
{
    auto* widget = qobject_cast<QWidget*>(parent());
    return widget && widget->isWindow() ? widget : nullptr;
}

// A name that no manager bears at this moment is dropped and not remembered, so the manager has to
// be created and named first.
void TStorage::setManagerName(const QString& name)
{
    m_managerName = FindStorageManager(name) ? name : QString();
}

QStringList TStorage::StoredProps() const
{
    QStringList lines;
    for (const TStoredItem& item : m_storedProps) {
        lines << item.text;
    }
    return lines;
}

void TStorage::setStoredProps(const QStringList& lines)
{
    m_storedProps.clear();
    for (const QString& line : lines) {
        // The null object marks the line as not yet bound to a component; bindStoredProps looks
        // for that mark.
        m_storedProps.append(TStoredItem {line, nullptr});
    }
}

// Managers under the same owner come first, because another owner may have one of the same name.
// Next comes any manager of that name, then the oldest one, so the result is null only when no
// manager exists.
TStorageManager* TStorage::Manager() const
{
    if (managers().isEmpty()) {
        return nullptr;
    }
    if (parent()) {
        for (QObject* sibling : parent()->children()) {
            auto* manager = qobject_cast<TStorageManager*>(sibling);
            if (manager && manager->ManagerName() == m_managerName) {
                return manager;
            }
        }
    }
    if (TStorageManager* manager = FindStorageManager(m_managerName)) {
        return manager;
    }
    return managers().first();
}

// The manager's key already ends in a backslash, as does the fallback used when there is no
// manager, so "Forms" becomes the last level.
QString TStorage::StorageKey() const
{
    const TStorageManager* manager = Manager();
    return (manager ? manager->GetRegistryKey(m_plugin) : QStringLiteral("Software\\Company\\Product\\"))
        + QStringLiteral("Forms");
}

// The section is the class name, so all windows of one class share their stored values and the
// last one saved wins. Renaming the class loses what was stored under the old name.
QString TStorage::FormSection() const
{
    return form() ? QString::fromLatin1(parent()->metaObject()->className()) : QStringLiteral("TAbstractForm");
}

QString TStorage::sectionKey(const QString& section) const
{
    return section.isEmpty() ? StorageKey() : StorageKey() + u'\\' + section;
}

QString TStorage::ReadString(const QString& section, const QString& ident, const QString& def) const
{
    const QString key = sectionKey(section);
    Registry& registry = Registry::instance();
    // The machine-wide value is read first, only to serve as the default for the user's read. The
    // order of precedence is thus user, machine, def.
    const QString machine = registry.readString(RegistryRoot::LocalMachine, key, ident, def);
    return registry.readString(RegistryRoot::CurrentUser, key, ident, machine);
}

// A stored text that is no decimal integer gives def, just like a missing value.
std::int32_t TStorage::ReadInteger(const QString& section, const QString& ident, std::int32_t def) const
{
    bool ok = false;
    const std::int32_t value = ReadString(section, ident, QString::number(def)).trimmed().toInt(&ok);
    return ok ? value : def;
}

void TStorage::WriteString(const QString& section, const QString& ident, const QString& value)
{
    const QString key = sectionKey(section);
    Registry& registry = Registry::instance();
    // The user's value goes first and outside the try block: its failure reaches the caller, while
    // a failed machine-wide write, which commonly needs administrator rights, does not.
    registry.writeString(RegistryRoot::CurrentUser, key, ident, value);
    if (const TStorageManager* manager = Manager(); manager && manager->StoreToLocalMachine()) {
        try {
            registry.writeString(RegistryRoot::LocalMachine, key, ident, value);
        } catch (const Exception&) {
            // The machine-wide defaults are a courtesy; the user's value is written.
        }
    }
}

void TStorage::WriteInteger(const QString& section, const QString& ident, std::int32_t value)
{
    WriteString(section, ident, QString::number(value));
}

std::int32_t TStorage::ReadFormInteger(const QString& ident, std::int32_t def) const
{
    return ReadInteger(FormSection(), ident, def);
}

QString TStorage::ReadFormString(const QString& ident, const QString& def) const
{
    return ReadString(FormSection(), ident, def);
}

void TStorage::WriteFormInteger(const QString& ident, std::int32_t value)
{
    WriteInteger(FormSection(), ident, value);
}

void TStorage::WriteFormString(const QString& ident, const QString& value)
{
    WriteString(FormSection(), ident, value);
}

// The filter runs before the window handles the event itself, and the event is always passed on.
// After a save m_saved blocks another on hide until RestoreState clears it, so an explicit
// SaveState followed by closing the window writes once.
bool TStorage::eventFilter(QObject* watched, QEvent* event)
{
    // Only what the program does: a window minimised or restored by the user
    // is hidden and shown by the window system, which is no close and no open.
    if (watched == parent() && m_active && !event->spontaneous()) {
        if (event->type() == QEvent::Show) {
            RestoreState();
        } else if (event->type() == QEvent::Hide && !m_saved) {
            SaveState();
        }
    }
    return QObject::eventFilter(watched, event);
}

void TStorage::SaveState()
{
    QWidget* window = form();
    if (window) {
        // Placement and show state are written whatever the options say; soPosition and soState
        // are consulted only on restoring.
        savePlacement(window);
        if (m_options & soActiveControl) {
            // The window itself is excluded because RestoreState searches only among its
            // descendants.
            if (const QWidget* active = window->focusWidget(); active && active != window) {
                WriteFormString(QStringLiteral("ActiveControl"), active->objectName());
            }
        }
    }
    DoSave();
    // Set last, so that a save interrupted by an exception is tried again at the next hide.
    m_saved = true;
}

void TStorage::RestoreState()
{
    m_saved = false;
    QWidget* window = form();
    if (window) {
        // The normal rectangle is applied before the state, so that a window then maximised has
        // its stored size to return to.
        if (m_options & soPosition) {
            restorePlacement(window);
        }
        if (m_options & soState) {
            restoreWindowState(window);
        }
    }
    DoRestore();
    // Focus comes after DoRestore, since the restored properties and the handler may change which
    // controls are enabled or visible.
    if (window && (m_options & soActiveControl)) {
        const QString name = ReadFormString(QStringLiteral("ActiveControl"), {});
        if (!name.isEmpty()) {
            auto* control = window->findChild<QWidget*>(name);
            // isVisibleTo asks whether the control would be seen once the window is shown, so it
            // doesn't depend on the window being on screen yet.
            if (control && control->isVisibleTo(window) && control->isEnabled()
                && control->focusPolicy() != Qt::NoFocus) {
                control->setFocus();
            }
        }
    }
}

void TStorage::savePlacement(QWidget* window)
{
    const Qt::WindowStates states = window->windowState();
    // Minimised is tested first: a maximised window that has been minimised can carry both flags
    // and is stored as minimised.
    const int showCommand = states.testFlag(Qt::WindowMinimized) ? ShowMinimized
        : states.testFlag(Qt::WindowMaximized)                   ? ShowMaximized
                                                                 : ShowNormal;
    // For a maximised or minimised window this is the rectangle it returns to; the current
    // geometry stands in when Qt has no valid normal one.
    const QRect normal = window->normalGeometry().isValid() ? window->normalGeometry() : window->geometry();
    WriteFormInteger(QStringLiteral("Flags"), 0);
    WriteFormInteger(QStringLiteral("ShowCmd"), showCommand);
    // The numbers are constant, but the entry must be present: restorePlacement ignores NormPos
    // when MinMaxPos is empty.
    WriteFormString(QStringLiteral("MinMaxPos"), formatFour(-1, -1, -1, -1));
    // Right and bottom are stored as edges just outside the window: 400 by 300 at 100,50 becomes
    // "100,50,500,350". QRect::right() would be one less and shrink the window at each round trip.
    WriteFormString(QStringLiteral("NormPos"),
        formatFour(normal.left(), normal.top(), normal.left() + normal.width(), normal.top() + normal.height()));
}

// The quotient by nine picks the reference: 0 the main form, 1 the active window and then the main
// form, 2 the whole screen, anything higher the screen area free of taskbars. The first two end at
// the whole screen when no such window exists.
QRect TStorage::referenceRect(QWidget* window) const
{
    QScreen* screen = screenOf(window);
    const QRect desktop = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    switch (int(m_defaultWindowPos) / 9) {
    case 0:
        if (const QWidget* main = mainForm(window)) {
            return main->geometry();
        }
        return desktop;
    case 1:
        // The window being placed may itself be the active one and can't be its own reference.
        if (const QWidget* last = QApplication::activeWindow(); last && last != window) {
            return last->geometry();
        }
        if (const QWidget* main = mainForm(window)) {
            return main->geometry();
        }
        return desktop;
    case 2:
        return desktop;
    default:
        return screen ? screen->availableGeometry() : desktop;
    }
}

void TStorage::restorePlacement(QWidget* window)
{
    const QString minMax = ReadFormString(QStringLiteral("MinMaxPos"), {});
    const QString normalText = ReadFormString(QStringLiteral("NormPos"), {});
    if (!minMax.isEmpty() && !normalText.isEmpty()) {
        auto [left, top, right, bottom] = parseFour(normalText);
        // A window of fixed size takes only its position from the registry and keeps its present
        // width and height.
        if (hasFixedSize(window)) {
            right = left + window->width();
            bottom = top + window->height();
        }
        // Missing or damaged numbers usually fail this test and lead to the default position. Only
        // the width decides; a negative height is raised to 0. "100,50,500,350" gives a window of
        // 400 by 300 at 100,50.
        if (left < right) {
            window->setGeometry(left, top, right - left, std::max(0, bottom - top));
            return;
        }
    }
    QRect rect = DefaultWindowRect(m_defaultWindowPos, referenceRect(window), window->size());
    // The handler is called only when no usable placement was stored, and before the default
    // rectangle is applied.
    if (OnGetDefaultWindowPos) {
        OnGetDefaultWindowPos(this, rect);
    }
    window->setGeometry(rect);
}

void TStorage::restoreWindowState(QWidget* window)
{
    // -1 stands for a value that is absent or not a number, and only then is the handler asked for
    // a state. A stored 1, or any other unlisted number, gives the normal state.
    const int showCommand = ReadFormInteger(QStringLiteral("ShowCmd"), -1);
    Qt::WindowState state = Qt::WindowNoState;
    if (showCommand == ShowMinimized || showCommand == ShowMinNoActive) {
        state = Qt::WindowMinimized;
    } else if (showCommand == ShowMaximized) {
        state = Qt::WindowMaximized;
    } else if (showCommand == -1 && OnGetDefaultWindowState) {
        OnGetDefaultWindowState(this, state);
    }
    window->setWindowState(state);
    window->update();
}

void TStorage::DoSave()
{
    if (QObject* owner = parent(); owner && !m_storedProps.isEmpty()) {
        try {
            // Binding must precede StoreProperties, which gets the list together with its objects.
            bindStoredProps(owner);
            TPropsStorage storage;
            storage.SetSection(FormSection());
            // Property values take the same route as the form's own, including the optional
            // machine-wide copy. The callback captures this, which is sound because the local
            // storage object ends with the block.
            storage.SetOnWriteString([this](const QString& section, const QString& item, const QString& value) {
                WriteString(section, item, value);
            });
            storage.StoreProperties(owner, m_storedProps);
        } catch (const Exception&) {
            // A property that cannot be stored leaves the rest of the form's state saved.
        }
    }
    // Outside the try block: the handler runs even when storing properties failed, and its own
    // exceptions reach the caller of SaveState.
    runFiltered(OnSaveFilter, OnSave);
}

void TStorage::DoRestore()
{
    if (QObject* owner = parent(); owner && !m_storedProps.isEmpty()) {
        try {
            bindStoredProps(owner);
            TPropsStorage storage;
            storage.SetSection(FormSection());
            // Reading through ReadString lets a property without a user value take the
            // machine-wide one before its default.
            storage.SetOnReadString([this](const QString& section, const QString& item, const QString& def) {
                return ReadString(section, item, def);
            });
            storage.LoadProperties(owner, m_storedProps);
        } catch (const Exception&) {
            // As loading a single property, a failure leaves the form as it was.
        }
    }
    runFiltered(OnRestoreFilter, OnRestore);
}

// Called before each save and restore. A single unbound item is enough to send the whole list
// through UpdateStoredList; once all are bound the call costs only the scan.
void TStorage::bindStoredProps(QObject* owner)
{
    // Lines set before the form's components existed are bound by name on first use.
    if (std::any_of(m_storedProps.begin(), m_storedProps.end(), [](const TStoredItem& item) { return !item.object; })) {
        UpdateStoredList(owner, m_storedProps, true);
    }
}

// The filter is consulted only when there is a handler to run, so it can't be relied on for side
// effects. The handler runs unless the filter clears the flag, which starts as true.
void TStorage::runFiltered(const TStorateFilterFunc& filter, const TNotifyEvent& handler)
{
    if (!handler) {
        return;
    }
    bool proceed = true;
    if (filter) {
        filter(this, proceed);
    }
    if (proceed) {
        handler(this);
    }
}
