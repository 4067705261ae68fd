#pragma once

// The plug-in's data module: the components its windows find by name, the
// form-state storage manager "StorageManagerTorrevane" and the image list
// from which the dialogs' buttons draw.

#include <QObject>

class TStorageManager;
class TVelkaImageList;

class TFlowDataModule : public QObject
{
    Q_OBJECT
public:
    explicit TFlowDataModule(QObject* owner = nullptr);
    ~TFlowDataModule() override;

    TStorageManager* StorageManager1() const { return m_storageManager; }
    TVelkaImageList* VelkaImageList1() const { return m_imageList; }

private:
    TStorageManager* m_storageManager;
    TVelkaImageList* m_imageList;
};
