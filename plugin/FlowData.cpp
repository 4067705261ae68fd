/*
 * Builds the plug-in's data module: a storage manager and an image list, both created with the
 * module as owner and given the object names and storage settings by which other code can find
 * them.
 */
#include "plugin/FlowData.h"

#include "sx/base/Storages.h"
#include "sx/controls/VelkaResRegs.h"

TFlowDataModule::TFlowDataModule(QObject* owner)
    : QObject(owner)
    , m_storageManager(new TStorageManager(this))
    , m_imageList(new TVelkaImageList(this))
{
    setObjectName(QStringLiteral("FlowDataModule"));
    m_storageManager->setObjectName(QStringLiteral("StorageManager1"));
    m_storageManager->setCompany(QStringLiteral("Brennovik"));
    m_storageManager->setProduct(QStringLiteral("Torrevane"));
    m_storageManager->setVersion(QStringLiteral("1"));
    m_storageManager->setManagerName(QStringLiteral("StorageManagerTorrevane"));
    m_imageList->setObjectName(QStringLiteral("VelkaImageList1"));
}

TFlowDataModule::~TFlowDataModule() = default;
