#pragma once

// The binding of the maker's icon library and the image list that shows it.
//
// The library "VelkaImages.so" holds one large image list that every dialog
// and toolbar of the process draws from. It is looked for in the maker's
// folder under the common program-files folder ("Brennovik/7.0/Bin/"), else
// beside the program, loaded once and never unloaded; its seven entry points
// are bound by name. Without the library, or without an entry point, image
// lists stay empty and forms still load: nothing is shown or raised.

#include "sx/controls/ImgLists.h"

#include "platform/velkaimages/VelkaImages.h"

#include <QString>

// The entry points found, each null when missing.
struct TVelkaBinding
{
    void* module = nullptr;
    QString path;
    TGetVelkaImageListHandle GetVelkaImageListHandle = nullptr;
    TReleaseVelkaImageListHandle ReleaseVelkaImageListHandle = nullptr;
    TRegisterCustomImageIndex RegisterCustomImageIndex = nullptr;
    TGetVelkaCustomImageCount GetVelkaCustomImageCount = nullptr;
    TGetVelkaCustomImageId GetVelkaCustomImageId = nullptr;
    TGetVelkaCustomImageIndex GetVelkaCustomImageIndex = nullptr;
    TFindVelkaCustomImage FindVelkaCustomImage = nullptr;
};

// Where the library is looked for first: the maker's folder.
QString VelkaImagesMakerPath();
// The binding, made on the first call.
const TVelkaBinding& VelkaBinding();

// Each list holds one reference to the library's single list while it lives.
class TVelkaImageList : public TCustomImageList
{
    Q_OBJECT
public:
    explicit TVelkaImageList(QObject* owner = nullptr);
    ~TVelkaImageList() override;

    int Count() const override;
    QImage image(int index) const override;
    // The library's list this one shows; null without the library.
    VelkaImageListHandle Handle() const { return m_handle; }

private:
    VelkaImageListHandle m_handle = nullptr;
};
