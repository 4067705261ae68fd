#pragma once

// Picks an image from an image list by clicking it in a grid or by typing its
// index; without an index to return it browses the image library.

#include <QDialog>
#include <QPointer>

#include <QPushButton>

class QLabel;
class QListWidget;
class QSpinBox;
class TCustomImageList;
class TStorage;

// The background colour choice of the image grid; its Color (a TColor, the
// button face's system colour by default) is what the form's storage keeps.
class TColorSelectorButton : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(int Color READ Color WRITE SetColor)
public:
    explicit TColorSelectorButton(QWidget* parent = nullptr);
    int Color() const { return m_color; }
    void SetColor(int color);
    QColor color() const;

Q_SIGNALS:
    void colorChanged();

private:
    int m_color;
};

class TImageListSelectForm : public QDialog
{
    Q_OBJECT
public:
    TImageListSelectForm(TCustomImageList* images, bool browse, QWidget* parent = nullptr);

    QListWidget* ListBox = nullptr;
    QLabel* LabelInfo = nullptr;
    // -1 shows no value.
    QSpinBox* EditIndex = nullptr;
    TColorSelectorButton* ColorSelectorBack = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;
    // Keeps "ColorSelectorBack.Color" between runs.
    TStorage* Storage = nullptr;

    QColor BackColor() const;
    void SetBackColor(const QColor& color);
    int Selected() const;
    void Select(int index);
    // Ctrl+C: the selected index as decimal text on the clipboard.
    void CopyIndex() const;
    void LayoutColumns();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<TCustomImageList> m_images;
    bool m_syncing = false;
};

// With index: true when confirmed, index receiving the choice (-1 for none).
// Without (browse mode): only how the dialog was closed.
bool SelectImage(TCustomImageList* images, int* index);
