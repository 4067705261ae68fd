#pragma once

// One process-wide icon list for code that needs the icons without a form of
// its own: a hidden form holding a TVelkaImageList named "ImageList",
// created on the first request and made again after it has gone.

#include <QWidget>

class TVelkaImageList;

class TVelkaImageResources : public QWidget
{
    Q_OBJECT
public:
    TVelkaImageResources();
    ~TVelkaImageResources() override;

    TVelkaImageList* ImageList() const { return m_imageList; }

private:
    TVelkaImageList* m_imageList;
};

TVelkaImageResources* SharedImageResources();
TVelkaImageList* SharedImageList();
