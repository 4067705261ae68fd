#pragma once

// The image list of the class library: images of one size, addressed by
// index, drawn by the toolbars, tree views and buttons that take a list.
// Subclasses decide where the images come from (VelkaResRegs.h, StdImgs.h).

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>

class TCustomImageList : public QObject
{
    Q_OBJECT
public:
    explicit TCustomImageList(QObject* owner = nullptr);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // Changing the size drops the images, as the class library's list does.
    void SetSize(int width, int height);

    virtual int Count() const;
    // A null image for an index the list does not hold.
    virtual QImage image(int index) const;
    // An empty icon for an index the list does not hold.
    QIcon icon(int index) const;

    // Adds the images of a strip: the strip is cut into cells of the list's
    // width (a rest narrower than a cell is left out), pixels of the mask
    // colour becoming transparent. Answers the index of the first image added.
    int AddMasked(const QImage& strip, QColor mask);
    void Clear();

private:
    int m_width = 16;
    int m_height = 16;
    QList<QImage> m_images;
};
