// The map window's raster commands: a scanned plan or a photograph put
// under the network, fitted into the view or placed by three clicks.

#include "host/app/MapMainWindow.h"

#include "host/app/LayerPanel.h"
#include "host/app/MapView.h"
#include "host/app/RasterUnderlays.h"
#include "sx/base/PrgrAbrt.h"
#include "sx/compositions/PreviewDialogs.h"
#include "sx/controls/DocTBars.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>

#include <algorithm>

void MapMainWindow::setUpRasterMenu()
{
    if (m_underlayAction) {
        return;
    }
    const QString category = StripAmpersands(m_fileMenu->title());
    m_underlayAction
        = addCommand(category, QStringLiteral("UnderlayRaster"), QStringLiteral("Подложить &растр..."), this);
    m_underlayAction->setStatusTip(
        QStringLiteral("Подложить под сеть план или снимок, вписав его в видимую часть карты"));
    connect(m_underlayAction, &QAction::triggered, this, [this] {
        const QString name = chooseRasterFile();
        if (!name.isEmpty()) {
            underlayRaster(name);
        }
    });
    m_underlayPickedAction = addCommand(
        category, QStringLiteral("UnderlayRasterPicked"), QStringLiteral("Подложить растр по &трём точкам..."), this);
    m_underlayPickedAction->setStatusTip(
        QStringLiteral("Подложить под сеть план или снимок, указав на карте три его угла"));
    connect(m_underlayPickedAction, &QAction::triggered, this, [this] {
        const QString name = chooseRasterFile();
        if (name.isEmpty()) {
            return;
        }
        if (const auto corners = pickRasterCorners()) {
            underlayRaster(name, *corners);
        }
    });
    // Beside the other commands that bring something into the map, before printing.
    m_fileMenu->insertAction(m_printAction, m_underlayAction);
    m_fileMenu->insertAction(m_printAction, m_underlayPickedAction);
    m_fileMenu->insertSeparator(m_printAction);
}

QString MapMainWindow::chooseRasterFile()
{
    TOpenRasterDialog dialog(this);
    dialog.setObjectName(QStringLiteral("UnderlayRasterDialog"));
    dialog.Title = QStringLiteral("Подложить растр");
    dialog.FileDialog().setDirectory(QFileInfo(m_fileName).absolutePath());
    return dialog.Execute() ? dialog.FileName : QString();
}

bool MapMainWindow::underlayRaster(const QString& fileName)
{
    if (!m_view) {
        return false;
    }
    // The picture takes the part of the map in view, undistorted.
    const QRect client = m_view->viewport()->rect();
    const QPointF topLeft = m_view->viewToModel(client.topLeft());
    const QPointF bottomRight = m_view->viewToModel(QPointF(client.right() + 1, client.bottom() + 1));
    const TModelRect area {std::min(topLeft.x(), bottomRight.x()), std::max(topLeft.y(), bottomRight.y()),
        std::max(topLeft.x(), bottomRight.x()), std::min(topLeft.y(), bottomRight.y())};
    return addUnderlay(fileName, [&] { return AddRasterUnderlay(*m_view->mapComposition(), fileName, area); });
}

bool MapMainWindow::addUnderlay(const QString& fileName, const std::function<TRasterUnderlayLayer*()>& add)
{
    TRasterUnderlayLayer* layer = nullptr;
    try {
        layer = add();
    } catch (const EProgressAbort&) {
        // Stopped by the user, who needs no box to be told so.
        statusBar()->showMessage(QStringLiteral("Растр не подложен"), 5000);
        return false;
    } catch (const Exception& e) {
        QMessageBox::warning(this, windowTitle(),
            QStringLiteral("Растр «%1» не подложен: %2").arg(QDir::toNativeSeparators(fileName), e.message()));
        return false;
    }
    m_layerPanel->rebuild();
    m_view->refreshMap();
    // A step of Правка › Отменить, though no change of the map: the title
    // learns of it now, so that undoing an edit made after it comes back to
    // the map as it was.
    updateModified();
    statusBar()->showMessage(QStringLiteral("Растр «%1» подложен под сеть").arg(layer->Caption()), 5000);
    return true;
}

bool MapMainWindow::underlayRaster(const QString& fileName, const std::array<TModelPoint, 3>& corners)
{
    if (!m_view) {
        return false;
    }
    return addUnderlay(fileName, [&] { return AddRasterUnderlay(*m_view->mapComposition(), fileName, corners); });
}

std::optional<std::array<TModelPoint, 3>> MapMainWindow::pickRasterCorners()
{
    if (!m_view) {
        return std::nullopt;
    }
    const QString prompts[3] = {QStringLiteral("Укажите на карте левый верхний угол растра (Esc — отмена)"),
        QStringLiteral("Укажите на карте правый верхний угол растра (Esc — отмена)"),
        QStringLiteral("Укажите на карте левый нижний угол растра (Esc — отмена)")};
    std::array<TModelPoint, 3> corners {};
    for (int i = 0; i < 3; ++i) {
        statusBar()->showMessage(prompts[i]);
        const std::optional<QPointF> point = m_view ? m_view->pickPoint() : std::nullopt;
        if (!point) {
            statusBar()->showMessage(QStringLiteral("Растр не подложен"), 5000);
            return std::nullopt;
        }
        corners[std::size_t(i)] = {point->x(), point->y()};
    }
    statusBar()->clearMessage();
    // Three points on one line give no picture.
    const TModelPoint& p0 = corners[0];
    const double cross = (corners[1].X - p0.X) * (corners[2].Y - p0.Y) - (corners[1].Y - p0.Y) * (corners[2].X - p0.X);
    if (cross == 0) {
        statusBar()->showMessage(QStringLiteral("Три точки на одной прямой: растр не подложен"), 5000);
        return std::nullopt;
    }
    return corners;
}
