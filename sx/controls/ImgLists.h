#pragma once

// The shared image list of the library's dialogs and toolbars. Its images
// come from the maker's icon library, bound once per process; until that
// binding exists a list is empty, and forms that use it still load and show
// no icons.

#include <QIcon>
#include <QObject>

class TVelkaImageList : public QObject
{
    Q_OBJECT
public:
    explicit TVelkaImageList(QObject* owner = nullptr);

    int Count() const;
    // An empty icon for an index the list does not hold.
    QIcon icon(int index) const;
};
