#pragma once

// The open and save dialogs of pictures: a file dialog (Qt's own widgets, so
// that it can live inside ours) with a preview pane on its right. While the
// user moves from file to file, the selected picture is loaded once the
// selection has rested for 300 ms and shown in a small map view with zoom,
// pan, zoom to all, a full-window preview and the raster information.
// TCustomPreviewDialog holds the mechanics for any previewable file;
// TOpenRasterDialog and TSaveRasterDialog show rasters.
//
// Filters are written as the library writes them everywhere:
// "Description|*.a;*.b|Description|*.c".

#include "sx/base/GeomDefs.h"
#include "sx/base/Undos.h"
#include "sx/compositions/Rasters.h"

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <functional>

class QFileDialog;
class QFrame;
class TTextLabel;
class TContainer;
class TCustomContainer;

// The pane: tool buttons above a framed view, the picture's text below it,
// and "Авто" with "Просмотр" at the bottom.
class TPreviewDialogExtension : public QWidget
{
    Q_OBJECT
public:
    explicit TPreviewDialogExtension(QWidget* parent = nullptr);
    ~TPreviewDialogExtension() override;

    QToolButton* ToolButtonInfo;
    QToolButton* ToolButtonZoomIn;
    QToolButton* ToolButtonZoomOut;
    QToolButton* ToolButtonPan;
    QToolButton* ToolButtonZoomToAll;
    QToolButton* ToolButtonFullWindow;
    QFrame* ToolButtonSeparator1;
    QFrame* ToolButtonSeparator2;
    TTextLabel* TextLabel;
    QFrame* PanelContour;
    TContainer* Container;
    TTextLabel* TextLabel1;
    QCheckBox* CheckBoxPreview;
    QPushButton* ButtonView;

    std::function<void()> OnView;
    std::function<void()> OnFullWindow;
    std::function<void()> OnInfo;

    // Enabled, zoom tools shown, full-window button shown.
    void UpdateControls(bool enabled, bool zoomTools, bool fullWindow);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The picture in a window of its own: the zoom tools and the view.
class TPreviewDialogFull : public QDialog
{
    Q_OBJECT
public:
    explicit TPreviewDialogFull(const QString& fileName, QWidget* parent = nullptr);
    ~TPreviewDialogFull() override;
    TContainer* Container;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* m_zoomIn;
    QToolButton* m_zoomOut;
    QToolButton* m_pan;
};

class TCustomPreviewDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TCustomPreviewDialog(QWidget* parent = nullptr, bool saveMode = false);
    ~TCustomPreviewDialog() override;

    QString FileName;
    QString DefaultExt;
    QString Title;
    // From 1, as the filter's entries are counted.
    int FilterIndex = 1;
    bool ShowZoomTools = true;
    bool ShowFullWindowButton = true;

    QString Filter() const { return m_filter; }
    void SetFilter(const QString& filter);
    bool AutoDefaultExt() const { return m_autoDefaultExt; }
    void SetAutoDefaultExt(bool value);
    bool SaveMode() const { return m_saveMode; }
    // Remembered between runs of every preview dialog.
    static bool AutoPreview();
    static void SetAutoPreview(bool value);

    // Runs the dialog; true when a file was chosen (FileName), false when
    // cancelled (FileName as it was).
    bool Execute();

    TPreviewDialogExtension& Extension() const { return *m_extension; }
    QFileDialog& FileDialog() const { return *m_files; }
    QTimer& Timer() { return m_timer; }
    bool Loaded() const { return m_loaded; }

    // The selection check of a timer tick, "Просмотр" and the information button.
    void CheckSelection();
    // What the dialog does when the user selects another file or filter.
    void SelectionChanged(const QString& fileName);
    void TypeChanged(int filterIndex);
    // The default extension from the chosen filter (with AutoDefaultExt).
    void UpdateDefaultExt();
    void ShowFullWindow();

protected:
    void showEvent(QShowEvent* event) override;

    virtual TColor GetPreviewColor() const { return 0xFFFFFF; }
    virtual void ShowInformation() { }
    virtual bool HasInformation() const { return false; }
    virtual void PaintPreview(TCustomContainer& view) { }
    virtual void GetPreviewExtent(TFlatRect& extent) const { extent = EmptyFlatRect; }
    virtual QString GetPreviewText() const { return QString(); }
    virtual void ClearPreview() { }
    virtual void LoadPreview() { }

private:
    void resetPreview();
    void updateDisplay();
    void bindView(TCustomContainer& view);

    bool m_saveMode;
    bool m_autoDefaultExt = true;
    QString m_filter;
    QFileDialog* m_files;
    TPreviewDialogExtension* m_extension;
    QTimer m_timer;
    QString m_lastPreviewed;
    bool m_loaded = false;
    bool m_handled = false;
};

class TOpenRasterDialog : public TCustomPreviewDialog
{
    Q_OBJECT
public:
    explicit TOpenRasterDialog(QWidget* parent = nullptr, bool saveMode = false);
    const TRaster& Raster() const { return m_raster; }

protected:
    void ShowInformation() override;
    bool HasInformation() const override { return !m_raster.Empty(); }
    void PaintPreview(TCustomContainer& view) override;
    void GetPreviewExtent(TFlatRect& extent) const override;
    QString GetPreviewText() const override;
    void ClearPreview() override { m_raster.Clear(); }
    void LoadPreview() override;

private:
    TRaster m_raster;
};

class TSaveRasterDialog : public TOpenRasterDialog
{
    Q_OBJECT
public:
    explicit TSaveRasterDialog(QWidget* parent = nullptr);
};

// The text after the (2k - 1)-th "|" of the filter, cut at its "|" and ";",
// after its first "."; empty for a mask with "*" or "?" or for no such entry.
QString FilterDefaultExt(const QString& filter, int filterIndex);
// The library's filter as Qt's name filters.
QStringList QtNameFilters(const QString& filter);

// The picture filter of the file dialogs: one entry for each kind of picture
// the library reads, grouped by description ("Brennovik Raster (*.rst)|*.rst|
// JPEG Image File (*.jpg;*.jpeg;*.jpe;*.jfif)|...").
QString GraphicFileFilter();

// Registers ".rst" with the file manager ("Файл растрового изображения",
// type key "Image"; a second call finds it again) and makes the file
// manager's save dialog for it the raster save dialog; returns the type id.
int RegisterRasterFileType();
