#pragma once

// The library's status bar: panels that show formatted ("$") or plain text,
// size themselves to their text or take the width left over, each with its own
// font, painted flicker-free into one off-screen picture. A bar in its
// simple-panel form shows one text over its whole width.
//
// Widths: an auto-sized panel wants its measured text + 7 (at least
// MinAutoWidth); with a granularity g its width stays while it lies within
// wanted .. wanted + 2g, else it becomes wanted + g. The floating panel takes
// max(0, bar width - (sum of auto widths + bar height + 4) - 6); fixed panels
// are not counted.

#include "sx/controls/FrmtText.h"

#include <QFont>
#include <QObject>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class TExStatusBar;

enum TExStatusPanelStyle : quint8 {
    spsFormatted = 0,
    spsFormattedEndEllipsis = 1,
    spsSimple = 2,
    spsSimpleEndEllipsis = 3,
    spsSimplePathEllipsis = 4,
    spsOwnerDraw = 5,
};

enum TStatusPanelBevel : quint8 { pbNone, pbLowered, pbRaised };

class TExStatusPanel : public QObject
{
    Q_OBJECT
public:
    explicit TExStatusPanel(TExStatusBar* bar);

    TExStatusBar* bar() const { return m_bar; }
    int index() const;

    QString Text() const { return m_text; }
    void SetText(const QString& text);
    int Width() const { return m_width; }
    void SetWidth(int width);
    Qt::Alignment Alignment() const { return m_alignment; }
    void SetAlignment(Qt::Alignment alignment);
    TStatusPanelBevel Bevel() const { return m_bevel; }
    void SetBevel(TStatusPanelBevel bevel);

    TExStatusPanelStyle Style() const { return m_style; }
    void SetStyle(TExStatusPanelStyle style);
    bool AutoSize() const { return m_autoSize; }
    // True clears FloatSize.
    void SetAutoSize(bool autoSize);
    bool FloatSize() const { return m_floatSize; }
    // True clears AutoSize and the FloatSize of every other panel of the bar.
    void SetFloatSize(bool floatSize);
    int MinAutoWidth() const { return m_minAutoWidth; }
    void SetMinAutoWidth(int width); // negative values become 0
    int AutoSizeGranularity() const { return m_granularity; }
    void SetAutoSizeGranularity(int granularity); // negative values become 0

    // The panel's own font; the bar's while ParentFont is set.
    QFont Font() const;
    // Copies font and clears ParentFont.
    void SetFont(const QFont& font);
    bool ParentFont() const { return m_parentFont; }
    // True takes a copy of the bar's font.
    void SetParentFont(bool parentFont);

private:
    friend class TExStatusBar;
    void changed(bool widths);

    TExStatusBar* m_bar;
    QString m_text;
    int m_width = 50;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    TStatusPanelBevel m_bevel = pbLowered;
    TExStatusPanelStyle m_style = spsFormattedEndEllipsis;
    bool m_autoSize = false;
    bool m_floatSize = false;
    int m_minAutoWidth = 0;
    int m_granularity = 0;
    QFont m_font;
    bool m_parentFont = true;
};

class TExStatusBar : public QWidget
{
    Q_OBJECT
public:
    explicit TExStatusBar(QWidget* parent = nullptr);
    ~TExStatusBar() override;

    // The panel collection.
    int PanelCount() const { return int(m_panels.size()); }
    // Null outside the collection.
    TExStatusPanel* Panel(int index) const;
    TExStatusPanel* AddPanel();
    void ClearPanels();

    bool SimplePanel() const { return m_simplePanel; }
    void SetSimplePanel(bool simple);
    QString SimpleText() const { return m_simpleText; }
    void SetSimpleText(const QString& text);
    TTextLabelStyle SimpleTextStyle() const { return m_simpleTextStyle; }
    void SetSimpleTextStyle(TTextLabelStyle style);
    bool SizeGrip() const { return m_sizeGrip; }
    void SetSizeGrip(bool sizeGrip);

    // Recomputes the automatic and floating widths and repaints.
    void UpdatePanelWidths();
    // The panel's rectangle in the bar, the simple panel's for -1.
    QRect PanelRect(int index) const;

    QSize sizeHint() const override;

Q_SIGNALS:
    // An owner-drawn panel, to be drawn into rect.
    void drawPanel(TExStatusBar* bar, TExStatusPanel* panel, QPainter* painter, const QRect& rect);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class TExStatusPanel;
    int autoWidth(const TExStatusPanel* panel) const;
    bool showsSizeGrip() const;
    void drawOnePanel(QPainter& painter, const QRect& rect, const TExStatusPanel* panel);

    std::vector<std::unique_ptr<TExStatusPanel>> m_panels;
    bool m_simplePanel = false;
    QString m_simpleText;
    TTextLabelStyle m_simpleTextStyle = tlsFormattedEndEllipsis;
    bool m_sizeGrip = true;
    bool m_updating = false;
};
