#pragma once

// The library's colour dialog. TExColorDialog is the non-visual component that
// callers keep: the chosen colour and its alpha, the page to open on, the
// chosen ramp and ramp cell, the window title and an optional apply action.
// Execute() shows the modal form TColorSelectDlg: six pages of the composite
// colour control, the old and the new colour side by side, and edits for the
// red, green and blue channels and for the hexadecimal code RRGGBB.
//
// Apply makes the current colour the one a later Cancel returns to, so that
// "Apply, then Cancel" keeps what was applied.

#include "sx/controls/ColUtils.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

class QGroupBox;
class QLabel;
class QPushButton;
class QTabBar;
class QTabWidget;
class TBufferedPanel;
class TColorControls;
class TExColorDialog;
class TIntegerEdit;
class TNoEraseBKPaintBox;
class TTextEdit;

// The page index equals the tab index and the composite control's kind.
enum TColorDialogPages : std::uint8_t {
    cdpHSBHue = 0,
    cdpHSBBrightness = 1,
    cdpHSBWheel = 2,
    cdpRGB3DAdditive = 3,
    cdpCMY3DSubtractive = 4,
    cdpPalettes = 5
};

// The dialog's caption unless a caller sets another.
QString ColorDialogDefaultTitle();

// A paint box that leaves its background alone: the paint handler covers it all.
class TNoEraseBKPaintBox : public QWidget
{
    Q_OBJECT
public:
    explicit TNoEraseBKPaintBox(QWidget* parent = nullptr);

    std::function<void(QPainter&)> OnPaint;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The form of the colour dialog (client area 441 by 341).
class TColorSelectDlg : public QDialog
{
    Q_OBJECT
public:
    explicit TColorSelectDlg(QWidget* parent = nullptr);
    ~TColorSelectDlg() override;

    void SetDialog(TExColorDialog* dialog) { m_dialog = dialog; }

    // The colour being chosen.
    TColor CurrentColor() const { return m_currentColor; }
    // Shows the colour in the composite control, the swatch and (unless the
    // change came from them) the channel and code edits.
    void SetCurrentColor(TColor color);
    // What a Cancel returns to: the colour at the start or the one applied last.
    TColor OldColor() const { return m_oldColor; }
    void SetOldColor(TColor color);

    // Shows or hides the apply button; OK and Cancel move one place right when it hides.
    void SetApplyButtonVisible(bool visible);
    bool ApplyButtonVisible() const;
    int TabIndex() const;
    // Selects the tab and shows its page.
    void SetTabIndex(int index);

    // The form's controls, for the component and for tests.
    QTabWidget* TabControl() const { return m_tabControl; }
    TColorControls* ColorControls() const { return m_colorControls; }
    // The channel edits: 0 red, 1 green, 2 blue.
    TIntegerEdit* IntegerEdit(int channel) const { return m_channelEdits[channel]; }
    TTextEdit* TextEdit() const { return m_textEdit; }
    QPushButton* OKButton() const { return m_okButton; }
    QPushButton* CancelButton() const { return m_cancelButton; }
    QPushButton* ApplyButton() const { return m_applyButton; }
    TNoEraseBKPaintBox* ColorPaintBox() const { return m_colorPaintBox; }

    // The form's handlers.
    void FormShow();
    void TabControlChange();
    void ColorControlsChange();
    void IntegerEdit1Change();
    void TextEditChange();
    void TextEditCharValidate(QChar key, bool& valid);
    void ApplyButtonClick();
    void ColorPaintBoxPaint(QPainter& painter);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void createColourGroup();
    void createChannelGroup();
    void createButtons();
    void showChannels(TColor color);
    void showCode(TColor color);

    TExColorDialog* m_dialog = nullptr;
    TColor m_currentColor = clWhite;
    TColor m_oldColor = clWhite;
    bool m_updating = false;
    // The change came from the channel edits or from the code edit, which then keep their text.
    bool m_fromChannels = false;
    bool m_fromCode = false;

    QTabWidget* m_tabControl = nullptr;
    TColorControls* m_colorControls = nullptr;
    QGroupBox* m_colorGroup = nullptr;
    TBufferedPanel* m_swatchPanel = nullptr;
    TNoEraseBKPaintBox* m_colorPaintBox = nullptr;
    QGroupBox* m_channelGroup = nullptr;
    std::array<TIntegerEdit*, 3> m_channelEdits {};
    TTextEdit* m_textEdit = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_applyButton = nullptr;
};

class TExColorDialog : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::uint32_t Color READ Color WRITE SetColor)
    Q_PROPERTY(std::uint32_t ARGBColor READ ARGBColor WRITE SetARGBColor)
    Q_PROPERTY(bool ApplyButtonVisible READ ApplyButtonVisible WRITE SetApplyButtonVisible)
    Q_PROPERTY(int ActivePage READ ActivePageIndex WRITE SetActivePage)
    Q_PROPERTY(int PaletteIndex READ PaletteIndex WRITE SetPaletteIndex)
    Q_PROPERTY(int PaletteColorIndex READ PaletteColorIndex WRITE SetPaletteColorIndex)
    Q_PROPERTY(QString Title READ Title WRITE SetTitle)

public:
    explicit TExColorDialog(QObject* owner = nullptr);
    ~TExColorDialog() override;

    // While the form is open, the colour it shows.
    TColor Color() const;
    // An open form always sees a change, even to the colour it shows.
    void SetColor(TColor color);
    // The opaque ARGB of Color (system colours resolved) with the alpha in the top byte.
    std::uint32_t ARGBColor() const;
    // Color from the red, green and blue bytes, the alpha from the top byte.
    void SetARGBColor(std::uint32_t argb);
    std::uint8_t Alpha() const { return m_alpha; }
    bool ApplyButtonVisible() const { return m_applyButtonVisible; }
    void SetApplyButtonVisible(bool visible);
    TColorDialogPages ActivePage() const { return m_activePage; }
    int ActivePageIndex() const { return m_activePage; }
    // Below 0 gives cdpHSBBrightness, above 5 cdpPalettes.
    void SetActivePage(int page);
    int PaletteIndex() const { return m_paletteIndex; }
    // Clamped to 0..50.
    void SetPaletteIndex(int index);
    int PaletteColorIndex() const { return m_paletteColorIndex; }
    // Clamped to 0..255.
    void SetPaletteColorIndex(int index);
    QString Title() const { return m_title; }
    void SetTitle(const QString& title);

    // Runs the modal form; true on OK, when the chosen values are kept. On
    // Cancel Color returns to the colour applied last, or to the one before.
    bool Execute();
    // The form while Execute runs; null otherwise.
    TColorSelectDlg* Form() const { return m_form; }

    // Fired by the apply button with the component as sender.
    std::function<void(TExColorDialog* sender)> OnApply;

private:
    friend class TColorSelectDlg;
    void prepareForm(TColorSelectDlg& form);
    void readBack(const TColorSelectDlg& form);

    TColor m_color = clWhite;
    std::uint8_t m_alpha = 255;
    bool m_applyButtonVisible = false;
    TColorDialogPages m_activePage = cdpHSBHue;
    int m_paletteIndex = 0;
    int m_paletteColorIndex = 0;
    QString m_title;
    QPointer<TColorSelectDlg> m_form;
};
