#pragma once

// The process-wide file manager: the registry of the file types the library's
// documents and layers use (a type key, an extension, singular and plural
// descriptions and a dialog title each; a type's id is its index), the filters,
// titles and prompts of file dialogs built from it, the save dialog with its
// checks, the search for a missing file, and the list of shared open documents
// (file clients, FileClients.h).
//
// The ".dwg" type exists only when the drawing-viewer library
// "VelkaDrawViewer.so" loads: from the library folder "Brennovik/7.0/Bin/"
// under the common program files, else from beside the executable.
//
// Questions and dialogs go through replaceable handlers, so that the manager
// works without a screen and tests answer for the user.

#include "platform/core/Exception.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TFileClient;
class TFileClientCreator;
class TFileClientDocument;
class TFileLock;

TV_DECLARE_EXCEPTION(EFileManagerError, Exception);
// The silent end of an operation the user cancelled: no message is shown.
TV_DECLARE_EXCEPTION(EAbort, Exception);
// "Файл не найден" of a document that cannot be made.
TV_DECLARE_EXCEPTION(EInOutError, Exception);
// Whatever locates a missing file gave up: "Требуемый файл "%s" не найден".
TV_DECLARE_EXCEPTION(EFileFindException, Exception);

// Raises EAbort.
[[noreturn]] void Abort();

class TFileTypeRegistration
{
public:
    QString Name;
    QString PluralName;
    QString DialogTitle;
    QString Ext; // with its dot
    QString TypeKey;
};

// Kinds and buttons of the manager's message boxes, and the answers.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };
enum TMsgDlgButtons { mbOK, mbYesNo, mbYesNoCancel };
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// What the save dialog is given.
struct TSaveDialogSettings
{
    QString FileName; // proposed, full and unique
    QString DefaultExt; // without the dot
    QString Filter;
    QString Title;
    bool Raster = false; // the raster save dialog is asked for
};

class TFileManager
{
public:
    TFileManager();
    ~TFileManager();
    TFileManager(const TFileManager&) = delete;
    TFileManager& operator=(const TFileManager&) = delete;

    // Appends a type; returns its id.
    int RegisterFileType(const QString& name, const QString& pluralName, const QString& ext, const QString& typeKey,
        const QString& dialogTitle);
    const std::vector<std::unique_ptr<TFileTypeRegistration>>& FileTypes() const { return m_fileTypes; }
    // Null for an unknown id.
    const TFileTypeRegistration* FileType(int typeId) const;
    // The id of a type key (the first with that key); -1 when none.
    int FindTypeKey(const QString& typeKey) const;

    QString GetDefaultExt(int typeId) const;
    QString GetFilterName(const QList<int>& typeIds) const;
    QString GetFilterMasks(const QList<int>& typeIds) const;
    QString GetFilter(const QList<int>& typeIds) const;
    QString GetDialogTitle(const QList<int>& typeIds) const;
    QString GetNotFoundPrompt(const QList<int>& typeIds) const;

    // The save dialog with its checks; EAbort when the user cancels,
    // EFileManagerError for an unknown type.
    QString ExecuteSaveDialog(const QString& oldName, int typeId, const QString& title = QString());
    // A valid name as a full path without a dialog, else ExecuteSaveDialog;
    // every error there becomes EAbort.
    QString GetSaveFileName(const QString& fileName, int typeId, const QString& title = QString());
    // The find-missing-file handler with the types' extension, filter, title
    // and prompt; any error becomes EAbort.
    QString FindMissingFile(const QString& fileName, const QList<int>& typeIds, const QString& title = QString());

    // File clients (FileClients.cpp).
    const QList<TFileClient*>& Clients() const { return m_clients; }
    TFileClient* FindClient(const QString& name) const;
    TFileClient* FindClientByObject(const TFileClientDocument* document) const;
    // The client's name and stamp from its document, after the document saved
    // itself; a lock the client held moves to the saved file.
    void RefreshClientOf(const TFileClientDocument* document);
    TFileClient* OpenClient(
        const QString& fileName, int fileType, const QString& params, bool silent, const TFileClientCreator* creator);
    TFileClient* NewClient(
        const QString& fileName, int fileType, const QString& params, int flags, const TFileClientCreator* creator);
    // The lock of a file against writers of other processes; null for a
    // missing file. EFileLockError when another holds it (FileClients.h).
    static std::unique_ptr<TFileLock> LockFile(const QString& fileName);
    static void UnlockFile(std::unique_ptr<TFileLock>& lock);
    // Refuses a save onto a file another document holds, as a lock of it is
    // refused: a lock of any process, another client of this one, or anything
    // but a leftover companion of this user's own under the companion's name.
    // The document's own lock is no refusal. EFileLockError with the lock's
    // message.
    void CheckSaveTarget(const QString& fileName, const TFileClientDocument* document) const;
    void addClient(TFileClient* client);
    void removeClient(TFileClient* client);

    // Answers a message box; the default shows a QMessageBox where there is a
    // screen and answers No, Cancel or OK where there is none.
    std::function<int(TMsgDlgType type, const QString& text, TMsgDlgButtons buttons)> OnMessage;
    // Runs the save dialog; false when the user cancels. The default is
    // QFileDialog; where nobody can answer it (the offscreen platform) it is
    // cancelled with the note "<title>: «Отмена»" on standard error.
    std::function<bool(const TSaveDialogSettings& settings, QString& chosen)> OnSaveDialog;
    // Locates a missing file (the find-missing-file dialog installs itself
    // here); raises EFileFindException when the user gives up. Without one,
    // the file is not found.
    std::function<QString(const QString& fileName, const QString& defaultExt, const QString& filter,
        const QString& title, const QString& prompt)>
        OnFindMissingFile;

    int message(TMsgDlgType type, const QString& text, TMsgDlgButtons buttons) const;

    // The id of the ".rst" raster type and of the ex-font and metafile types;
    // -1 until registered.
    int ImageTypeId = -1;
    // The picture filter of the raster unit (GraphicFileFilter), whose masks
    // stand for the raster image type in filters; empty until it registers.
    QString GraphicFilter;
    // Every mask of GraphicFilter joined by ";"; the type's own mask without it.
    QString PictureMasks() const;

private:
    std::vector<std::unique_ptr<TFileTypeRegistration>> m_fileTypes;
    QList<TFileClient*> m_clients;
    void* m_drawViewer = nullptr;
};

// The process-wide manager, made on first use.
TFileManager& FileManager();
// Frees it (at unload; tests start afresh).
void FreeFileManager();

// Built-in ids.
enum TBuiltInFileType {
    ftGrid = 0,
    ftFrame,
    ftRenderer,
    ftExSymbol,
    ftExLine,
    ftExFill,
    ftEmf,
    ftWmf,
    ftExe,
    ftText,
    ftSQL,
    ftClassifr,
    ftMapInfo,
    ftArcInfo,
    ftLaySetup,
    ftThmSetup,
    ftTrace,
    ftXML,
};

// Why a file cannot be saved under that name, in the save dialog's words,
// for the system's error number: a write-protected disk, a wrong folder, any
// other system error.
QString CannotSaveText(const QString& fileName, int error);
// Why a file cannot be saved while another holds it, with the lock's refusal.
QString HeldFileText(const QString& fileName, const QString& lockError);

// Not empty and none of "*?\"<>|" ("/" separates folders).
bool IsValidFileName(const QString& name);
// Name itself when no such file exists; else the base name without its
// trailing digits N and base + (N + 1), (N + 2) ... + extension until free.
QString MakeUniqueFileName(const QString& name);
// Whether the file lies on a local fixed disk or a RAM disk.
bool IsLocalFixedPath(const QString& name);
// Where the drawing-viewer library is looked for, in order.
QStringList DrawViewerLibraryPaths();
