/*
 * Builds two modal dialogs inside their Execute() calls and stores the chosen folder or computer
 * only after acceptance. In the folder dialog the tree's current index drives the rest: the edit
 * box, the new-folder button and the starting directory set that index, and the currentChanged
 * handler then updates the selected path, the status line, the edit box and the OK button. The
 * file-system model loads in the background, so the selection is scrolled into view again later.
 */
#include "sx/editors/FoldDlgs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The owner may be a child widget, so its top-level window is taken. Without an owner the active
// window can be null, which gives a dialog without a parent.
QWidget* ownerWindow(QWidget* owner)
{
    return owner ? owner->window() : QApplication::activeWindow();
}

void centerOnScreen(QDialog& dialog)
{
    dialog.adjustSize();
    const QScreen* screen = dialog.screen() ? dialog.screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame = dialog.frameGeometry();
        frame.moveCenter(screen->geometry().center());
        dialog.move(frame.topLeft());
    }
}

// Numbering starts at 2: when "Новая папка" exists the answer is "Новая папка (2)", then "Новая
// папка (3)", up to the first free name.
QString uniqueFolderName(const QDir& parent)
{
    const QString base = QStringLiteral("Новая папка");
    QString name = base;
    for (int i = 2; parent.exists(name); ++i) {
        name = QStringLiteral("%1 (%2)").arg(base).arg(i);
    }
    return name;
}

} // namespace

TFolderDialog::TFolderDialog(QObject* parent)
    : QObject(parent)
{
}

bool TFolderDialog::Execute()
{
    QDialog dialog(ownerWindow(m_owner));
    dialog.setObjectName(QStringLiteral("folderDialog"));
    dialog.setWindowTitle(QStringLiteral("Обзор папок"));
    auto* layout = new QVBoxLayout(&dialog);
    if (!m_instruction.isEmpty()) {
        auto* instruction = new QLabel(m_instruction, &dialog);
        instruction->setWordWrap(true);
        layout->addWidget(instruction);
    }
    QLabel* status = nullptr;
    if (!(m_options & fdoNoCurPath)) {
        status = new QLabel(&dialog);
        status->setObjectName(QStringLiteral("status"));
        layout->addWidget(status);
    }

    QFileSystemModel model;
    QDir::Filters filters = QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot;
    if (m_showFiles) {
        filters |= QDir::Files;
    }
    model.setFilter(filters);
    const QFileInfo rootInfo(m_root);
    const QString rootPath = !m_root.isEmpty() && rootInfo.isDir() ? rootInfo.absoluteFilePath() : QDir::rootPath();
    // This starts the model's loading; the view needs its own root index as well, set below.
    model.setRootPath(rootPath);

    auto* view = new QTreeView(&dialog);
    view->setObjectName(QStringLiteral("folders"));
    view->setModel(&model);
    for (int column = 1; column < model.columnCount(); ++column) {
        view->hideColumn(column);
    }
    view->header()->hide();
    view->setRootIndex(model.index(rootPath));
    layout->addWidget(view, 1);
    // The model reads folders in the background: the selection is brought
    // into view again as its folders arrive.
    auto reveal = [view](const QModelIndex& index) {
        // Walks from the parent up to the invisible root, so the item itself is not expanded.
        for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) {
            view->expand(parent);
        }
        view->scrollTo(index);
    };

    auto* folder = new QLineEdit(&dialog);
    folder->setObjectName(QStringLiteral("folder"));
    layout->addWidget(folder);

    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* newFolder = nullptr;
    if (m_newFolderButton) {
        newFolder = buttons->addButton(QStringLiteral("Создать папку"), QDialogButtonBox::ActionRole);
        newFolder->setObjectName(QStringLiteral("newFolder"));
    }
    QPushButton* ok = buttons->addButton(QStringLiteral("ОК"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    // An earlier run's path must not be accepted by this one.
    m_selectedPath.clear();
    // The handlers capture locals by reference, which holds because exec() returns before those
    // locals go out of scope.
    auto selectionChanged = [&](const QModelIndex& current) {
        m_selectedPath = current.isValid() ? model.filePath(current) : QString();
        if (status) {
            status->setText(m_selectedPath);
        }
        folder->setText(current.isValid() ? model.fileName(current) : QString());
        bool canAccept = !m_selectedPath.isEmpty();
        Q_EMIT folderTest(m_selectedPath, canAccept);
        // A folderTest handler writes into the local canAccept, so the button follows whatever the
        // last handler left there.
        ok->setEnabled(canAccept);
        if (newFolder) {
            // With files listed the selection may be a file, and no folder can be made inside one.
            newFolder->setEnabled(QFileInfo(m_selectedPath).isDir());
        }
    };
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, &dialog,
        [&](const QModelIndex& current) { selectionChanged(current); });

    // A name or path typed into the edit box selects that folder when it exists.
    connect(folder, &QLineEdit::returnPressed, &dialog, [&] {
        const QString typed = folder->text().trimmed();
        // A relative name is looked up beside the selected folder, not in it: with /home/a
        // selected, "b" means /home/b. Without a selection it is looked up under the root.
        const QString base = m_selectedPath.isEmpty() ? rootPath : QFileInfo(m_selectedPath).absolutePath();
        const QFileInfo target(QDir::isAbsolutePath(typed) ? typed : QDir(base).filePath(typed));
        if (!typed.isEmpty() && target.exists()) {
            const QModelIndex index = model.index(target.absoluteFilePath());
            view->setCurrentIndex(index);
            reveal(index);
        }
    });
    if (newFolder) {
        connect(newFolder, &QPushButton::clicked, &dialog, [&] {
            const QDir parent(m_selectedPath);
            const QString name = uniqueFolderName(parent);
            if (parent.mkdir(name)) {
                const QModelIndex index = model.index(parent.filePath(name));
                view->setCurrentIndex(index);
                reveal(index);
            }
        });
    }

    // The model sorts what it read a moment later, and the view lays it out
    // after that.
    connect(&model, &QFileSystemModel::directoryLoaded, &dialog, [&] {
        QTimer::singleShot(50, view, [&] {
            if (view->currentIndex().isValid()) {
                reveal(view->currentIndex());
            }
        });
    });
    if (!m_directory.isEmpty() && QFileInfo::exists(m_directory)) {
        const QModelIndex index = model.index(QFileInfo(m_directory).absoluteFilePath());
        view->setCurrentIndex(index);
        reveal(index);
    } else {
        // No index is set on this branch, so currentChanged does not fire; the direct call sets
        // the buttons for an empty selection.
        selectionChanged(QModelIndex());
    }
    dialog.resize(360, 420);
    if (m_options & fdoScreenCenter) {
        centerOnScreen(dialog);
    }

    // Runs once exec() has started its event loop and the view has been laid out at its real size.
    QTimer::singleShot(0, &dialog, [&] {
        if (view->currentIndex().isValid()) {
            reveal(view->currentIndex());
        }
    });
    // The path is tested again because the folder can disappear while the dialog is open.
    if (dialog.exec() != QDialog::Accepted || m_selectedPath.isEmpty() || !QFileInfo::exists(m_selectedPath)) {
        return false;
    }
    const QFileInfo chosen(m_selectedPath);
    m_directory = chosen.absoluteFilePath();
    // The file-system root "/" has an empty file name, so its full path serves as the display
    // name.
    m_displayName = chosen.fileName().isEmpty() ? m_directory : chosen.fileName();
    return true;
}

TComputerDialog::TComputerDialog(QObject* parent)
    : QObject(parent)
{
}

bool TComputerDialog::Execute()
{
    QDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(QStringLiteral("computerDialog"));
    dialog.setWindowTitle(QStringLiteral("Выбор компьютера"));
    auto* layout = new QVBoxLayout(&dialog);
    if (!m_instruction.isEmpty()) {
        auto* instruction = new QLabel(m_instruction, &dialog);
        instruction->setWordWrap(true);
        layout->addWidget(instruction);
    }
    layout->addWidget(new QLabel(QStringLiteral("Имя компьютера:"), &dialog));
    auto* name = new QLineEdit(m_computer, &dialog);
    name->setObjectName(QStringLiteral("computer"));
    layout->addWidget(name);
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* ok = buttons->addButton(QStringLiteral("ОК"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    // Every leading backslash goes, inner ones stay: "\\host\share" becomes "host\share". Blanks
    // or backslashes alone give an empty name, which disables the OK button.
    auto hostName = [name] {
        QString text = name->text().trimmed();
        while (text.startsWith(u'\\')) {
            text.remove(0, 1);
        }
        return text;
    };
    auto update = [&] { ok->setEnabled(!hostName().isEmpty()); };
    connect(name, &QLineEdit::textChanged, &dialog, update);
    update();
    dialog.resize(320, dialog.sizeHint().height());
    if (m_screenCenter) {
        centerOnScreen(dialog);
    }
    // The cleaned name is tested once more, so an empty name is not stored.
    if (dialog.exec() != QDialog::Accepted || hostName().isEmpty()) {
        return false;
    }
    m_computer = hostName();
    return true;
}
