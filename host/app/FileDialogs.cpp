#include "host/app/FileDialogs.h"

#include "sx/editors/DateLocale.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace {

// The file model's "Date Modified" column.
constexpr int DateColumn = 3;

const char* const fittedProperty = "geldarroFitted";

class FileDateDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text = FileDialogText(index);
    }
};

// Every column but the name's as wide as its widest text; the name's takes
// the rest of the view, and the window grows, within its screen, when the
// names want more.
void fitColumns(QFileDialog& dialog)
{
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!tree || !tree->model()) {
        return;
    }
    QHeaderView* header = tree->header();
    int others = 0;
    for (int column = 1; column < header->count(); ++column) {
        if (!header->isSectionHidden(column)) {
            tree->resizeColumnToContents(column);
            others += header->sectionSize(column);
        }
    }
    // Public in the view's base class only.
    const QAbstractItemView* view = tree;
    const int names = std::max(view->sizeHintForColumn(0), header->sectionSizeHint(0));
    const int wanted = names + others - tree->viewport()->width();
    // The window the dialog is, or stands in (a picture dialog beside its preview).
    QWidget* window = dialog.window();
    if (wanted > 0) {
        const QScreen* screen = window->screen();
        const int widest = screen ? screen->availableGeometry().width() : window->width();
        const int width = std::min(window->width() + wanted, std::max(widest, window->width()));
        if (width > window->width()) {
            window->resize(width, window->height());
            for (QWidget* widget = tree; widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
                if (QLayout* layout = widget->layout()) {
                    layout->activate();
                }
            }
        }
    }
    header->resizeSection(0, std::max(names, tree->viewport()->width() - others));
}

// Fits the columns once the events in hand are done: the view's size and the
// files' details come in with them.
void scheduleFit(QFileDialog& dialog)
{
    QTimer::singleShot(0, &dialog, [dialog = QPointer<QFileDialog>(&dialog)] {
        if (dialog) {
            fitColumns(*dialog);
        }
    });
}

class FileDialogFitting : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* dialog = qobject_cast<QFileDialog*>(watched)) {
                FitFileDialog(*dialog);
            }
        }
        return false;
    }
};

} // namespace

QString FileDialogDateText(const QDateTime& moment)
{
    return DateFormatLocale().toString(moment, QLocale::ShortFormat);
}

QString FileDialogText(const QModelIndex& index)
{
    QModelIndex source = index;
    const QAbstractItemModel* model = index.model();
    while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(model)) {
        source = proxy->mapToSource(source);
        model = proxy->sourceModel();
    }
    const auto* files = qobject_cast<const QFileSystemModel*>(model);
    if (files && source.column() == DateColumn) {
        return FileDialogDateText(files->lastModified(source));
    }
    return index.data(Qt::DisplayRole).toString();
}

void FitFileDialog(QFileDialog& dialog)
{
    if (dialog.property(fittedProperty).toBool()) {
        return;
    }
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!tree) {
        return;
    }
    dialog.setProperty(fittedProperty, true);
    tree->setItemDelegateForColumn(DateColumn, new FileDateDelegate(tree));
    if (auto* files = dialog.findChild<QFileSystemModel*>()) {
        QObject::connect(files, &QFileSystemModel::directoryLoaded, &dialog, [&dialog] { scheduleFit(dialog); });
    }
    scheduleFit(dialog);
}

void InstallFileDialogFitting(QApplication& application)
{
    application.installEventFilter(new FileDialogFitting(&application));
}
