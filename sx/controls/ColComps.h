#pragma once

// The colour pickers of the library, built from small focusable panels. Each
// part renders its colour field into an off-screen bitmap, maps any point of
// the field to a colour, shows the chosen point with an inverting indicator
// (drawn with a not-xor raster operation, so it stays visible on any colour)
// and reports changes through change() (the system's OnChange):
// - TColorCircle: a vertical hue bar, a hue-by-saturation field or a hue wheel;
// - TColorMultiplier: a brightness strip for one colour;
// - TColorBar: a saturation-by-brightness square for one hue;
// - TColorCube: the colour cube seen along its grey diagonal, with handles on
//   the red, green and blue axes.
// HSV is the integer HSV of ColUtils (hue 0..359, saturation and value 0..255).
//
// Parts with a 5-pixel margin (the circle's WithControl, the multiplier and the
// square) keep their field inside it, so the indicator may reach the edges.

#include "sx/controls/ColUtils.h"

#include <QImage>
#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QWidget>

#include <optional>

#include <array>
#include <vector>

class QComboBox;
class QLabel;
class QPainter;

// The colour-picker cursor of the screen cursor list.
inline constexpr int crColorPicker = 139;

// A panel that paints off screen and fills itself with its parent's
// background (themes) or its own colour.
class TCustomBufferedPanel : public QWidget
{
    Q_OBJECT
public:
    explicit TCustomBufferedPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The colour the panel fills itself with.
    QColor panelColor() const;
};

class TBufferedPanel : public TCustomBufferedPanel
{
    Q_OBJECT
public:
    explicit TBufferedPanel(QWidget* parent = nullptr);
    bool Locked() const { return m_locked; }
    void SetLocked(bool locked) { m_locked = locked; }

private:
    bool m_locked = false;
};

class TColorPanel : public TCustomBufferedPanel
{
    Q_OBJECT
public:
    explicit TColorPanel(QWidget* parent = nullptr);

    // The colour of the field point (x, y); valid is false where the field has none.
    virtual void GetColorAt(int x, int y, TRGBTriple& bgr, bool& valid) const;
    TColor ColorAt(int x, int y, bool& valid) const;

    // The rendered field (rendered first when it is out of date).
    const QImage& Bitmap();

Q_SIGNALS:
    void change();

protected:
    // Sizes the bitmap to the client area.
    virtual void UpdateGeometry();
    // Fills the bitmap with the edit-field background; parts draw their field on it.
    virtual void RenderBitmap();
    // Draws the part's indicator on the composed picture (not-xor is set).
    virtual void DrawIndicator(QPainter& painter);
    // A key of the part: arrows, Page Up/Down; Ctrl makes the step 1.
    virtual void HandleKey(int key, Qt::KeyboardModifiers modifiers);
    // Mouse press or drag at a client point.
    virtual void MouseAt(QPoint point);
    // Whether the colour-picker cursor shows when hovering at a client point.
    virtual bool NearIndicator(QPoint point) const;

    // Brings the geometry up to the current size (a hidden widget gets no resize event).
    void ensureGeometry();
    void invalidateRender();

public:
    // Renders the field again at the next paint (its colours depend on a linked part).
    void RenderAgain() { invalidateRender(); }

protected:
    static int keyStep(Qt::KeyboardModifiers modifiers) { return modifiers.testFlag(Qt::ControlModifier) ? 1 : 10; }
    // point moved a key step by an arrow key; none for another key.
    static std::optional<QPoint> arrowMoved(QPoint point, int key, Qt::KeyboardModifiers modifiers);
    void setPixel(int x, int y, const TRGBTriple& bgr);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    QImage m_bitmap;
    QSize m_geometrySize;
    bool m_renderNeeded = true;
    bool m_dragging = false;
};

class TColorMultiplier;

enum TColorCircleType { ccVerticalBar = 0, ccHorizontalBar = 1, ccCircle = 2 };

class TColorCircle : public TColorPanel
{
    Q_OBJECT
public:
    explicit TColorCircle(QWidget* parent = nullptr);

    TColorCircleType ColorCircleType() const { return m_type; }
    void SetColorCircleType(TColorCircleType type);
    int InsideRadius() const { return m_insideRadius; }
    void SetInsideRadius(int radius);
    bool WithControl() const { return m_withControl; }
    void SetWithControl(bool withControl);
    bool DecLightness() const { return m_decLightness; }
    void SetDecLightness(bool decLightness);
    TColorMultiplier* ColorMultiplier() const { return m_multiplier; }
    void SetColorMultiplier(TColorMultiplier* multiplier);

    TColor Color() const { return m_color; }
    // When changed: the indicator moves to the colour, the multiplier follows,
    // the part repaints and change() fires.
    void SetColor(TColor color);
    // Stores and fires without moving the indicator (after a pick).
    void SetPickedColor(TColor color);
    // Takes the colour at the indicator, with the multiplier's current value.
    void RepickColor();
    // Places the indicator at a field point (the wheel pulls it onto the disc).
    void MoveIndicator(QPoint point);

    QPoint Indicator() const { return m_indicator; }
    QRect Field() const { return m_field; }
    int Radius() const { return m_radius; }

    void GetColorAt(int x, int y, TRGBTriple& bgr, bool& valid) const override;

protected:
    void UpdateGeometry() override;
    void RenderBitmap() override;
    void DrawIndicator(QPainter& painter) override;
    void HandleKey(int key, Qt::KeyboardModifiers modifiers) override;
    void MouseAt(QPoint point) override;
    bool NearIndicator(QPoint point) const override;

private:
    struct WheelPixel
    {
        std::int16_t hue = -1; // -1: no colour
        std::int16_t saturation = 0;
    };
    int multipliedValue() const;
    // Hue and saturation of a wheel point; false off the disc or inside InsideRadius.
    bool wheelPoint(int x, int y, int& hue, int& saturation) const;
    const std::vector<WheelPixel>& wheelPixels();
    void placeIndicatorFromColor();
    void turnOnWheel(int key, Qt::KeyboardModifiers modifiers);

    TColorCircleType m_type = ccVerticalBar;
    int m_insideRadius = 0;
    bool m_withControl = false;
    bool m_decLightness = false;
    TColorMultiplier* m_multiplier = nullptr;
    TColor m_color = clWhite;
    QPoint m_indicator;
    QRect m_field;
    int m_centerX = 0;
    int m_centerY = 0;
    int m_radius = 0;
    // Polar position of keyboard moves on the wheel, so that rounding does not drift.
    bool m_polarValid = false;
    double m_polarDistance = 0;
    double m_polarAngle = 0;
    // The wheel's hue and saturation per field pixel, for radius and inside radius m_wheelKey.
    std::vector<WheelPixel> m_wheelPixels;
    QSize m_wheelKey;
};

class TColorMultiplier : public TColorPanel
{
    Q_OBJECT
public:
    explicit TColorMultiplier(QWidget* parent = nullptr);

    double Value() const { return m_value; }
    // Clamps to 0..1; when changed repaints and fires change().
    void SetValue(double value);
    // Sets the value silently (the linked part already knows it).
    void SetValueQuietly(double value);
    TColor MultiColor() const { return m_multiColor; }
    // Takes the colour's value as Value (no event); the strip shows the
    // colour at full value.
    void SetMultiColor(TColor color);
    TColor FullColor() const { return m_fullColor; }

    // Set by the composite control while it pushes a value into the strip.
    bool IgnoreChange = false;

protected:
    void RenderBitmap() override;
    void DrawIndicator(QPainter& painter) override;
    void HandleKey(int key, Qt::KeyboardModifiers modifiers) override;
    void MouseAt(QPoint point) override;
    bool NearIndicator(QPoint point) const override;

private:
    int indicatorY() const;

    double m_value = 1;
    TColor m_multiColor = clWhite;
    TColor m_fullColor = clWhite;
};

class TColorBar : public TColorPanel
{
    Q_OBJECT
public:
    explicit TColorBar(QWidget* parent = nullptr);

    int Hue() const { return m_hue; }
    // Takes the colour's hue; renders again when it changed.
    void SetHue(TColor color);
    // Moves the indicator to the colour's saturation and value.
    void SetColor(TColor color);
    int Saturation() const;
    int Brightness() const;
    // Places the indicator at a point relative to the margin, clamped.
    void MoveIndicator(QPoint point);
    QPoint Indicator() const { return m_indicator; }

    void GetColorAt(int x, int y, TRGBTriple& bgr, bool& valid) const override;

protected:
    void UpdateGeometry() override;
    void RenderBitmap() override;
    void DrawIndicator(QPainter& painter) override;
    void HandleKey(int key, Qt::KeyboardModifiers modifiers) override;
    void MouseAt(QPoint point) override;
    bool NearIndicator(QPoint point) const override;

private:
    int spanX() const { return width() - 10; }
    int spanY() const { return height() - 10; }

    int m_hue = 0;
    QPoint m_indicator;
    QSize m_lastSpan;
};

// The colour space as an isometric cube seen along its grey diagonal: the
// three faces that meet at the black corner (additive) or, with Decremental,
// at the white corner (subtractive: every component shown and edited as 255
// minus itself). Red points up, green down-left, blue down-right.
class TColorCube : public TColorPanel
{
    Q_OBJECT
public:
    explicit TColorCube(QWidget* parent = nullptr);

    bool Decremental() const { return m_decremental; }
    void SetDecremental(bool decremental);
    TColorMultiplier* ColorMultiplier() const { return m_multiplier; }
    void SetColorMultiplier(TColorMultiplier* multiplier) { m_multiplier = multiplier; }

    TColor Color() const { return m_color; }
    // When it differs: stored, change() fires, the cube repaints.
    void SetColor(TColor color);
    // The normalised components scaled by the multiplier's value (no event).
    void ApplyMultiplier();
    // The handle under a client point: -1 none, 0 red, 1 green, 2 blue.
    int HandleAt(int x, int y) const;
    // Where a component's handle sits (0 red, 1 green, 2 blue).
    QPoint HandlePosition(int component) const;
    int AxisLength() const { return m_axisLength; }
    QPoint Center() const { return {m_centerX, m_centerY}; }

    void GetColorAt(int x, int y, TRGBTriple& bgr, bool& valid) const override;

protected:
    void UpdateGeometry() override;
    void RenderBitmap() override;
    void DrawIndicator(QPainter& painter) override;
    void HandleKey(int key, Qt::KeyboardModifiers modifiers) override;
    void MouseAt(QPoint point) override;
    bool NearIndicator(QPoint point) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int shown(int component) const;
    // The colour of a point of the hexagon.
    TRGBTriple cubeBytes(int x, int y) const;
    void dragTo(QPoint point);
    void drawSmoothLine(QImage& image, QPointF from, QPointF to, TColor color) const;
    void drawBoxEdges(QImage& image) const;

    bool m_decremental = false;
    TColorMultiplier* m_multiplier = nullptr;
    TColor m_color = clBlack;
    double m_normalised[3] = {0, 0, 0};
    int m_centerX = 0;
    int m_centerY = 0;
    int m_axisLength = 0;
    QPolygon m_hexagon;
    int m_dragHandle = -1;
};

// The colour picker of the colour dialog's pages: one ColorValue shown in one
// of six ways, each a page of parts kept consistent with it, and change() on
// every change of ColorValue.
enum TColorControlType : std::uint8_t {
    ctHSBHue = 0,
    ctHSBBrightness = 1,
    ctHSBWheel = 2,
    ct3DAdditive = 3,
    ct3DSubtractive = 4,
    ctPalette = 5
};

class TPaletteGrid;

class TColorControls : public TCustomBufferedPanel
{
    Q_OBJECT
public:
    explicit TColorControls(QWidget* parent = nullptr);
    ~TColorControls() override;

    TColorControlType ColorControlType() const { return m_type; }
    void SetColorControlType(TColorControlType type);
    TColor ColorValue() const { return m_colorValue; }
    // When changed: the visible page's parts follow (unless the change came
    // from them) and change() fires.
    void SetColorValue(TColor color);
    // The chosen ramp 0..50; a write is clamped.
    int PaletteIndex() const;
    void SetPaletteIndex(int index);
    // The chosen grid cell, row × 16 + column; a write of a cell the ramp
    // cannot give is ignored.
    int PaletteColorIndex() const;
    void SetPaletteColorIndex(int index);

    // The parts, for the dialog and for tests.
    TColorBar* HueSquare() const { return m_square; }
    TColorCircle* HueBar() const { return m_hueBar; }
    TColorCircle* Circle() const { return m_circle; }
    TColorMultiplier* CircleMultiplier() const { return m_circleMultiplier; }
    TColorCube* Cube() const { return m_cube; }
    TColorMultiplier* CubeMultiplier() const { return m_cubeMultiplier; }
    QComboBox* PaletteCombo() const { return m_combo; }
    QWidget* PaletteGrid() const;
    QWidget* VisiblePage() const;

    // The ramp's preview strip of that size (cached per ramp).
    const QImage& RampPreview(int ramp, QSize size);

Q_SIGNALS:
    void change();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TPaletteGrid;
    void createParts();
    void wireParts();
    void showPageOfType();
    void setPartsFromValue();
    void layoutParts();
    void pushValue(TColor color);
    void rampChanged();

    TColorControlType m_type = ctHSBHue;
    TColor m_colorValue = clWhite;
    bool m_updating = false;
    TBufferedPanel* m_huePage = nullptr;
    TBufferedPanel* m_circlePage = nullptr;
    TBufferedPanel* m_cubePage = nullptr;
    TBufferedPanel* m_palettePage = nullptr;
    TColorBar* m_square = nullptr;
    TColorCircle* m_hueBar = nullptr;
    TColorCircle* m_circle = nullptr;
    TColorMultiplier* m_circleMultiplier = nullptr;
    TColorCube* m_cube = nullptr;
    TColorMultiplier* m_cubeMultiplier = nullptr;
    QLabel* m_paletteLabel = nullptr;
    QComboBox* m_combo = nullptr;
    TPaletteGrid* m_grid = nullptr;
    std::array<QImage, ColorRampCount> m_previews;
};

// Registers the start-up procedure that installs the colour-picker cursor
// (once per process; the unit does it when it is loaded).
void InitializeColorControls();
// Installs the picture "COLOR_DIALOG_COLORSELECT" as screen cursor 139.
void LoadColorPickerCursor();
