#include "sx/controls/ImgLists.h"

TVelkaImageList::TVelkaImageList(QObject* owner)
    : QObject(owner)
{
}

int TVelkaImageList::Count() const
{
    return 0;
}

QIcon TVelkaImageList::icon(int index) const
{
    return QIcon();
}
