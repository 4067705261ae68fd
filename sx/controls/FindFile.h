#pragma once

// The search for a file that is no longer where a document said it was.
// FindMissingFile returns an existing file at once; otherwise the modal dialog
// TFindFileForm lists what its worker thread TSearchThread finds: a file of the
// same name (wildcards allowed) in the folder where it was, in the folders
// where missing files were found before, in the same relative folder on the
// other disks, then through whole disks. Mount points stand where drives
// stood: a "disk" is a mounted file system, its "drive" the mount point.
//
// The thread never touches the dialog: it sends queued signals, and the dialog
// drops any that arrive after the search was stopped. Closing the dialog stops
// the search, wakes it if paused and waits for it to end.

#include "platform/core/Exception.h"

#include <QDialog>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class TStorage;

// The mounted file systems a search walks, by kind, each in path order.
struct TSearchVolumes
{
    QString Drive; // the one holding the folder where the file was
    QStringList Fixed;
    QStringList Network;
    QStringList CDs;
    QStringList RamDisks;

    // What is mounted on this machine, for a file in folder.
    static TSearchVolumes ofSystem(const QString& folder);
};

class TSearchThread : public QThread
{
    Q_OBJECT

public:
    // Name may hold wildcards; Folder ends with "/". The recent folders are
    // the thread's own copy.
    TSearchThread(const QString& name, const QString& folder, const QStringList& recentFolders,
        const TSearchVolumes& volumes, QObject* parent = nullptr);
    ~TSearchThread() override;

    void Suspend();
    void Resume();
    bool Suspended() const { return m_suspended; }
    // Ends the search: wakes a paused one and waits for it.
    void Terminate();

Q_SIGNALS:
    void hitFound(const QString& fileName, double sizeKB, qint64 lastWriteMsecs);
    void folderShown(const QString& folder);
    void finishedSearch();

protected:
    void run() override;

private:
    bool stopped();
    void searchPattern(const QString& folder);
    void walk(const QString& root);
    bool searchedAlready(const QString& folder) const;
    QString sameRest(const QString& volume) const;

    QString m_name;
    QString m_folder;
    QString m_rest;
    QStringList m_recent;
    TSearchVolumes m_volumes;
    QMutex m_mutex;
    QWaitCondition m_wake;
    std::atomic<bool> m_suspended {false};
};

class TFindFileForm : public QDialog
{
    Q_OBJECT

public:
    explicit TFindFileForm(QWidget* parent = nullptr);
    ~TFindFileForm() override;

    // Starts the search for FileName (sets Folder from it) on these volumes.
    void StartSearch(const TSearchVolumes& volumes);

    QString FileName;
    QString Folder;
    QString DefaultExt;
    QString Filter;
    QString BrowseTitle;
    QString BrowseTitleKnown;

    QStatusBar* StatusBar1;
    QProgressBar* AnimateSearch;
    QLabel* LabelMessage;
    QTreeWidget* SearchedFilesLView;
    QPushButton* ChooseBtn;
    QPushButton* MyselfBtn;
    QPushButton* StopBtn;
    QPushButton* ButtonCancel;
    TStorage* Storage;

    TSearchThread* SearchThread() const { return m_thread; }
    int HitCount() const;

public Q_SLOTS:
    void ChooseBtnClick();
    void MyselfBtnClick();
    void StopBtnClick();

protected:
    void done(int result) override;

private:
    void addHit(const QString& fileName, double sizeKB, qint64 lastWriteMsecs);
    void showFolder(const QString& folder);
    void showCount();
    void selectionChanged();
    bool terminated() const;
    void stopSearch();

    TSearchThread* m_thread = nullptr;
    bool m_stopped = false;
    QString m_currentFolder;
};

// "Найден %d файл", "Найдено %d файла", "Найдено %d файлов".
QString FoundFilesText(int count);
// The folders where missing files were found, most recent first (at most 10).
QStringList& RecentFindFolders();

// The full name of the file to use; EFileFindException when the user gives up.
QString FindMissingFile(const QString& fileName, const QString& defaultExt, const QString& filter,
    const QString& browseTitle, const QString& browseTitleKnown);
// Unit initialisation and finalisation: FindMissingFile becomes, and stops
// being, the file manager's way of locating missing files.
void InitializeFindFile();
void FinalizeFindFile();
