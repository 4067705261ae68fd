#pragma once

// Dialogs that choose a place: a folder of the file system, with a test that
// may refuse folders, or a computer of the network by its host name.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace FoldDlgs {
Q_NAMESPACE

enum TFolderDialogOption {
    fdoNoNetwork = 0x1, // no browsing below the network level (nothing to hide here)
    fdoNoCurPath = 0x2, // no status line with the selected path
    fdoScreenCenter = 0x4, // the dialog opens in the middle of the screen
};
Q_DECLARE_FLAGS(TFolderDialogOptions, TFolderDialogOption)
Q_FLAG_NS(TFolderDialogOptions)

} // namespace FoldDlgs

Q_DECLARE_OPERATORS_FOR_FLAGS(FoldDlgs::TFolderDialogOptions)

using FoldDlgs::TFolderDialogOption;
using FoldDlgs::TFolderDialogOptions;
using enum FoldDlgs::TFolderDialogOption;

// The modal folder browser: a tree of folders from Root (the file-system root
// when Root is empty or names no folder), the instruction above it, the
// selected path below it and an edit box for a folder name or path. The OK
// button is enabled while the selected folder passes folderTest().
class TFolderDialog : public QObject
{
    Q_OBJECT

    Q_PROPERTY(QString Directory READ Directory WRITE SetDirectory)
    Q_PROPERTY(QString Root READ Root WRITE SetRoot)
    Q_PROPERTY(QString Instruction READ Instruction WRITE SetInstruction)
    Q_PROPERTY(FoldDlgs::TFolderDialogOptions Options READ Options WRITE SetOptions)

public:
    explicit TFolderDialog(QObject* parent = nullptr);

    QString Directory() const { return m_directory; }
    void SetDirectory(const QString& value) { m_directory = value; }
    QString Root() const { return m_root; }
    void SetRoot(const QString& value) { m_root = value; }
    QString Instruction() const { return m_instruction; }
    void SetInstruction(const QString& value) { m_instruction = value; }
    TFolderDialogOptions Options() const { return m_options; }
    void SetOptions(TFolderDialogOptions value) { m_options = value; }

    // The name of the folder chosen last.
    QString DisplayName() const { return m_displayName; }

    // Files are listed beside the folders and may be chosen too.
    void setShowFiles(bool value) { m_showFiles = value; }
    // A button that makes a new folder in the selected one.
    void setNewFolderButton(bool value) { m_newFolderButton = value; }
    // The window the dialog belongs to; the active window when none is set.
    void setOwnerWindow(QWidget* owner) { m_owner = owner; }

    // Runs the dialog; true when a folder was chosen (Directory then holds it).
    // A cancelled dialog leaves Directory as it was.
    bool Execute();

Q_SIGNALS:
    // For every selection: canAccept starts true for a path and false for none.
    void folderTest(const QString& directory, bool& canAccept);

private:
    QString m_instruction;
    TFolderDialogOptions m_options;
    QString m_directory;
    QString m_selectedPath;
    QString m_displayName;
    QString m_root;
    bool m_showFiles = false;
    bool m_newFolderButton = false;
    QPointer<QWidget> m_owner;
};

// Chooses a computer of the network. Linux has no browsable network
// neighbourhood, so the dialog asks for the host name (a leading "\\" is dropped).
class TComputerDialog : public QObject
{
    Q_OBJECT

    Q_PROPERTY(QString Computer READ Computer WRITE SetComputer)
    Q_PROPERTY(QString Instruction READ Instruction WRITE SetInstruction)
    Q_PROPERTY(bool ScreenCenter READ ScreenCenter WRITE SetScreenCenter)

public:
    explicit TComputerDialog(QObject* parent = nullptr);

    QString Computer() const { return m_computer; }
    void SetComputer(const QString& value) { m_computer = value; }
    QString Instruction() const { return m_instruction; }
    void SetInstruction(const QString& value) { m_instruction = value; }
    bool ScreenCenter() const { return m_screenCenter; }
    void SetScreenCenter(bool value) { m_screenCenter = value; }

    // Runs the dialog; true when a name was confirmed (Computer then holds it).
    bool Execute();

private:
    QString m_instruction;
    QString m_computer;
    bool m_screenCenter = false;
};
