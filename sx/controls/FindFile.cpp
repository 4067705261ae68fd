/*
 * Finds a file the program needs but cannot open at its expected path, by searching likely folders
 * first and then whole volumes. FindMissingFile returns at once when the file exists; otherwise it
 * fills a TFindFileForm, starts a TSearchThread and runs the form modally. The thread reports
 * hits, current folders and the end of the search through queued signals, so the widgets are
 * touched only in the form's own thread. Pausing and ending are cooperative: the thread notices
 * them where it calls stopped(). The folder of a file chosen in the form joins the recent folders,
 * which later searches try early.
 */
#include "sx/controls/FindFile.h"

#include "sx/base/FileManager.h"
#include "sx/base/FileUtils.h"
#include "sx/base/Storages.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeDatabase>
#include <QMimeType>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStorageInfo>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kMaxRecent = 10;
constexpr int kMaxHits = 1000;
// One width per column of the hit list; the loops over columns count to 5 and must change together
// with this table.
const int kColumnWidths[] = {110, 140, 59, 85, 101};

// Folder strings are compared and joined as plain text in this code, so they must all end in a
// slash. An empty string becomes "/".
QString withSlash(const QString& folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

bool hasWildcards(const QString& name)
{
    return name.contains(u'*') || name.contains(u'?');
}

// The number of the file system that holds path. A path that cannot be examined gives dev_t(-1),
// so walk() does not take it for part of a properly examined root's file system.
dev_t deviceOf(const QString& path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : dev_t(-1);
}

// The name as the disk spells it: an exact match, else the one entry of the
// folder that differs only in letter case.
QString caseOnDisk(const QString& fullName)
{
    const QFileInfo info(fullName);
    // A name with wildcards is a pattern for the search, not a file, so it is only made absolute.
    if (info.exists() || hasWildcards(info.fileName())) {
        return info.absoluteFilePath();
    }
    // QDir matches name filters without regard to letter case unless told otherwise, so the name
    // itself serves as the filter.
    const QStringList matches
        = QDir(info.absolutePath()).entryList(QStringList {info.fileName()}, QDir::Files | QDir::Hidden);
    // Two entries such as Report.txt and REPORT.txt leave the choice open, and the name stays as
    // given. The comparison also rejects a match made by brackets, which the filter reads as a
    // character set: "a[1].txt" would match "a1.txt".
    if (matches.size() == 1 && matches[0].compare(info.fileName(), Qt::CaseInsensitive) == 0) {
        return info.absolutePath() + u'/' + matches[0];
    }
    return info.absoluteFilePath();
}

// Text for the type column. MatchExtension decides by the name alone, so no found file is opened,
// which matters on slow volumes. A suffix unknown to the database gives, for example, "XYZ File"
// for "a.xyz"; a name without a suffix gives "File".
QString typeName(const QFileInfo& info)
{
    static const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    if (!type.isDefault() && !type.comment().isEmpty()) {
        return type.comment();
    }
    return info.suffix().isEmpty() ? QStringLiteral("File") : info.suffix().toUpper() + QStringLiteral(" File");
}

} // namespace

QStringList& RecentFindFolders()
{
    static QStringList folders;
    return folders;
}

QString FoundFilesText(int count)
{
    if (count >= 11 && count <= 14) {
        return QStringLiteral("Найдено %1 файлов").arg(count);
    }
    switch (count % 10) {
    case 1:
        return QStringLiteral("Найден %1 файл").arg(count);
    case 2:
    case 3:
    case 4:
        return QStringLiteral("Найдено %1 файла").arg(count);
    default:
        return QStringLiteral("Найдено %1 файлов").arg(count);
    }
}

// ---------------------------------------------------------------------------
// Volumes

TSearchVolumes TSearchVolumes::ofSystem(const QString& folder)
{
    TSearchVolumes volumes;
    volumes.Drive = withSlash(QStorageInfo(folder).rootPath());
    QStringList roots;
    for (const QStorageInfo& storage : QStorageInfo::mountedVolumes()) {
        if (storage.isValid() && storage.isReady()) {
            roots << withSlash(storage.rootPath());
        }
    }
    // Sorting fixes the order in which volumes are searched, and dropping duplicates keeps a root
    // that is listed twice from being walked twice.
    roots.sort();
    roots.removeDuplicates();
    for (const QString& root : roots) {
        switch (DriveTypeOfFileSystem(QStorageInfo(root).fileSystemType(), root)) {
        case dtFixed:
            volumes.Fixed << root;
            break;
        case dtRemote:
            volumes.Network << root;
            break;
        case dtCDROM:
            volumes.CDs << root;
            break;
        case dtRamDisk:
            volumes.RamDisks << root;
            break;
        // Volumes of any other type are left out and are not walked as roots of their own.
        default:
            break;
        }
    }
    return volumes;
}

// ---------------------------------------------------------------------------
// The thread

TSearchThread::TSearchThread(const QString& name, const QString& folder, const QStringList& recentFolders,
    const TSearchVolumes& volumes, QObject* parent)
    : QThread(parent)
    , m_name(name)
    , m_folder(withSlash(folder))
    , m_recent(recentFolders)
    , m_volumes(volumes)
{
    // The caller may pass Drive without its slash; run() compares it with the volume roots as
    // text, and m_rest must not begin with a slash.
    m_volumes.Drive = withSlash(m_volumes.Drive);
    // The folder's path relative to its volume: with Drive "/data/" and folder "/data/docs/a/" it
    // is "docs/a/". A folder outside Drive leaves it empty, and sameRest() then yields just the
    // volume's root.
    m_rest = m_folder.startsWith(m_volumes.Drive) ? m_folder.mid(m_volumes.Drive.size()) : QString();
}

TSearchThread::~TSearchThread()
{
    // A QThread must not be destroyed while it runs, so the destructor ends the search and waits
    // for it.
    Terminate();
}

// Only raises the flag. The thread goes on until its next call of stopped(), so a few more signals
// may still arrive after this returns.
void TSearchThread::Suspend()
{
    m_suspended = true;
}

void TSearchThread::Resume()
{
    // The flag changes under the mutex so that the thread cannot test it, miss the wake-up and
    // then sleep on.
    QMutexLocker locker(&m_mutex);
    m_suspended = false;
    m_wake.wakeAll();
}

// Ends the search for good and blocks until the thread has left run(). A suspended thread ends
// too, because stopped() stops waiting on an interruption. Calling it again, or before the thread
// was started, does no harm, since wait() then returns at once.
void TSearchThread::Terminate()
{
    {
        QMutexLocker locker(&m_mutex);
        requestInterruption();
        m_wake.wakeAll();
    }
    // The locker's block must be closed before this: a thread asleep in stopped() needs the mutex
    // back to wake up, and waiting with it held would deadlock.
    wait();
}

// Both the pause point and the test for ending: it sleeps while the search is suspended and
// returns true once the caller has to leave. The loop tests the flags again after each wake-up, as
// a condition variable may wake without cause.
bool TSearchThread::stopped()
{
    QMutexLocker locker(&m_mutex);
    while (m_suspended && !isInterruptionRequested()) {
        m_wake.wait(&m_mutex);
    }
    return isInterruptionRequested();
}

// Reports the files directly in folder that match m_name, which may hold wildcards; it does not
// descend. A folder that is missing or cannot be read lists nothing, so callers need not check
// that it exists.
void TSearchThread::searchPattern(const QString& folder)
{
    const QFileInfoList matches
        = QDir(folder).entryInfoList(QStringList {m_name}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& match : matches) {
        if (stopped()) {
            return;
        }
        // The size travels in kilobytes with its fraction, and the time as milliseconds since the
        // epoch, which addHit turns into local time.
        Q_EMIT hitFound(withSlash(folder) + match.fileName(), static_cast<double>(match.size()) / 1024.0,
            match.lastModified().toMSecsSinceEpoch());
    }
}

// The place on another volume that corresponds to the wanted folder: with m_rest "docs/a/", the
// volume "/mnt/b" gives "/mnt/b/docs/a/".
QString TSearchThread::sameRest(const QString& volume) const
{
    return withSlash(volume) + m_rest;
}

// Tells walk() in which folders to leave out the pattern search; it still descends into them. The
// comparison is exact, so folder must end in a slash, as the recent folders do.
bool TSearchThread::searchedAlready(const QString& folder) const
{
    if (m_recent.contains(folder)) {
        return true;
    }
    for (const QStringList* kind : {&m_volumes.Fixed, &m_volumes.Network, &m_volumes.CDs, &m_volumes.RamDisks}) {
        for (const QString& volume : *kind) {
            if (folder == sameRest(volume)) {
                return true;
            }
        }
    }
    return folder == m_folder;
}

// Visits one file system depth first, with a stack of its own instead of recursion, so deep trees
// cannot exhaust the thread's call stack.
void TSearchThread::walk(const QString& root)
{
    // Other file systems mounted below are walked as disks of their own.
    const dev_t device = deviceOf(root);
    std::vector<QString> pending {withSlash(root)};
    while (!pending.empty()) {
        if (stopped()) {
            return;
        }
        const QString folder = pending.back();
        pending.pop_back();
        Q_EMIT folderShown(folder);
        if (!searchedAlready(folder)) {
            searchPattern(folder);
        }
        // Links to folders are left out, as one pointing upwards would make the walk endless.
        const QStringList children = QDir(folder).entryList(
            QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Unsorted);
        // Pushed in reverse so that the folders come off the stack in listing order: a, b, c go on
        // as c, b, a, and the whole tree of a is done before b.
        for (auto child = children.crbegin(); child != children.crend(); ++child) {
            const QString path = folder + *child + u'/';
            if (deviceOf(path) == device) {
                pending.push_back(path);
            }
        }
    }
}

// Goes from the likeliest places to the broadest: the wanted folder, the recent ones, the same
// path on the other fixed volumes, the whole drive, the other fixed volumes, the same path on
// network volumes, and last whole network volumes, CDs and RAM disks.
void TSearchThread::run()
{
    const QString& drive = m_volumes.Drive;
    searchPattern(m_folder);
    for (const QString& recent : m_recent) {
        if (stopped()) {
            return;
        }
        // A recent folder may be the wanted one, whose hits are already reported.
        if (recent != m_folder) {
            searchPattern(recent);
        }
    }
    for (const QString& volume : m_volumes.Fixed) {
        if (stopped()) {
            return;
        }
        const QString candidate = sameRest(volume);
        if (volume != drive && !m_recent.contains(candidate)) {
            Q_EMIT folderShown(candidate);
            searchPattern(candidate);
        }
    }
    walk(drive);
    for (const QString& volume : m_volumes.Fixed) {
        if (volume != drive && !stopped()) {
            walk(volume);
        }
    }
    for (const QString& volume : m_volumes.Network) {
        if (!stopped()) {
            Q_EMIT folderShown(sameRest(volume));
            searchPattern(sameRest(volume));
        }
    }
    for (const QStringList* kind : {&m_volumes.Network, &m_volumes.CDs, &m_volumes.RamDisks}) {
        for (const QString& volume : *kind) {
            if (volume != drive && !stopped()) {
                walk(volume);
            }
        }
    }
    // An interrupted search ends without this signal, so the form shows a final count only for a
    // search that ran through, or when addHit reaches its limit.
    if (!stopped()) {
        Q_EMIT finishedSearch();
    }
}

// ---------------------------------------------------------------------------
// The dialog

TFindFileForm::TFindFileForm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FindFileForm"));
    setWindowTitle(QStringLiteral("Отсутствует файл"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setMinimumWidth(340);
    resize(560, 330);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    AnimateSearch = new QProgressBar(panel);
    AnimateSearch->setObjectName(QStringLiteral("AnimateSearch"));
    // An empty range makes the bar show a moving busy sign, as the length of the search is
    // unknown.
    AnimateSearch->setRange(0, 0);
    AnimateSearch->setTextVisible(false);
    AnimateSearch->setFixedSize(48, 16);
    // A finished search hides the animation without moving the message.
    QSizePolicy keepPlace = AnimateSearch->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    AnimateSearch->setSizePolicy(keepPlace);
    LabelMessage = new QLabel(panel);
    LabelMessage->setObjectName(QStringLiteral("LabelMessage"));
    LabelMessage->setWordWrap(true);
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(AnimateSearch, 0, Qt::AlignTop);
    panelLayout->addWidget(LabelMessage, 1);

    SearchedFilesLView = new QTreeWidget(this);
    SearchedFilesLView->setObjectName(QStringLiteral("SearchedFilesLView"));
    SearchedFilesLView->setRootIsDecorated(false);
    SearchedFilesLView->setTextElideMode(Qt::ElideMiddle);
    SearchedFilesLView->setUniformRowHeights(true);
    SearchedFilesLView->setSelectionMode(QAbstractItemView::SingleSelection);
    SearchedFilesLView->setSelectionBehavior(QAbstractItemView::SelectRows);
    SearchedFilesLView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SearchedFilesLView->setHeaderLabels({QStringLiteral(" Имя "), QStringLiteral(" Путь "), QStringLiteral(" Размер "),
        QStringLiteral(" Тип "), QStringLiteral(" Модифицирован ")});
    SearchedFilesLView->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    for (int i = 0; i < 5; ++i) {
        SearchedFilesLView->setColumnWidth(i, kColumnWidths[i]);
    }

    ChooseBtn = new QPushButton(QStringLiteral("Выбрать"), this);
    ChooseBtn->setObjectName(QStringLiteral("ChooseBtn"));
    ChooseBtn->setDefault(true);
    // Enabled by selectionChanged() once a row is selected.
    ChooseBtn->setEnabled(false);
    MyselfBtn = new QPushButton(QStringLiteral("Обзор..."), this);
    MyselfBtn->setObjectName(QStringLiteral("MyselfBtn"));
    // An auto-default button would take over the Enter key from ChooseBtn while it has the focus;
    // the two buttons below are set likewise.
    MyselfBtn->setAutoDefault(false);
    StopBtn = new QPushButton(QStringLiteral("Остановить"), this);
    StopBtn->setObjectName(QStringLiteral("StopBtn"));
    StopBtn->setAutoDefault(false);
    ButtonCancel = new QPushButton(QStringLiteral("Отмена"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    ButtonCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* button : {ChooseBtn, MyselfBtn, StopBtn, ButtonCancel}) {
        buttons->addWidget(button);
    }

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 0);
    layout->addWidget(panel);
    layout->addWidget(SearchedFilesLView, 1);
    layout->addLayout(buttons);
    layout->addWidget(StatusBar1);

    Storage = new TStorage(this);
    Storage->setOptions(soPosition);
    Storage->OnSave = [this](TStorage* storage) {
        for (int i = 0; i < 5; ++i) {
            storage->WriteFormInteger(QStringLiteral("LView_Width%1").arg(i), SearchedFilesLView->columnWidth(i));
        }
    };
    Storage->OnRestore = [this](TStorage* storage) {
        for (int i = 0; i < 5; ++i) {
            const int width = storage->ReadFormInteger(QStringLiteral("LView_Width%1").arg(i), -2);
            // -2, nothing stored: fit the header, but never narrower than the
            // form was laid out, or the first hits would show truncated.
            SearchedFilesLView->setColumnWidth(
                i, width == -2 ? std::max(kColumnWidths[i], SearchedFilesLView->header()->sectionSizeHint(i)) : width);
        }
    };

    connect(ChooseBtn, &QPushButton::clicked, this, &TFindFileForm::ChooseBtnClick);
    connect(SearchedFilesLView, &QTreeWidget::itemDoubleClicked, this, &TFindFileForm::ChooseBtnClick);
    connect(MyselfBtn, &QPushButton::clicked, this, &TFindFileForm::MyselfBtnClick);
    connect(StopBtn, &QPushButton::clicked, this, &TFindFileForm::StopBtnClick);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(SearchedFilesLView, &QTreeWidget::itemSelectionChanged, this, &TFindFileForm::selectionChanged);
}

TFindFileForm::~TFindFileForm()
{
    // The thread works with the form as its receiver and parent, so it has to end before any part
    // of the form is taken down.
    stopSearch();
    // A form freed while shown saves its state now, while the list it reads
    // still exists; the storage must not call back into a form going away.
    if (isVisible()) {
        hide();
    }
    Storage->OnSave = nullptr;
    Storage->OnRestore = nullptr;
}

int TFindFileForm::HitCount() const
{
    return SearchedFilesLView->topLevelItemCount();
}

// FileName must be set before this call, as both the pattern and the starting folder are taken
// from it.
void TFindFileForm::StartSearch(const TSearchVolumes& volumes)
{
    stopSearch();
    const QFileInfo info(FileName);
    Folder = withSlash(info.absolutePath());
    // Comes after stopSearch(), which sets the flag; left set, it would make the slots drop every
    // hit of the new search.
    m_stopped = false;
    m_thread = new TSearchThread(info.fileName(), Folder, RecentFindFolders(), volumes, this);
    connect(m_thread, &TSearchThread::hitFound, this, &TFindFileForm::addHit, Qt::QueuedConnection);
    connect(m_thread, &TSearchThread::folderShown, this, &TFindFileForm::showFolder, Qt::QueuedConnection);
    connect(m_thread, &TSearchThread::finishedSearch, this, &TFindFileForm::showCount, Qt::QueuedConnection);
    AnimateSearch->show();
    m_thread->start();
}

// True before the first search and after a stop, but not after a search that simply ran to its
// end. Hits still queued at that moment are therefore added, and they arrive before
// finishedSearch, so the count is complete.
bool TFindFileForm::terminated() const
{
    return !m_thread || m_stopped;
}

void TFindFileForm::stopSearch()
{
    // A thread that has ended takes no interruption request: the flag is ours.
    m_stopped = true;
    if (m_thread) {
        m_thread->Terminate();
    }
}

// Accepting and cancelling both pass through here. The thread is ended first; signals it had
// already queued may still be delivered, and the slots ignore them because of terminated().
void TFindFileForm::done(int result)
{
    stopSearch();
    QDialog::done(result);
}

void TFindFileForm::addHit(const QString& fileName, double sizeKB, qint64 lastWriteMsecs)
{
    const QFileInfo info(fileName);
    if (terminated() || info.fileName() == QStringLiteral(".") || info.fileName() == QStringLiteral("..")) {
        return;
    }
    auto* row = new QTreeWidgetItem(SearchedFilesLView);
    row->setText(0, info.fileName());
    row->setText(1, withSlash(info.path()));
    // An empty file gets a blank cell, while a small one shows its rounded size: 1536 bytes arrive
    // as 1.5 and read "2Кб", 300 bytes read "0Кб".
    row->setText(2, sizeKB == 0 ? QString() : QStringLiteral("%1Кб").arg(std::llround(sizeKB)));
    row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    row->setText(3, typeName(info));
    // Shown in local time, as the user's clock reads.
    row->setText(
        4, QDateTime::fromMSecsSinceEpoch(lastWriteMsecs).toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")));
    const int count = HitCount();
    // The first hit is preselected so that Enter accepts it at once.
    if (count == 1) {
        SearchedFilesLView->setCurrentItem(row);
        row->setSelected(true);
        // The button has to be enabled before the next line, since a disabled widget does not take
        // the focus.
        selectionChanged();
        ChooseBtn->setFocus();
    }
    // Reached when hit 1001 is added: the limit of 1000 has then really been exceeded, as the
    // message says.
    if (count > kMaxHits) {
        FileManager().message(
            mtInformation, QStringLiteral("Обнаружено более %1 файлов. Поиск прекращен").arg(kMaxHits), mbOK);
        // Must run before the flag is set, because showCount() does nothing once terminated() is
        // true.
        showCount();
        m_stopped = true;
        // Only asks the thread to end, without waiting for it; hits delivered from now on are
        // dropped by the test at the top.
        m_thread->requestInterruption();
    }
}

void TFindFileForm::showFolder(const QString& folder)
{
    if (terminated()) {
        return;
    }
    // Kept up to date even while suspended, so that StopBtnClick can put the right folder back on
    // the status bar. The message itself is held back then, or a late signal would overwrite the
    // notice of the pause.
    m_currentFolder = withSlash(folder);
    if (!m_thread->Suspended()) {
        StatusBar1->showMessage(QStringLiteral("Поиск в %1...").arg(m_currentFolder));
    }
}

void TFindFileForm::showCount()
{
    if (terminated()) {
        return;
    }
    AnimateSearch->hide();
    StatusBar1->showMessage(FoundFilesText(HitCount()));
}

void TFindFileForm::selectionChanged()
{
    ChooseBtn->setEnabled(!SearchedFilesLView->selectedItems().isEmpty());
}

void TFindFileForm::ChooseBtnClick()
{
    const QList<QTreeWidgetItem*> selected = SearchedFilesLView->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    // Rebuilt from the cells: column 1 holds the folder with its slash and column 0 the name, so
    // "/data/docs/" and "a.txt" give "/data/docs/a.txt". Neither text may be altered for display.
    FileName = selected[0]->text(1) + selected[0]->text(0);
    done(QDialog::Accepted);
}

void TFindFileForm::MyselfBtnClick()
{
    // Remembers whether the search was running, so that a pause the user made with StopBtn
    // outlasts the file dialog.
    const bool wasRunning = m_thread && !m_thread->Suspended();
    if (wasRunning) {
        m_thread->Suspend();
    }
    // Qt separates filter entries by ";;", so "A (*.a)|B (*.b)" becomes "A (*.a);;B (*.b)". The
    // copy is needed because replace() changes its string in place.
    QFileDialog dialog(this, FileName.isEmpty() ? BrowseTitle : BrowseTitleKnown, Folder,
        QString(Filter).replace(u'|', QStringLiteral(";;")));
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The suffix goes in without its dot: ".txt" and "txt" both give "txt".
    dialog.setDefaultSuffix(DefaultExt.startsWith(u'.') ? DefaultExt.mid(1) : DefaultExt);
    dialog.selectFile(FileName);
    const bool picked = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    if (wasRunning && m_thread) {
        m_thread->Resume();
    }
    if (picked) {
        FileName = QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath();
        done(QDialog::Accepted);
    }
}

void TFindFileForm::StopBtnClick()
{
    if (terminated()) {
        return;
    }
    if (!m_thread->Suspended()) {
        m_thread->Suspend();
        StopBtn->setText(QStringLiteral("Продолжить"));
        StatusBar1->showMessage(QStringLiteral("Поиск приостановлен"));
    } else {
        m_thread->Resume();
        StopBtn->setText(QStringLiteral("Остановить"));
        StatusBar1->showMessage(QStringLiteral("Поиск в %1...").arg(m_currentFolder));
    }
}

// ---------------------------------------------------------------------------
// The entry point

namespace {

// Keeps the list newest first and without duplicates; an eleventh folder pushes out the oldest.
// The order matters, as run() searches the folders in turn.
void rememberFolder(const QString& fileName)
{
    const QString folder = withSlash(QFileInfo(fileName).absolutePath());
    QStringList& recent = RecentFindFolders();
    recent.removeAll(folder);
    recent.prepend(folder);
    while (recent.size() > kMaxRecent) {
        recent.removeLast();
    }
}

} // namespace

QString FindMissingFile(const QString& fileName, const QString& defaultExt, const QString& filter,
    const QString& browseTitle, const QString& browseTitleKnown)
{
    // Without a name there is nothing to search for, so the user picks a file directly; its folder
    // is not remembered. Cancelling throws, as it does in the search form, so a normal return
    // always carries a path.
    if (fileName.isEmpty()) {
        QFileDialog dialog(nullptr, browseTitle, QString(), QString(filter).replace(u'|', QStringLiteral(";;")));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(defaultExt.startsWith(u'.') ? defaultExt.mid(1) : defaultExt);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            throw EFileFindException(QStringLiteral("Требуемое имя файла не задано"));
        }
        return QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath();
    }
    const QString full = caseOnDisk(fileName);
    // A pattern always goes on to the search, since it names no single file that could be returned
    // here.
    if (!hasWildcards(full) && QFileInfo::exists(full)) {
        return full;
    }
    TFindFileForm form;
    form.LabelMessage->setText(QStringLiteral("Программе требуется файл \"%1\".\nЧтобы найти его самостоятельно, "
                                              "нажмите кнопку \"Обзор...\".\nДля прекращения поиска нажмите кнопку "
                                              "\"Отмена\".")
                                   .arg(full));
    form.FileName = full;
    form.DefaultExt = defaultExt;
    form.Filter = filter;
    form.BrowseTitle = browseTitle;
    form.BrowseTitleKnown = browseTitleKnown;
    // The volumes are gathered here, in the caller's thread, before the form is shown. Signals
    // sent before exec() wait in its event queue.
    form.StartSearch(TSearchVolumes::ofSystem(QFileInfo(full).absolutePath()));
    if (form.exec() != QDialog::Accepted) {
        throw EFileFindException(QStringLiteral("Требуемый файл \"%1\" не найден").arg(full));
    }
    // The form has replaced FileName with the chosen file by now, so this may differ from full in
    // both folder and name.
    const QString result = QFileInfo(form.FileName).absoluteFilePath();
    rememberFolder(result);
    return result;
}

void InitializeFindFile()
{
    FileManager().OnFindMissingFile = [](const QString& fileName, const QString& defaultExt, const QString& filter,
                                          const QString& title, const QString& prompt) {
        // Without a name the title heads the open dialog; with one, the prompt says it is missing.
        return FindMissingFile(fileName, defaultExt, filter, title, prompt);
    };
}

void FinalizeFindFile()
{
    // The hook goes first, so no later request through the file manager can start a search and
    // fill the list again.
    FileManager().OnFindMissingFile = nullptr;
    RecentFindFolders().clear();
}
