#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class QPainter;
class QPaintDevice;

// Captions of the library's controls may carry a light escape notation: "$"
// and a code character switch to superscript or subscript, change the colour
// or the font style, or insert a symbol, a fraction or a character by its
// code ("H$_2$~O", "м$2", "$ic5$i0"). This unit measures and draws such text,
// draws plain text in the same controls, and turns formatted text into plain
// text for hints and accelerators.

namespace FrmtText {
Q_NAMESPACE

// How a control draws its caption: styles up to tlsFormattedEndEllipsis go
// through the formatted engine, the others draw plain text.
enum TTextLabelStyle : quint8 {
    tlsFormatted = 0,
    tlsFormattedEndEllipsis = 1,
    tlsSimple = 2,
    tlsSimpleEndEllipsis = 3,
    tlsSimplePathEllipsis = 4,
};
Q_ENUM_NS(TTextLabelStyle)

} // namespace FrmtText

using FrmtText::TTextLabelStyle;
using enum FrmtText::TTextLabelStyle;

// Where a run of formatted text sits relative to its line.
enum class FormattedScript { Normal, Superscript, Subscript };

// One piece of formatted text drawn with one font and one colour. Characters
// are placed one by one (no kerning), so that what is measured is what is drawn.
struct FormattedRun
{
    int line = 0;
    int x = 0; // left edge of the first character
    int top = 0; // top of the run's character cells
    int baseline = 0; // y of the base line the characters stand on
    QString text;
    QList<int> advances; // one per character (a surrogate pair counts as one)
    FormattedScript script = FormattedScript::Normal;
    QFont font;
    QColor color;
    int accelIndex = -1; // character drawn underlined as the accelerator, -1 none
    QRect clip; // drawing is clipped to it when valid
};

struct FormattedLayout
{
    QSize size; // widest line's width, height of all lines
    QList<FormattedRun> runs;
};

// What one call of the formatted engine lays out.
struct FormattedTextRequest
{
    QString text;
    QFont font;
    QColor color = Qt::black; // colour the text starts with
    // The right edge limits the text, the top is the first line's top, and
    // drawing is clipped to it (unless gdiPlus is set).
    QRect rect;
    int startX = 0;
    int bottomIndexOffset = 2;
    int topIndexOffset = 2;
    bool showAccelChar = false;
    bool enabled = true;
    bool endEllipsis = false;
    // The graphics-object flavour: "$i" falls back to black rather than to the
    // starting colour, indexes shrink by one pixel, nothing is clipped.
    bool gdiPlus = false;
    const QPaintDevice* device = nullptr; // whose resolution the metrics use; the screen when none
};

// Lays out formatted text without drawing it; every measuring and drawing
// operation below goes through it.
FormattedLayout layoutFormattedText(const FormattedTextRequest& request);
// Draws what layoutFormattedText produced.
void drawFormattedLayout(QPainter* painter, const FormattedLayout& layout);

// Measures formatted text in an unbounded rectangle with the given font (the
// painter's when none).
QSize MeasureFormattedText(QPainter* painter, const QString& text, bool showAccelChar, int bottomOffset = 2,
    int topOffset = 2, const QFont* font = nullptr);
QSize MeasureFormattedText(const QFont& font, const QString& text, bool showAccelChar, int bottomOffset = 2,
    int topOffset = 2, const QPaintDevice* device = nullptr);
QSize MeasureFormattedTextGP(const QFont& font, const QString& text, int bottomOffset, int topOffset,
    bool showAccelChar, const QPaintDevice* device = nullptr);

// Draws formatted text left, right or centred (Qt::AlignLeft, Qt::AlignRight,
// Qt::AlignHCenter) in rect, starting at its top; paints no background. The
// colour is the painter's pen colour; the painter's state is kept.
QSize DrawFormattedTextAligned(QPainter* painter, const QString& text, const QRect& rect, int bottomOffset = 2,
    int topOffset = 2, const QFont* font = nullptr, bool showAccelChar = false, bool enabled = true,
    bool endEllipsis = false, Qt::Alignment alignment = Qt::AlignLeft);
QSize DrawFormattedTextAlignedGP(QPainter* painter, const QFont& font, const QColor& textColor, int bottomOffset,
    int topOffset, bool showAccelChar, bool enabled, bool endEllipsis, Qt::Alignment alignment, const QRect& rect,
    const QString& text);

// Plain text with the painter's font and pen: tabs expanded, lines broken at
// line breaks only, the ellipsis of the style. The answer is the rectangle's
// width + 2 and its height, or the text's when measuring.
QSize DrawSimpleText(const QString& text, TTextLabelStyle style, QPainter* painter, bool measureOnly,
    bool showAccelChar, bool enabled, Qt::Alignment alignment, const QRect& rect);
QSize MeasureSimpleText(const QString& text, TTextLabelStyle style, const QFont& font, bool showAccelChar,
    Qt::Alignment alignment, const QRect& rect, const QPaintDevice* device = nullptr);

// Measures text in its style with the given font; on any failure size keeps
// its value.
void MeasureStyledText(const QString& text, TTextLabelStyle style, const QFont& font, QSize& size, int bottomOffset,
    int topOffset, bool showAccelChar, Qt::Alignment alignment, const QRect& rect,
    const QPaintDevice* device = nullptr);
// Unless transparent, fills rect first (with the background of window's parent
// when a window is given, else with the painter's brush made solid), then draws
// the text in its style with the painter's font and pen.
void DrawStyledText(const QString& text, TTextLabelStyle style, QPainter* painter, bool transparent, int bottomOffset,
    int topOffset, bool showAccelChar, bool enabled, Qt::Alignment alignment, const QRect& rect,
    const QWidget* window = nullptr);

// The text without escapes, each replaced by its plain form ("$o" -> "Ом").
QString StripFormattedText(const QString& text, bool dropEscapedAmpersands);

// The static text control of the library's dialogs: shows its caption
// formatted or plain, sizes itself to it, shows the whole caption as its hint
// when it does not fit, and hands the focus to focusControl on a click or on
// its accelerator key.
class TTextLabel : public QWidget
{
    Q_OBJECT
    // Published under the names the library's forms store them by.
    Q_PROPERTY(QString Caption READ caption WRITE setCaption)
    Q_PROPERTY(Qt::Alignment Alignment READ alignment WRITE setAlignment)
    Q_PROPERTY(bool AutoSize READ autoSize WRITE setAutoSize)
    Q_PROPERTY(bool AutoHint READ autoHint WRITE setAutoHint)
    Q_PROPERTY(FrmtText::TTextLabelStyle Style READ style WRITE setStyle)
    Q_PROPERTY(bool ShowAccelChar READ showAccelChar WRITE setShowAccelChar)
    Q_PROPERTY(QWidget* FocusControl READ focusControl WRITE setFocusControl)
    Q_PROPERTY(int TopIndexOffset READ topIndexOffset WRITE setTopIndexOffset)
    Q_PROPERTY(int BottomIndexOffset READ bottomIndexOffset WRITE setBottomIndexOffset)
    Q_PROPERTY(bool Transparent READ transparent WRITE setTransparent)
    Q_PROPERTY(QColor Color READ color WRITE setColor)

public:
    explicit TTextLabel(QWidget* parent = nullptr);
    TTextLabel(const QString& caption, QWidget* parent = nullptr);
    ~TTextLabel() override;

    QString caption() const { return m_caption; }
    void setCaption(const QString& caption);
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment alignment);
    bool autoSize() const { return m_autoSize; }
    void setAutoSize(bool autoSize);
    bool autoHint() const { return m_autoHint; }
    void setAutoHint(bool autoHint);
    TTextLabelStyle style() const { return m_style; }
    void setStyle(TTextLabelStyle style);
    bool showAccelChar() const { return m_showAccelChar; }
    void setShowAccelChar(bool show);
    QWidget* focusControl() const { return m_focusControl; }
    void setFocusControl(QWidget* control);
    int topIndexOffset() const { return m_topIndexOffset; }
    void setTopIndexOffset(int offset);
    int bottomIndexOffset() const { return m_bottomIndexOffset; }
    void setBottomIndexOffset(int offset);
    bool transparent() const { return m_transparent; }
    void setTransparent(bool transparent);
    QColor color() const;
    void setColor(const QColor& color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void clicked();
    void mouseEnter();
    void mouseLeave();

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    virtual void click();

private:
    QSize measuredSize() const;
    void adjust();
    void adjustAndRepaint();
    void updateShortcut();

    QString m_caption;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    bool m_autoSize = true;
    bool m_autoHint = true;
    TTextLabelStyle m_style = tlsFormattedEndEllipsis;
    bool m_showAccelChar = true;
    QPointer<QWidget> m_focusControl;
    int m_topIndexOffset = 2;
    int m_bottomIndexOffset = 2;
    bool m_transparent = true;
    bool m_adjusting = false;
    bool m_pressed = false;
    int m_shortcutId = 0;
};
