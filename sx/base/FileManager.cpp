/*
 * Turns a table of file types into the filters, titles and prompts of file dialogs, and takes a
 * save from a proposed name to one that can be written. Types are addressed by their index in one
 * growing list, so the built-in table is registered first and later types follow it. The save path
 * proposes a free name, asks through a replaceable handler, then tests the answer against open
 * documents, locks and the file system, asking again after each refusal. Cancelling travels as
 * EAbort. One manager serves the process, made on demand.
 */
#include "sx/base/FileManager.h"

#include "sx/base/FileClients.h"
#include "sx/base/FileUtils.h"
#include "sx/base/SStreams.h"

#include "platform/core/SystemError.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::unique_ptr<TFileManager>& instance()
{
    static std::unique_ptr<TFileManager> manager;
    return manager;
}

struct BuiltIn
{
    const char* typeKey;
    const char* ext;
    const char* name;
    const char* pluralName;
    const char* title;
};

// The order of the rows is a contract: a row's index becomes its type id and must equal its
// TBuiltInFileType value, so "Grid" is 0 and "XML" is 17. Two rows carry the key "Metafile";
// FindTypeKey gives the first, ".emf" with id 6, and ".wmf" is reached by its id 7.
const BuiltIn kBuiltIns[] = {
    {"Grid", ".ggd", "Файл описания рельефа", "Описания рельефа", "Выбор файла описания рельефа"},
    {"Frame", ".frame", "Файл рамки оформления", "Рамки оформления", "Выбор файла рамки оформления"},
    {"Renderer", ".renderer", "Файл визуализатора", "Визуализаторы", "Выбор файла визуализатора"},
    {"ExSymbol", ".xfs", "Файл ex-шрифта символов", "Ex-шрифты символов", "Выбор файла ex-шрифта символов"},
    {"ExLine", ".xfl", "Файл ex-шрифта линий", "Ex-шрифты линий", "Выбор файла ex-шрифта линий"},
    {"ExFill", ".xfp", "Файл ex-шрифта заливок", "Ex-шрифты заливок", "Выбор файла ex-шрифта заливок"},
    {"Metafile", ".emf", "Расширенный метафайл EMF", "Расширенные метафайлы EMF", "Выбор расширенного метафайла EMF"},
    {"Metafile", ".wmf", "Метафайл WMF", "Метафайлы WMF", "Выбор метафайла WMF"},
    {"Exe", ".exe", "Выполняемый файлы Windows", "Выполняемые файлы Windows", "Выбор выполняемого файла Windows"},
    {"Text", ".txt", "Текстовый файл", "Текстовые файлы", "Выбор текстового файла"},
    {"SQL", ".sql", "Файл запроса SQL", "Запросы SQL", "Выбор файла запроса SQL"},
    {"Classifr", ".csf", "Файл классификатора", "Классификаторы", "Выбор файла классификатора"},
    {"MapIfo", ".mif", "Файл MapInfo MIF", "Файлы MapInfo MIF", "Выбор файла MapInfo MIF"},
    {"ArcInfo", ".e00", "Файл покрытия ArcInfo E00", "Файлы покрытия ArcInfo E00", "Выбор файла покрытия ArcInfo E00"},
    {"LaySetup", ".lsf", "файл настройки слоев карты", "Файлы настройки слоев карты",
        "Выбор файла настройки слоев карты"},
    {"ThmSetup", ".tsf", "файл настройки элементов темы", "Файлы настройки элементов темы",
        "Выбор файла настройки элементов темы"},
    {"Trace", ".trc", "Файл результатов слежения", "Результаты слежения", "Выбор файла результатов слежения"},
    {"XML", ".xml", "XML-файл", "XML-файлы", "Выбор XML-файла"},
};

// Shows the box and waits for the user, or answers by itself where no QApplication runs.
// qobject_cast gives null both for a plain QCoreApplication and for none at all.
int defaultMessage(TMsgDlgType type, const QString& text, TMsgDlgButtons buttons)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // An unattended run never agrees to a question: mbYesNo gives No and mbYesNoCancel gives
        // Cancel.
        return buttons == mbOK ? mrOk : (buttons == mbYesNo ? mrNo : mrCancel);
    }
    const QMessageBox::Icon icon = type == mtError ? QMessageBox::Critical
        : type == mtWarning                        ? QMessageBox::Warning
        : type == mtConfirmation                   ? QMessageBox::Question
                                                   : QMessageBox::Information;
    // The system's messages part their lines by a carriage return, which a
    // label would draw as nothing, running the lines together.
    QString lines = text;
    // Pairs go first: with the single "\r" replaced before them, "\r\n" would become two line
    // breaks.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(u'\r', u'\n');
    QMessageBox box(icon, QCoreApplication::applicationName(), lines);
    box.setStandardButtons(buttons == mbOK ? QMessageBox::Ok
            : buttons == mbYesNo           ? QMessageBox::Yes | QMessageBox::No
                                           : QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return mrYes;
    case QMessageBox::No:
        return mrNo;
    case QMessageBox::Ok:
        return mrOk;
    default:
        return mrCancel;
    }
}

bool defaultSaveDialog(const TSaveDialogSettings& settings, QString& chosen)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return false;
    }
    // Where nobody can answer a window (the offscreen platform of commands
    // and scripts), the dialog is told on standard error and answered as its
    // default button would: cancelled, instead of waiting for ever.
    if (QGuiApplication::platformName() == u"offscreen") {
        const QByteArray note = QStringLiteral("%1: «Отмена»\n").arg(settings.Title).toUtf8();
        std::fwrite(note.constData(), 1, std::size_t(note.size()), stderr);
        std::fflush(stderr);
        return false;
    }
    QFileDialog dialog(nullptr, settings.Title, QFileInfo(settings.FileName).absolutePath(),
        QString(settings.Filter).replace(u'|', QStringLiteral(";;")));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(settings.DefaultExt);
    dialog.selectFile(settings.FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    chosen = dialog.selectedFiles().constFirst();
    return true;
}

// Why a file cannot be created there: empty when it can. Probes without
// truncating an existing file, never through a link, never waiting on a pipe,
// and removes only the file the probe made.
QString createProblem(const QString& fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    // The folder is held open, so the creation, the look at a link and the removal act in the same
    // folder even if its path is renamed meanwhile.
    const TOpenFolder folder(fileName);
    if (!folder.isOpen()) {
        // errno is still that of the open in TOpenFolder's constructor; a call placed between the
        // two could overwrite it.
        return CannotSaveText(fileName, errno);
    }
    // O_EXCL makes creation and the test for an existing name one step: success proves that the
    // probe made the file, EEXIST that the name was taken.
    int fd
        = ::openat(folder.fd(), folder.name().constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool made = fd >= 0;
    if (!made && errno == EEXIST) {
        // The file the save would replace, through a link as the save goes.
        fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat entry
        {
        };
        // ENOENT right after EEXIST suggests a link without a target; AT_SYMLINK_NOFOLLOW looks at
        // the name itself to confirm that it is a link and not a file that has just vanished.
        if (fd < 0 && errno == ENOENT
            && ::fstatat(folder.fd(), folder.name().constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(entry.st_mode)) {
            // A link that leads nowhere yet: the save makes the file it names
            // and tells what it meets there.
            return QString();
        }
    }
    if (fd < 0) {
        return CannotSaveText(fileName, errno);
    }
    // The removal needs the descriptor still open, because RemoveOwnFile compares it with what the
    // name now leads to.
    if (made) {
        RemoveOwnFile(folder, fd);
    }
    ::close(fd);
    return QString();
}

} // namespace

// The "\r" in the read-only text is a line break that defaultMessage turns into "\n"; a replaced
// OnMessage handler receives it as it stands.
QString CannotSaveText(const QString& fileName, int error)
{
    switch (error) {
    case EROFS:
        return QStringLiteral(
            "Невозможно сохранить данные в файл\r%1, т.к. на указанный диск (возможно только в каталог) запись "
            "запрещена. Выберите для сохранения данных файл на другом диске (или в другом каталоге).")
            .arg(fileName);
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("Невозможно сохранить данные в файл %1, т.к. каталог файла задан неверно. "
                              "Выберите для сохранения данных файл с корректным каталогом.")
            .arg(fileName);
    default:
        // Both values go in by one arg() call, so a "%2" inside the file name stays text and is
        // not replaced by the error.
        return QStringLiteral("Невозможно сохранить данные в файл %1, из-за возникновения системной "
                              "ошибки (%2). Выберите для сохранения данных другой файл.")
            .arg(fileName, SystemErrorText(error));
    }
}

QString HeldFileText(const QString& fileName, const QString& lockError)
{
    return QStringLiteral("Невозможно сохранение данных в файл %1, т.к. этот файл заблокирован другим "
                          "пользователем от изменений. Выберите для сохранения другой файл.\r(%2)")
        .arg(fileName, lockError);
}

// The exception carries an empty text, so whoever catches it must tell it by its type.
void Abort()
{
    throw EAbort(QString());
}

// Makes a manager whenever there is none, also after FreeFileManager; the new one knows only the
// types its constructor registers. References taken before the freeing are dead by then.
TFileManager& FileManager()
{
    if (!instance()) {
        instance() = std::make_unique<TFileManager>();
    }
    return *instance();
}

void FreeFileManager()
{
    instance().reset();
}

// With the default folders the first candidate lies under "/opt/"; overrideSpecialFolder for
// CSIDL_PROGRAM_FILES_COMMON moves it. That path comes with its closing "/", applicationDirPath()
// without one.
QStringList DrawViewerLibraryPaths()
{
    const QString name = QStringLiteral("VelkaDrawViewer.so");
    return {GetSpecialFolderPath(CSIDL_PROGRAM_FILES_COMMON, true) + QStringLiteral("Brennovik/7.0/Bin/") + name,
        QCoreApplication::applicationDirPath() + u'/' + name};
}

TFileManager::TFileManager()
    : OnMessage(defaultMessage)
    , OnSaveDialog(defaultSaveDialog)
{
    for (const BuiltIn& type : kBuiltIns) {
        RegisterFileType(QString::fromUtf8(type.name), QString::fromUtf8(type.pluralName), QString::fromUtf8(type.ext),
            QString::fromUtf8(type.typeKey), QString::fromUtf8(type.title));
    }
    // Other units add their types at load; the drawing type is there only
    // when the viewer library is.
    for (const QString& path : DrawViewerLibraryPaths()) {
        // RTLD_NOW resolves the symbols at load, so a library that lacks one fails here and the
        // next path is tried. The type of the first that loads gets id 18, right after the
        // built-in ones.
        m_drawViewer = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (m_drawViewer) {
            RegisterFileType(QStringLiteral("Файл AutoCAD DWG/DXF"), QStringLiteral("Файлы AutoCAD DWG/DXF"),
                QStringLiteral(".dwg"), QStringLiteral("Drawing"), QStringLiteral("Выбор файла AutoCAD DWG/DXF"));
            break;
        }
    }
}

TFileManager::~TFileManager()
{
    if (m_drawViewer) {
        ::dlclose(m_drawViewer);
    }
}

// Appends without looking for duplicates, so a key or extension may occur twice. Ids are vector
// positions: removing or reordering entries would change the meaning of ids already handed out.
int TFileManager::RegisterFileType(const QString& name, const QString& pluralName, const QString& ext,
    const QString& typeKey, const QString& dialogTitle)
{
    auto type = std::make_unique<TFileTypeRegistration>();
    type->Name = name;
    type->PluralName = pluralName;
    type->DialogTitle = dialogTitle;
    type->Ext = ext;
    type->TypeKey = typeKey;
    // Each entry is allocated on its own, so pointers given out by FileType stay good when the
    // vector grows.
    m_fileTypes.push_back(std::move(type));
    const int id = static_cast<int>(m_fileTypes.size()) - 1;
    if (typeKey == QStringLiteral("Image") && ImageTypeId < 0) {
        ImageTypeId = id;
    }
    return id;
}

const TFileTypeRegistration* TFileManager::FileType(int typeId) const
{
    // The negative test must come before the cast below, which would turn -1 into a huge index.
    if (typeId < 0 || typeId >= static_cast<int>(m_fileTypes.size())) {
        return nullptr;
    }
    return m_fileTypes[static_cast<size_t>(typeId)].get();
}

int TFileManager::FindTypeKey(const QString& typeKey) const
{
    for (size_t i = 0; i < m_fileTypes.size(); ++i) {
        if (m_fileTypes[i]->TypeKey == typeKey) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QString TFileManager::GetDefaultExt(int typeId) const
{
    const auto* type = FileType(typeId);
    return type ? type->Ext : QString();
}

// The two fixed groups match only in this order: {ftEmf, ftWmf} gives "Метафайлы", while {ftWmf,
// ftEmf}, an empty list or a single unknown id ends at "Все файлы".
QString TFileManager::GetFilterName(const QList<int>& typeIds) const
{
    if (typeIds.size() == 1 && FileType(typeIds[0])) {
        return FileType(typeIds[0])->PluralName;
    }
    if (typeIds == QList<int> {ftExSymbol, ftExLine, ftExFill}) {
        return QStringLiteral("Все ex-шрифты");
    }
    if (typeIds == QList<int> {ftEmf, ftWmf}) {
        return QStringLiteral("Метафайлы");
    }
    return QStringLiteral("Все файлы");
}

QString TFileManager::PictureMasks() const
{
    QString grouped;
    QString allMasks;
    // allMasks stays empty when GraphicFilter holds no "|", which leads to the fallback below.
    // "A|*.bmp|B|*.png" gives "*.bmp;*.png".
    GroupFileFilter(GraphicFilter, grouped, allMasks);
    if (!allMasks.isEmpty()) {
        return allMasks;
    }
    // Before the raster unit tells the pictures it reads: the type's own files.
    const auto* type = FileType(ImageTypeId);
    return type ? u'*' + type->Ext : QString();
}

// {ftEmf, ftWmf} gives "*.emf;*.wmf", and unknown ids are left out. The picture type alone gets
// its description along with the masks, which GetFilter counts on.
QString TFileManager::GetFilterMasks(const QList<int>& typeIds) const
{
    if (ImageTypeId >= 0 && typeIds == QList<int> {ImageTypeId}) {
        return QStringLiteral("Изображения|") + PictureMasks();
    }
    QStringList masks;
    for (const int id : typeIds) {
        // The test for id >= 0 matters while ImageTypeId is still -1: an id of -1 would otherwise
        // pass for the picture type.
        if (id == ImageTypeId && id >= 0) {
            masks << PictureMasks();
        } else if (const auto* type = FileType(id)) {
            masks << u'*' + type->Ext;
        }
    }
    return masks.join(u';');
}

QString TFileManager::GetFilter(const QList<int>& typeIds) const
{
    const QString masks = GetFilterMasks(typeIds);
    // The picture type alone is a whole filter already; with other types its
    // masks join theirs under one description like any others.
    if (ImageTypeId >= 0 && typeIds == QList<int> {ImageTypeId}) {
        return masks;
    }
    // {ftText} gives "Текстовые файлы (*.txt)|*.txt"; the second value fills both places of %2.
    return QStringLiteral("%1 (%2)|%2").arg(GetFilterName(typeIds), masks);
}

QString TFileManager::GetDialogTitle(const QList<int>& typeIds) const
{
    if (typeIds.size() == 1 && FileType(typeIds[0])) {
        return FileType(typeIds[0])->DialogTitle;
    }
    return QStringLiteral("Выбор файла");
}

QString TFileManager::GetNotFoundPrompt(const QList<int>& typeIds) const
{
    if (typeIds.size() == 1 && FileType(typeIds[0])) {
        return QStringLiteral("%1 не найден, выберите его").arg(FileType(typeIds[0])->Name);
    }
    return QStringLiteral("Файл не найден, выберите его");
}

int TFileManager::message(TMsgDlgType type, const QString& text, TMsgDlgButtons buttons) const
{
    return OnMessage ? OnMessage(type, text, buttons) : defaultMessage(type, text, buttons);
}

// Builds one set of dialog settings, then asks until an answer passes the checks or the user
// cancels. Passing reserves nothing: no lock is kept and a file made by the probe is removed
// again, so the save itself can still fail.
QString TFileManager::ExecuteSaveDialog(const QString& oldName, int typeId, const QString& title)
{
    const auto* type = FileType(typeId);
    if (!type) {
        throw EFileManagerError(QStringLiteral("Неверный тип клиента менеджера файлов"));
    }
    TSaveDialogSettings settings;
    settings.Raster = typeId == ImageTypeId;
    settings.DefaultExt = type->Ext.mid(1);
    QString proposed = type->TypeKey + type->Ext;
    if (!oldName.isEmpty()) {
        const QFileInfo old(oldName);
        // Only the last extension is exchanged: "/d/plan.old.txt" with ftGrid is proposed as
        // "/d/plan.old.ggd".
        proposed = old.path() + u'/' + old.completeBaseName() + type->Ext;
    }
    if (proposed.isEmpty()) {
        proposed = QStringLiteral("File");
    }
    settings.FileName = MakeUniqueFileName(QFileInfo(proposed).absoluteFilePath());
    settings.Filter = GetFilter({typeId});
    settings.Title = title.isEmpty() ? GetDialogTitle({typeId}) : title;
    for (;;) {
        QString chosen;
        if (!(OnSaveDialog ? OnSaveDialog(settings, chosen) : defaultSaveDialog(settings, chosen))) {
            Abort();
        }
        QFileInfo info(chosen);
        // A replaced handler may return a name as typed, so the extension is added here too: with
        // ftGrid "plan" becomes "plan.ggd", while "plan.x" stays.
        if (info.suffix().isEmpty() && !settings.DefaultExt.isEmpty()) {
            info.setFile(chosen + u'.' + settings.DefaultExt);
        }
        // Made absolute before the next line changes the process's current folder, against which a
        // relative answer would resolve elsewhere.
        const QString newName = info.absoluteFilePath();
        // GetSaveFileName completes relative names from this folder, so the choice affects later
        // saves even when the checks below refuse the file.
        QDir::setCurrent(info.absolutePath());
        settings.FileName = newName;
        // Saving back under the old name skips the checks, since the document being saved may
        // itself be the client or the lock holder they would refuse.
        if (!oldName.isEmpty() && newName.compare(QFileInfo(oldName).absoluteFilePath(), Qt::CaseInsensitive) == 0) {
            return newName;
        }
        if (FindClient(newName)) {
            message(mtError,
                QStringLiteral("Файл \"%1\" в настоящее время используется. Выберите другое имя файла").arg(newName),
                mbOK);
            continue;
        }
        // The lock is taken only to learn whether it can be had, and dropped at once.
        try {
            auto lock = LockFile(newName);
            UnlockFile(lock);
        } catch (const EFileLockError& e) {
            // A file the system keeps from writing is told by that reason below.
            if (e.heldByAnother()) {
                message(mtError, HeldFileText(newName, e.message()), mbOK);
                continue;
            }
        }
        // Comes last because it may create a file for a moment; a name in use or held by another
        // does not get this far.
        const QString problem = createProblem(newName);
        if (!problem.isEmpty()) {
            message(mtError, problem, mbOK);
            continue;
        }
        return newName;
    }
}

// The dialog opens only for an empty name or one with a forbidden character. A valid name gets
// none of the dialog's checks: an absolute one comes back as it is, "plan.ggd" with the current
// folder in front.
QString TFileManager::GetSaveFileName(const QString& fileName, int typeId, const QString& title)
{
    if (IsValidFileName(fileName)) {
        return QDir::current().absoluteFilePath(fileName);
    }
    try {
        return ExecuteSaveDialog(fileName, typeId, title);
    } catch (const EAbort&) {
        // EAbort derives from Exception, so it needs its own handler first to pass through
        // unchanged.
        throw;
    } catch (const Exception&) {
        Abort();
    }
}

QString TFileManager::FindMissingFile(const QString& fileName, const QList<int>& typeIds, const QString& title)
{
    const QString defaultExt = typeIds.isEmpty() ? QString() : GetDefaultExt(typeIds.constFirst());
    try {
        // This throw is caught a few lines below, so without a handler the caller gets the same
        // EAbort as when the user gives up.
        if (!OnFindMissingFile) {
            throw EFileFindException(
                QStringLiteral("Требуемый файл \"%1\" не найден").arg(QFileInfo(fileName).absoluteFilePath()));
        }
        return OnFindMissingFile(fileName, defaultExt, GetFilter(typeIds),
            title.isEmpty() ? GetDialogTitle(typeIds) : title, GetNotFoundPrompt(typeIds));
    } catch (const Exception&) {
        Abort();
    }
}

// Looks at the whole string, folders included: "/d/a?/b.txt" is refused because of its folder.
bool IsValidFileName(const QString& name)
{
    if (name.isEmpty()) {
        return false;
    }
    // "/" separates folders here, so of the forbidden characters it alone is allowed.
    static const QString forbidden = QStringLiteral("*?\"<>|");
    return std::none_of(name.begin(), name.end(), [](QChar c) { return forbidden.contains(c); });
}

// Nothing is created, so the name is free only at the moment of the check. An existing
// "/d/plan7.ggd" gives the base "plan" and the start 7, then tries "plan8.ggd", "plan9.ggd";
// "plan.ggd" starts from 0 and tries "plan1.ggd".
QString MakeUniqueFileName(const QString& name)
{
    if (!QFileInfo::exists(name)) {
        return name;
    }
    const QFileInfo info(name);
    const QString folder = info.path() + u'/';
    // Only the last extension counts: "a1.tar.gz" has the base "a1.tar", which ends in no digit,
    // and becomes "a1.tar1.gz".
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    QString base = info.fileName().left(info.fileName().size() - suffix.size());
    qsizetype digits = base.size();
    while (digits > 0 && base[digits - 1].isDigit() && base[digits - 1].unicode() < 128) {
        --digits;
    }
    // Leading zeros are lost: "a007" goes on with "a8". A number too big for 64 bits converts to
    // 0, and counting then starts from 1.
    const qulonglong start = digits < base.size() ? base.mid(digits).toULongLong() : 0;
    base.truncate(digits);
    for (qulonglong n = start + 1;; ++n) {
        const QString candidate = folder + base + QString::number(n) + suffix;
        if (!QFileInfo::exists(candidate)) {
            return candidate;
        }
    }
}

// The file need not exist: DriveTypeOf judges by the nearest existing folder.
bool IsLocalFixedPath(const QString& name)
{
    if (name.isEmpty()) {
        return false;
    }
    const TDriveType type = DriveTypeOf(QFileInfo(name).absoluteFilePath());
    return type == dtFixed || type == dtRamDisk;
}
