#pragma once

// Small container and display controls of the library's dialogs: a panel
// framed like an edit box (TPanelEx), a group box with a formatted caption
// (TGroupPanel), a group box whose header is a check box that switches the
// group (TCheckPanel), a self-sizing check box with a formatted caption
// (TCustomAutoButtonControl, TAutoCheckBox) and a box that shows one image of
// an image list (TImageListBox).
//
// An auto button control holds a real check box that shows only its glyph;
// the control draws the caption beside it, starting at the text indent
// |font size in points| / 3 + the indicator width + 4, and sizes itself to
// max(caption height + 4, indicator height) × (caption width + indent + DeltaWidth).

#include "sx/controls/FrmtText.h"

#include <QCheckBox>
#include <QPointer>
#include <QWidget>

class TCustomImageList;

// A panel that frames itself like an edit box while AutoBorder is on (and
// then never shows its caption); otherwise a raised panel with a centred caption.
class TPanelEx : public QWidget
{
    Q_OBJECT
public:
    explicit TPanelEx(QWidget* parent = nullptr);

    bool AutoBorder() const { return m_autoBorder; }
    void SetAutoBorder(bool autoBorder);
    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_autoBorder = true;
    QString m_caption;
};

// The check box inside an auto button control: its focus rectangle belongs to
// the parent's caption, so focus changes repaint the parent.
class TInternalCheckBox : public QCheckBox
{
    Q_OBJECT
public:
    explicit TInternalCheckBox(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

class TCustomAutoButtonControl : public QWidget
{
    Q_OBJECT
public:
    explicit TCustomAutoButtonControl(QWidget* parent = nullptr);

    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    TTextLabelStyle Style() const { return m_style; }
    void SetStyle(TTextLabelStyle style);
    int TopIndexOffset() const { return m_topIndexOffset; }
    void SetTopIndexOffset(int offset);
    int BottomIndexOffset() const { return m_bottomIndexOffset; }
    void SetBottomIndexOffset(int offset);
    bool HeaderMode() const { return m_headerMode; }
    void SetHeaderMode(bool headerMode);
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool autoSize);
    int DeltaWidth() const { return m_deltaWidth; }
    void SetDeltaWidth(int delta);
    bool Checked() const { return m_button->isChecked(); }
    void SetChecked(bool checked);
    bool TabStop() const { return m_button->focusPolicy() != Qt::NoFocus; }
    void SetTabStop(bool tabStop);

    // Where the caption starts.
    int TextIndent() const;
    // Sizes the control to its caption (with AutoSize) and places the box.
    void AdjustSize();
    QCheckBox* Button() const { return m_button; }
    // The control or its box has the focus.
    bool Focused() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    // A click on the box or the caption, with the control as sender.
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

    QSize measuredCaption() const;
    QCheckBox* m_button;

private:
    QString m_caption;
    TTextLabelStyle m_style = tlsFormattedEndEllipsis;
    int m_topIndexOffset = 2;
    int m_bottomIndexOffset = 2;
    bool m_headerMode = false;
    bool m_autoSize = true;
    int m_deltaWidth = 0;
};

class TAutoCheckBox : public TCustomAutoButtonControl
{
    Q_OBJECT
public:
    explicit TAutoCheckBox(QWidget* parent = nullptr);

    bool AllowGrayed() const { return m_button->isTristate(); }
    void SetAllowGrayed(bool allow) { m_button->setTristate(allow); }
    Qt::CheckState State() const { return m_button->checkState(); }
    void SetState(Qt::CheckState state) { m_button->setCheckState(state); }
};

// A group box whose caption may be formatted text; the frame's top line runs
// through the caption's middle (or the header's, for a check panel).
class TGroupPanel : public QWidget
{
    Q_OBJECT
public:
    explicit TGroupPanel(QWidget* parent = nullptr);

    virtual QString Caption() const { return m_caption; }
    virtual void SetCaption(const QString& caption);
    TTextLabelStyle Style() const { return m_style; }
    void SetStyle(TTextLabelStyle style);
    int TopIndexOffset() const { return m_topIndexOffset; }
    void SetTopIndexOffset(int offset);
    int BottomIndexOffset() const { return m_bottomIndexOffset; }
    void SetBottomIndexOffset(int offset);

    // Where the caption (or the header) lies.
    virtual QRect CaptionRect() const;
    // The y of the frame's top line.
    int FrameTop() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    virtual void Relayout();

    int m_headerMiddleY = 0;

private:
    QString m_caption;
    TTextLabelStyle m_style = tlsFormattedEndEllipsis;
    int m_topIndexOffset = 2;
    int m_bottomIndexOffset = 2;
};

// A group box whose header check box switches the group.
class TCheckPanel : public TGroupPanel
{
    Q_OBJECT
public:
    explicit TCheckPanel(QWidget* parent = nullptr);

    QString Caption() const override { return m_header->Caption(); }
    void SetCaption(const QString& caption) override;
    bool Checked() const { return m_header->Checked(); }
    // While the form loads no click is reported.
    void SetChecked(bool checked);
    Qt::CheckState State() const { return m_header->State(); }
    void SetState(Qt::CheckState state) { m_header->SetState(state); }
    bool AllowGrayed() const { return m_header->AllowGrayed(); }
    void SetAllowGrayed(bool allow) { m_header->SetAllowGrayed(allow); }
    int DeltaWidth() const { return m_header->DeltaWidth(); }
    void SetDeltaWidth(int delta) { m_header->SetDeltaWidth(delta); }
    // Sets the header's and the panel's state.
    void SetEnabled(bool enabled);

    TAutoCheckBox* Header() const { return m_header; }
    QRect CaptionRect() const override;

    // Form loading: while it lasts setting Checked reports no click.
    void beginLoading() { m_loading = true; }
    void Loaded() { m_loading = false; }
    bool isLoading() const { return m_loading; }

Q_SIGNALS:
    // A click on the header, with the panel as sender.
    void clicked();

protected:
    void Relayout() override;

private:
    TAutoCheckBox* m_header = nullptr;
    bool m_loading = false;
};

enum TDisableDrawMode : quint8 { ddmGray, ddmFade };

// Shows one image of an image list, centred or at the top-left corner.
class TImageListBox : public QWidget
{
    Q_OBJECT
public:
    explicit TImageListBox(QWidget* parent = nullptr);

    const TCustomImageList* Images() const { return m_images; }
    // Sizes the box to the list's images with AutoSize; a destroyed list is forgotten.
    void SetImages(TCustomImageList* images);
    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int index); // values below -1 become -1
    bool Center() const { return m_center; }
    void SetCenter(bool center);
    TDisableDrawMode DisableMode() const { return m_disableMode; }
    void SetDisableMode(TDisableDrawMode mode);
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool autoSize);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void adjust();

    QPointer<TCustomImageList> m_images;
    int m_imageIndex = 0;
    bool m_center = true;
    TDisableDrawMode m_disableMode = ddmGray;
    bool m_autoSize = true;
};
