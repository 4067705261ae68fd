#include "sx/databases/DbDefs.h"

#include "sx/databases/DbKinds.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/SStreams.h"

#include <QBuffer>
#include <QIODevice>
#include <QScopeGuard>

#include <algorithm>

namespace {

[[noreturn]] void raise(const QString& text)
{
    throw ELinkedDatabaseError(text);
}

QString itemSection(int index)
{
    return QStringLiteral("Item_%1").arg(index);
}

} // namespace

QString TLinkedDatabaseClass::GetCaption(bool longCaption) const
{
    return QString::fromUtf8(longCaption ? this->longCaption : shortCaption);
}

bool TLinkedDatabaseClass::InheritsFrom(const TLinkedDatabaseClass& other) const
{
    for (const TLinkedDatabaseClass* cls = this; cls; cls = cls->parent) {
        if (cls == &other) {
            return true;
        }
    }
    return false;
}

bool TLinkedItemClass::InheritsFrom(const TLinkedItemClass& other) const
{
    for (const TLinkedItemClass* cls = this; cls; cls = cls->parent) {
        if (cls == &other) {
            return true;
        }
    }
    return false;
}

QString JoinWithSemicolons(const QStringList& lines)
{
    return lines.join(QLatin1Char(';'));
}

QStringList SplitAtSemicolons(const QString& text)
{
    QString split = text;
    bool quoted = false;
    for (QChar& c : split) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char(';') && !quoted) {
            c = QLatin1Char('\n');
        }
    }
    // As a string list takes a text: lines, without an empty last one.
    QStringList lines = split.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

QByteArray ReadLegacyBlock(QIODevice& stream, std::int32_t size)
{
    if (size < 0 || (!stream.isSequential() && size > stream.size() - stream.pos())) {
        throw EReadError(QStringLiteral("Ошибка чтения из потока"));
    }
    QByteArray bytes(size, Qt::Uninitialized);
    ReadStreamBuffer(stream, bytes.data(), size);
    return bytes;
}

// ---------------------------------------------------------------------------
// TLinkedDatabase

const TLinkedDatabaseClass TLinkedDatabase::Class = {
    "TLinkedDatabase", nullptr, 41, "База данных", "База данных", false, nullptr, "TCLinkedDatabase", nullptr, nullptr};

TLinkedDatabase::TLinkedDatabase(const TLinkedDatabaseClass& cls, TDatabaseInterface* owner)
    : Name(cls.GetCaption(false))
    , m_class(&cls)
    , m_interface(owner)
{
    // Made after the members, so that the folder finds no root yet and takes ID 1.
    m_rootFolder = std::make_unique<TLinkedDatabaseFolder>(this, nullptr);
}

TLinkedDatabase::~TLinkedDatabase()
{
    m_connection.reset();
    m_rootFolder.reset();
}

void TLinkedDatabase::SetConnection(std::unique_ptr<TCustomConnection> connection)
{
    m_connection = std::move(connection);
}

bool TLinkedDatabase::GetConnected() const
{
    return m_connection && m_connection->Connected();
}

void TLinkedDatabase::SetConnected(bool value)
{
    if (!m_connection) {
        return;
    }
    if (!value) {
        m_connection->Close();
        m_state = dbsDisconnected;
        return;
    }
    try {
        m_connection->Open();
        m_state = dbsConnected;
    } catch (const Exception& e) {
        recordConnectError(e.message());
    }
}

void TLinkedDatabase::recordConnectError(const QString& message)
{
    m_state = dbsError;
    m_lastError = message;
    FixErrorMessage(m_lastError);
}

std::uint8_t TLinkedDatabase::GetState()
{
    if (GetConnected()) {
        m_state = dbsConnected;
    } else if (m_state == dbsConnected) {
        m_state = dbsDisconnected;
    }
    return m_state;
}

QString TLinkedDatabase::GetStatusText()
{
    switch (GetState()) {
    case dbsDisconnected:
        return QStringLiteral("Отключена");
    case dbsConnected:
        return QStringLiteral("Подключена");
    default:
        return QStringLiteral("Ошибка подключения: %1").arg(m_lastError);
    }
}

bool TLinkedDatabase::GetLoginPrompt() const
{
    return m_connection && m_connection->LoginPrompt();
}

void TLinkedDatabase::SetLoginPrompt(bool value)
{
    if (m_connection) {
        m_connection->SetLoginPrompt(value);
    }
}

void TLinkedDatabase::CheckConnected()
{
    if (GetConnected()) {
        return;
    }
    QString text = QStringLiteral("Подключение к базе данных не установлено");
    if (GetState() == dbsError) {
        text += QStringLiteral(":\r") + m_lastError;
    }
    raise(text);
}

void TLinkedDatabase::RequireConnection()
{
    SetConnected(true);
    CheckConnected();
}

void TLinkedDatabase::CheckClosed()
{
    if (GetConnected()) {
        raise(QStringLiteral("База данных должна быть закрыта"));
    }
}

void TLinkedDatabase::Open()
{
    SetConnected(true);
    if (!GetConnected()) {
        raise(QStringLiteral("Ошибка открытия базы данных"));
    }
    ++UseCount;
}

void TLinkedDatabase::Close()
{
    if (UseCount <= 0) {
        return;
    }
    if (--UseCount == 0 && !KeepConnection) {
        SetConnected(false);
    }
}

void TLinkedDatabase::Reconnect()
{
    SetConnected(true);
    if (GetState() != dbsConnected) {
        return;
    }
    for (TDataSet* dataSet : m_connection->DataSets()) {
        dataSet->Open();
    }
}

namespace {

template<class Match> TLinkedDatabaseItem* findItem(const TLinkedDatabaseFolder& folder, const Match& match)
{
    for (int i = 0; i < folder.Count(); ++i) {
        TLinkedDatabaseItem* item = folder.Items(i);
        if (match(*item)) {
            return item;
        }
        if (auto* sub = dynamic_cast<TLinkedDatabaseFolder*>(item)) {
            if (TLinkedDatabaseItem* found = findItem(*sub, match)) {
                return found;
            }
        }
    }
    return nullptr;
}

void collectDatasets(const TLinkedDatabaseFolder& folder, std::vector<TLinkedDataset*>& out)
{
    for (int i = 0; i < folder.Count(); ++i) {
        TLinkedDatabaseItem* item = folder.Items(i);
        if (auto* dataset = dynamic_cast<TLinkedDataset*>(item)) {
            out.push_back(dataset);
        } else if (auto* sub = dynamic_cast<TLinkedDatabaseFolder*>(item)) {
            collectDatasets(*sub, out);
        }
    }
}

} // namespace

TLinkedDatabaseItem* TLinkedDatabase::FindItemById(int id, const TLinkedDatabaseItem* except) const
{
    if (!m_rootFolder) {
        return nullptr;
    }
    return findItem(*m_rootFolder, [&](const TLinkedDatabaseItem& item) { return &item != except && item.ID == id; });
}

TLinkedDatabaseItem* TLinkedDatabase::FindItemByName(const QString& name, const TLinkedDatabaseItem* except) const
{
    if (!m_rootFolder) {
        return nullptr;
    }
    return findItem(
        *m_rootFolder, [&](const TLinkedDatabaseItem& item) { return &item != except && item.Name == name; });
}

std::vector<TLinkedDataset*> TLinkedDatabase::GetDatasets() const
{
    std::vector<TLinkedDataset*> datasets;
    if (m_rootFolder) {
        collectDatasets(*m_rootFolder, datasets);
    }
    return datasets;
}

std::function<bool(const QList<TImportGroup>&, int&, QStringList&)> SelectDatabaseItems;
std::function<void(const QString&)> ShowException;

QString TLinkedDatabase::ImportItemName(const QString& name, bool) const
{
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.mid(dot + 1);
}

bool TLinkedDatabase::Import(TLinkedDatabaseFolder* folder)
{
    bool result = false;
    try {
        RequireConnection();
        const QList<TImportGroup> groups = ImportGroups();
        if (std::all_of(groups.begin(), groups.end(), [](const TImportGroup& g) { return g.names.isEmpty(); })) {
            raise(QStringLiteral("В базе данных нет доступных элементов"));
        }
        int group = 0;
        QStringList ticked;
        if (!SelectDatabaseItems || !SelectDatabaseItems(groups, group, ticked)) {
            return false;
        }
        result = !ticked.isEmpty();
        const bool procedures = group > 1;
        const TLinkedItemClass* cls = ImportClass(procedures);
        if (!cls) {
            return false;
        }
        for (const QString& name : ticked) {
            TLinkedDatabaseItem* item = folder->AddItem(*cls);
            // The name as imported, without the numbering new items get.
            item->Name = ImportItemName(name, procedures);
            ImportedItem(*item, name);
        }
    } catch (const Exception& e) {
        if (ShowException) {
            ShowException(e.message());
        }
    }
    return result;
}

void TLinkedDatabase::ImportedItem(TLinkedDatabaseItem&, const QString&)
{
}

void TLinkedDatabase::SaveToPropertyStream(TPropertyStream& stream) const
{
    stream.WriteString(QStringLiteral("Name"), Name, QString());
    stream.WriteBoolean(QStringLiteral("LoginPrompt"), GetLoginPrompt(), false);
    stream.WriteBoolean(QStringLiteral("KeepConnection"), KeepConnection, false);
    stream.WriteInteger(QStringLiteral("Id"), Id, 0);
    stream.BeginSection(QStringLiteral("Items"));
    m_rootFolder->SaveToPropertyStream(stream);
    stream.CloseSection();
}

void TLinkedDatabase::LoadFromPropertyStream(TPropertyStream& stream)
{
    TLoadingScope loading(*this);
    Name = stream.ReadString(QStringLiteral("Name"), QString());
    SetLoginPrompt(stream.ReadBoolean(QStringLiteral("LoginPrompt"), false));
    KeepConnection = stream.ReadBoolean(QStringLiteral("KeepConnection"), false);
    Id = stream.ReadInteger(QStringLiteral("Id"), 0);
    if (stream.OpenSection(QStringLiteral("Items"))) {
        auto close = qScopeGuard([&] { stream.CloseSection(); });
        m_rootFolder->LoadFromPropertyStream(stream);
    }
}

void TLinkedDatabase::LoadFromStream(QIODevice& stream)
{
    TLoadingScope loading(*this);
    ReadStreamVersion(stream, 1, QStringLiteral("БД в интерфейсе"));
    m_rootFolder->LoadFromStream(stream);
    Name = ReadAnsiString(stream);
    SetLoginPrompt(ReadBoolean(stream));
    KeepConnection = ReadBoolean(stream);
    Id = ReadInteger(stream);
}

// ---------------------------------------------------------------------------
// Items

const TLinkedItemClass TLinkedDatabaseItem::Class
    = {"TLinkedDatabaseItem", nullptr, 427, "Элемент", false, 0, "TCLinkedDatabaseItem", nullptr, nullptr};

TLinkedDatabaseItem::TLinkedDatabaseItem(
    const TLinkedItemClass& cls, TLinkedDatabase* database, TLinkedDatabaseFolder* parent)
    : m_class(&cls)
    , m_database(database)
    , m_parent(parent)
{
    // The smallest free ID and the first free name "<caption> n" below the root.
    if (database && database->RootFolder()) {
        while (database->FindItemById(ID)) {
            ++ID;
        }
        int n = 1;
        Name = QStringLiteral("%1 %2").arg(cls.GetCaption()).arg(n);
        while (database->FindItemByName(Name)) {
            Name = QStringLiteral("%1 %2").arg(cls.GetCaption()).arg(++n);
        }
    } else {
        Name = QStringLiteral("%1 1").arg(cls.GetCaption());
    }
}

TLinkedDatabaseItem::~TLinkedDatabaseItem() = default;

void TLinkedDatabaseItem::SaveToPropertyStream(TPropertyStream& stream) const
{
    stream.WriteString(QStringLiteral("Name"), Name, QString());
    stream.WriteInteger(QStringLiteral("ID"), ID, 0);
}

void TLinkedDatabaseItem::LoadFromPropertyStream(TPropertyStream& stream)
{
    Name = stream.ReadString(QStringLiteral("Name"), QString());
    ID = stream.ReadInteger(QStringLiteral("ID"), 0);
}

void TLinkedDatabaseItem::LoadFromStream(QIODevice& stream)
{
    ReadStreamVersion(stream, 1, QStringLiteral("элемент БД"));
    Name = ReadAnsiString(stream);
    ID = ReadInteger(stream);
}

const TLinkedItemClass TLinkedDatabaseFolder::Class
    = {"TLinkedDatabaseFolder", &TLinkedDatabaseItem::Class, 476, "Папка", false, 0, "TCLinkedDatabaseFolder", nullptr,
        [](TLinkedDatabase* database, TLinkedDatabaseFolder* parent) -> std::unique_ptr<TLinkedDatabaseItem> {
            return std::make_unique<TLinkedDatabaseFolder>(database, parent);
        }};

TLinkedDatabaseFolder::TLinkedDatabaseFolder(TLinkedDatabase* database, TLinkedDatabaseFolder* parent)
    : TLinkedDatabaseItem(Class, database, parent)
{
}

TLinkedDatabaseFolder::~TLinkedDatabaseFolder()
{
    Clear();
}

TLinkedDatabaseItem* TLinkedDatabaseFolder::AddItem(const TLinkedItemClass& cls)
{
    if (!cls.create) {
        raise(QStringLiteral("Нельзя создать элемент абстрактного класса %1").arg(cls.ClassName()));
    }
    m_items.push_back(cls.create(Database(), this));
    return m_items.back().get();
}

void TLinkedDatabaseFolder::Clear()
{
    while (!m_items.empty()) {
        m_items.pop_back();
    }
}

void TLinkedDatabaseFolder::SaveToPropertyStream(TPropertyStream& stream) const
{
    TLinkedDatabaseItem::SaveToPropertyStream(stream);
    if (m_items.empty()) {
        return;
    }
    stream.BeginSection(QStringLiteral("Items"));
    stream.WriteInteger(QStringLiteral("Count"), Count(), 0);
    for (int i = 0; i < Count(); ++i) {
        stream.BeginSection(itemSection(i));
        stream.WriteString(QStringLiteral("ClassName"), Items(i)->ClassName(), QString());
        Items(i)->SaveToPropertyStream(stream);
        stream.CloseSection();
    }
    stream.CloseSection();
}

void TLinkedDatabaseFolder::LoadFromPropertyStream(TPropertyStream& stream)
{
    TLinkedDatabaseItem::LoadFromPropertyStream(stream);
    if (!stream.OpenSection(QStringLiteral("Items"))) {
        return;
    }
    auto close = qScopeGuard([&] { stream.CloseSection(); });
    const int count = stream.ReadInteger(QStringLiteral("Count"), 0);
    for (int i = 0; i < count; ++i) {
        if (!stream.OpenSection(itemSection(i))) {
            continue;
        }
        auto closeItem = qScopeGuard([&] { stream.CloseSection(); });
        const QString className = stream.ReadString(QStringLiteral("ClassName"), QString());
        const TLinkedItemClass* cls = FindItemClass(className);
        if (!cls || !cls->create) {
            continue;
        }
        m_items.push_back(cls->create(Database(), this));
        try {
            m_items.back()->LoadFromPropertyStream(stream);
        } catch (const Exception&) {
            // An item that cannot be read is dropped; the rest of the document loads.
            m_items.pop_back();
        }
    }
}

void TLinkedDatabaseFolder::LoadFromStream(QIODevice& stream)
{
    ReadStreamVersion(stream, 1, QStringLiteral("папка элементов БД"));
    TLinkedDatabaseItem::LoadFromStream(stream);
    Clear();
    const std::int32_t count = ReadInteger(stream);
    for (std::int32_t i = 0; i < count; ++i) {
        const QString className = ReadAnsiString(stream);
        QByteArray block = ReadLegacyBlock(stream, ReadInteger(stream));
        const TLinkedItemClass* cls = FindItemClass(className);
        if (!cls || !cls->create) {
            continue;
        }
        QBuffer buffer(&block);
        buffer.open(QIODevice::ReadOnly);
        m_items.push_back(cls->create(Database(), this));
        try {
            m_items.back()->LoadFromStream(buffer);
        } catch (const Exception&) {
            // As in the current form: the item is dropped, the rest loads.
            m_items.pop_back();
        }
    }
}

// ---------------------------------------------------------------------------
// TLinkedDataset

const TLinkedItemClass TLinkedDataset::Class = {
    "TLinkedDataset", &TLinkedDatabaseItem::Class, 427, "Набор данных", false, 0, "TCLinkedDataset", nullptr, nullptr};

TLinkedDataset::TLinkedDataset(const TLinkedItemClass& cls, TLinkedDatabase* database, TLinkedDatabaseFolder* parent)
    : TLinkedDatabaseItem(cls, database, parent)
{
}

TLinkedDataset::~TLinkedDataset() = default;

void TLinkedDataset::ConfigureDataSet(TDataSet& dataSet)
{
    dataSet.SetFilter(Filter);
    dataSet.SetFiltered(Filtered);
    dataSet.SetFilterOptions(
        TFilterOptions((FilterCaseInsens ? foCaseInsensitive : 0) | (FilterNoPartComp ? foNoPartialCompare : 0)));
}

QStringList TLinkedDataset::GetIndexNames(TDataSet&)
{
    return {};
}

void TLinkedDataset::SelectIndex(TDataSet&, const QString&)
{
}

QString TLinkedDataset::GetIndexName(TDataSet&)
{
    return {};
}

void TLinkedDataset::SetMaster(TDataSet&, TDataSource*, const QString&, const QString&)
{
    raise(QStringLiteral("К набору данных не может быть подключен главный набор данных"));
}

TDataSet* TLinkedDataset::OpenDataSet(QObject* owner)
{
    std::unique_ptr<TDataSet> dataSet = CreateDataSet();
    if (!dataSet) {
        raise(QStringLiteral("Свойство DatasetClass не задано"));
    }
    if (m_openDepth >= 3) {
        // Lookups and links that lead back here end at the third level.
        return nullptr;
    }
    ++m_openDepth;
    auto depth = qScopeGuard([this] { --m_openDepth; });
    Database()->SetConnected(true);
    if (Database()->GetState() != dbsConnected) {
        m_status = dssDatabaseError;
        return nullptr;
    }
    try {
        ConfigureDataSet(*dataSet);
        dataSet->Open();
        if (!dataSet->Active()) {
            raise(QStringLiteral("Ошибка подключения"));
        }
    } catch (const Exception& e) {
        m_status = dssOpenError;
        m_lastError = e.message();
        return nullptr;
    }
    m_status = dssConnected;
    if (owner) {
        dataSet->setParent(owner);
    }
    return dataSet.release();
}

QString TLinkedDataset::GetStatusText() const
{
    switch (m_status) {
    case dssConnected:
        return QStringLiteral("Подключен");
    case dssDisconnected:
        return QStringLiteral("Отключен");
    case dssDatabaseError:
        return QStringLiteral("Ошибка подключения БД: %1").arg(Database()->LastError());
    default:
        return QStringLiteral("Ошибка подключения: %1").arg(m_lastError);
    }
}

void TLinkedDataset::SaveToPropertyStream(TPropertyStream& stream) const
{
    TLinkedDatabaseItem::SaveToPropertyStream(stream);
    stream.WriteBoolean(QStringLiteral("DetailOnly"), DetailOnly, false);
    if (UsesSQL()) {
        stream.WriteString(QStringLiteral("SQL"), m_sql, QString());
    }
    if (FilterSupport() >= 1) {
        stream.WriteString(QStringLiteral("Filter"), Filter, QString());
        stream.WriteBoolean(QStringLiteral("Filtered"), Filtered, false);
    }
    if (FilterSupport() == 2) {
        stream.WriteBoolean(QStringLiteral("FilterCaseInsens"), FilterCaseInsens, false);
        stream.WriteBoolean(QStringLiteral("FilterNoPartComp"), FilterNoPartComp, false);
    }
    stream.WriteString(QStringLiteral("IndexName"), IndexName, QString());
    stream.WriteBoolean(QStringLiteral("RememberSize"), RememberSize, false);
    stream.WritePoint(QStringLiteral("BrowserSize"), BrowserSize.x(), BrowserSize.y());
    stream.WriteBoolean(QStringLiteral("RememberStyle"), RememberStyle, false);
    stream.WriteInteger(QStringLiteral("BrowserStyle"), BrowserStyle, 0);
}

void TLinkedDataset::LoadFromPropertyStream(TPropertyStream& stream)
{
    TLinkedDatabaseItem::LoadFromPropertyStream(stream);
    DetailOnly = stream.ReadBoolean(QStringLiteral("DetailOnly"), false);
    if (UsesSQL()) {
        SetSQL(stream.ReadString(QStringLiteral("SQL"), QString()));
    }
    if (FilterSupport() >= 1) {
        Filter = stream.ReadString(QStringLiteral("Filter"), QString());
        Filtered = stream.ReadBoolean(QStringLiteral("Filtered"), false);
    }
    if (FilterSupport() == 2) {
        FilterCaseInsens = stream.ReadBoolean(QStringLiteral("FilterCaseInsens"), false);
        FilterNoPartComp = stream.ReadBoolean(QStringLiteral("FilterNoPartComp"), false);
    }
    IndexName = stream.ReadString(QStringLiteral("IndexName"), QString());
    RememberSize = stream.ReadBoolean(QStringLiteral("RememberSize"), false);
    const TPoint size = ReadPointItem(stream, QStringLiteral("BrowserSize"));
    BrowserSize = QPoint(size.X, size.Y);
    RememberStyle = stream.ReadBoolean(QStringLiteral("RememberStyle"), false);
    BrowserStyle = std::uint8_t(stream.ReadInteger(QStringLiteral("BrowserStyle"), 0));
}

void TLinkedDataset::LoadBrowserItemsFromStream(QIODevice& stream)
{
    ReadStreamVersion(stream, 1, QStringLiteral("элементы просмотра"));
    if (ReadInteger(stream) > 0) {
        throw EStreamError(QStringLiteral("Элементы просмотра в старом формате не поддерживаются"));
    }
    ReadStreamVersion(stream, 1, QStringLiteral("вычисляемые поля"));
    if (ReadInteger(stream) > 0) {
        throw EStreamError(QStringLiteral("Вычисляемые поля в старом формате не поддерживаются"));
    }
}

void TLinkedDataset::LoadFromStream(QIODevice& stream)
{
    const std::int32_t version = ReadStreamVersion(stream, 4, ClassName());
    TLinkedDatabaseItem::LoadFromStream(stream);
    DetailOnly = ReadBoolean(stream);
    if (UsesSQL()) {
        m_sql = ReadAnsiString(stream);
    }
    LoadBrowserItemsFromStream(stream);
    if (version < 3) {
        ReadInteger(stream);
    }
    if (FilterSupport() >= 1) {
        Filter = ReadAnsiString(stream);
        Filtered = ReadBoolean(stream);
    }
    if (FilterSupport() == 2) {
        FilterCaseInsens = ReadBoolean(stream);
        FilterNoPartComp = ReadBoolean(stream);
    }
    if (version >= 2) {
        IndexName = ReadAnsiString(stream);
    }
    if (version == 4) {
        RememberSize = ReadBoolean(stream);
        const std::int32_t x = ReadInteger(stream);
        const std::int32_t y = ReadInteger(stream);
        BrowserSize = QPoint(x, y);
        RememberStyle = ReadBoolean(stream);
        BrowserStyle = std::uint8_t(ReadInteger(stream) & 0xFF);
    }
}
