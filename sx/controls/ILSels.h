#pragma once

// Picks an image from an image list by clicking it in a grid or by typing its
// index; without an index to return it browses the image library.

#include <QDialog>
#include <QPointer>

class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class TCustomImageList;

class TImageListSelectForm : public QDialog
{
    Q_OBJECT
public:
    TImageListSelectForm(TCustomImageList* images, bool browse, QWidget* parent = nullptr);

    QListWidget* ListBox = nullptr;
    QLabel* LabelInfo = nullptr;
    // -1 shows no value.
    QSpinBox* EditIndex = nullptr;
    QPushButton* ColorSelectorBack = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;

    QColor BackColor() const { return m_back; }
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
    QColor m_back;
    bool m_syncing = false;
};

// With index: true when confirmed, index receiving the choice (-1 for none).
// Without (browse mode): only how the dialog was closed.
bool SelectImage(TCustomImageList* images, int* index);
