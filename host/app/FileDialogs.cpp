/*
 * Gives Qt's file dialog the program's own wording for sizes, types and dates, and makes its
 * columns and window wide enough for them. An event filter on the application catches a dialog
 * being shown and hands it to FitFileDialog, which prepares it once: delegates that take their
 * text from FileDialogText, then a fit queued at once and again after each loaded folder. A dialog
 * without the expected tree view is left alone.
 */
#include "host/app/FileDialogs.h"

#include "sx/base/FileManager.h"
#include "sx/compositions/CompositionDocs.h"
#include "sx/databases/DbDefs.h"
#include "sx/editors/DateLocale.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLayout>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <iterator>

namespace {

// The file model's columns of a file's details.
constexpr int SizeColumn = 1;
constexpr int TypeColumn = 2;
constexpr int DateColumn = 3;

// Files the program reads or writes beside its own documents, by extension.
struct OutsideFileType
{
    const char* extension;
    const char16_t* name;
};
// Searched after the file manager's registered types, so a registered name for the same extension
// wins.
constexpr OutsideFileType OutsideFileTypes[] = {
    {"json", u"Файл JSON"},
    {"png", u"Рисунок PNG"},
    {"jpg", u"Рисунок JPEG"},
    {"jpeg", u"Рисунок JPEG"},
    {"tif", u"Рисунок TIFF"},
    {"tiff", u"Рисунок TIFF"},
    {"bmp", u"Рисунок BMP"},
    {"gif", u"Рисунок GIF"},
    {"pdf", u"Документ PDF"},
    {"xlsx", u"Книга Excel"},
    {"sqlite", u"База данных SQLite"},
    {"db", u"База данных SQLite"},
    {"js", u"Сценарий JavaScript"},
    {"csv", u"Таблица CSV"},
};

// A dynamic property that marks a dialog as prepared, so showing it again adds no second set of
// delegates and connections.
const char* const fittedProperty = "geldarroFitted";

// Draws a detail column's text as FileDialogText writes it.
class FileDetailDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base call fills in the model's own text, so the replacement has to come after it.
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
    // The width the view lacks: names of 300 and others of 250 in a viewport of 450 want 100 more.
    // Zero or less leaves the window as it is, for it only grows here.
    const int wanted = names + others - tree->viewport()->width();
    // The window the dialog is, or stands in (a picture dialog beside its preview).
    QWidget* window = dialog.window();
    if (wanted > 0) {
        const QScreen* screen = window->screen();
        const int widest = screen ? screen->availableGeometry().width() : window->width();
        // The inner maximum keeps a window already wider than its screen from being shrunk: at
        // 1200 on a screen of 1000 the result is 1200, and no resize follows.
        const int width = std::min(window->width() + wanted, std::max(widest, window->width()));
        if (width > window->width()) {
            window->resize(width, window->height());
            // Layouts would otherwise run later, and the viewport width read below would still be
            // the old one. The walk goes from the tree up to its window and stops there.
            for (QWidget* widget = tree; widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
                if (QLayout* layout = widget->layout()) {
                    layout->activate();
                }
            }
        }
    }
    // The names take what the others leave, but no less than their own text: a viewport of 600
    // with others of 250 gives 350. Where the screen stopped the window's growth, the columns
    // together may be wider than the view.
    header->resizeSection(0, std::max(names, tree->viewport()->width() - others));
}

// Fits the columns once the events in hand are done: the view's size and the
// files' details come in with them.
void scheduleFit(QFileDialog& dialog)
{
    // A zero timer fires once control is back in the event loop. With the dialog as its context,
    // it is dropped if the dialog is destroyed first.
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
        // The event is only observed: returning false lets it go on to the dialog.
        return false;
    }
};

} // namespace

QString FileDialogDateText(const QDateTime& moment)
{
    return DateFormatLocale().toString(moment, QLocale::ShortFormat);
}

QString FileDialogSizeText(qint64 bytes)
{
    if (bytes < 1024) {
        return QStringLiteral("%1 байт").arg(bytes);
    }
    static const char16_t* const units[] = {u"КБ", u"МБ", u"ГБ", u"ТБ"};
    double value = double(bytes) / 1024;
    std::size_t unit = 0;
    // Stops at the last unit, however large the number. 1536 bytes skip the loop and give "1,5
    // КБ"; 1048576 bytes start at 1024, pass once and give "1,0 МБ".
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    // The program's language whatever the session's: a decimal comma.
    QLocale russian(QLocale::Russian, QLocale::Russia);
    // Values past the last unit can reach four digits, which are then written without a space
    // between groups.
    russian.setNumberOptions(QLocale::OmitGroupSeparator);
    return QStringLiteral("%1 %2").arg(russian.toString(value, 'f', 1), QString::fromUtf16(units[unit]));
}

QString FileDialogTypeText(const QFileInfo& file)
{
    if (file.isDir()) {
        return QStringLiteral("Папка");
    }
    const QString suffix = file.suffix();
    if (suffix.isEmpty()) {
        return QStringLiteral("Файл");
    }
    for (const auto& type : FileManager().FileTypes()) {
        // A registered extension begins with a dot and a file's suffix does not, so the dot is cut
        // before comparing. The test for an empty name also guards the at(0) below.
        if (type->Ext.mid(1).compare(suffix, Qt::CaseInsensitive) == 0 && !type->Name.isEmpty()) {
            // A few of the library's names begin with a small letter.
            return type->Name.at(0).toUpper() + type->Name.mid(1);
        }
    }
    for (const OutsideFileType& type : OutsideFileTypes) {
        if (suffix.compare(QLatin1String(type.extension), Qt::CaseInsensitive) == 0) {
            return QString::fromUtf16(type.name);
        }
    }
    return QStringLiteral("Файл %1").arg(suffix.toUpper());
}

void RegisterDocumentFileTypes()
{
    InitializeDbDefs();
    CompositionFileType();
    TFileManager& manager = FileManager();
    // FitFileDialog calls this for each dialog it prepares, so the type is registered only while
    // its key is not found.
    if (manager.FindTypeKey(QStringLiteral("GeoJSON")) < 0) {
        manager.RegisterFileType(QStringLiteral("Карта GeoJSON"), QStringLiteral("Карты GeoJSON"),
            QStringLiteral(".geojson"), QStringLiteral("GeoJSON"), QStringLiteral("Выбор карты GeoJSON"));
    }
}

QString FileDialogText(const QModelIndex& index)
{
    QModelIndex source = index;
    const QAbstractItemModel* model = index.model();
    // The view may show the file model through proxies, which can reorder rows. Each step maps the
    // index through the current proxy before moving to the model beneath, so that index and model
    // stay matched.
    while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(model)) {
        source = proxy->mapToSource(source);
        model = proxy->sourceModel();
    }
    const auto* files = qobject_cast<const QFileSystemModel*>(model);
    if (files && source.column() == SizeColumn) {
        return files->isDir(source) ? QString() : FileDialogSizeText(files->size(source));
    }
    if (files && source.column() == TypeColumn) {
        return FileDialogTypeText(files->fileInfo(source));
    }
    if (files && source.column() == DateColumn) {
        return FileDialogDateText(files->lastModified(source));
    }
    // Reached for the other columns and for models that are not of files: their own text stands.
    return index.data(Qt::DisplayRole).toString();
}

void FitFileDialog(QFileDialog& dialog)
{
    if (dialog.property(fittedProperty).toBool()) {
        return;
    }
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    // Returns before the mark is set, so a later show tries again.
    if (!tree) {
        return;
    }
    dialog.setProperty(fittedProperty, true);
    RegisterDocumentFileTypes();
    for (const int column : {SizeColumn, TypeColumn, DateColumn}) {
        // A view does not take ownership of its delegates; the tree as parent deletes them with
        // itself.
        tree->setItemDelegateForColumn(column, new FileDetailDelegate(tree));
    }
    if (auto* files = dialog.findChild<QFileSystemModel*>()) {
        // A folder's rows come in after the dialog is shown, so the widths are reckoned anew for
        // each folder loaded.
        QObject::connect(files, &QFileSystemModel::directoryLoaded, &dialog, [&dialog] { scheduleFit(dialog); });
    }
    scheduleFit(dialog);
}

void InstallFileDialogFitting(QApplication& application)
{
    // The application is the filter's parent and so frees it. This is meant to be called once:
    // each call adds another filter.
    application.installEventFilter(new FileDialogFitting(&application));
}
