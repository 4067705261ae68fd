/*
 * Loads the icon library at run time, looks up its entry points and presents its image data as an
 * image list. The binding is made once, on first use, and a failed load is kept just like a
 * successful one. Each list asks for the handle when constructed, and Count checks that handle
 * before image reads pixels through it.
 */
#include "sx/controls/VelkaResRegs.h"

#include "sx/base/FileUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace {

constexpr const char* LibraryName = "VelkaImages.so";

template<class F> void bind(void* module, const char* name, F& entry)
{
    // dlsym gives null for a name the library does not export, so an entry has to be tested before
    // it is called.
    entry = reinterpret_cast<F>(dlsym(module, name));
}

TVelkaBinding makeBinding()
{
    TVelkaBinding binding;
    QString path = VelkaImagesMakerPath();
    // The choice rests on existence alone: the copy beside the executable is taken only when the
    // common one is not there.
    if (!QFileInfo::exists(path)) {
        path = QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(LibraryName));
    }
    // Kept for the life of the process: lists may outlive any one owner.
    binding.module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!binding.module) {
        return binding;
    }
    binding.path = path;
    bind(binding.module, "GetVelkaImageListHandle", binding.GetVelkaImageListHandle);
    bind(binding.module, "ReleaseVelkaImageListHandle", binding.ReleaseVelkaImageListHandle);
    bind(binding.module, "RegisterCustomImageIndex", binding.RegisterCustomImageIndex);
    bind(binding.module, "GetVelkaCustomImageCount", binding.GetVelkaCustomImageCount);
    bind(binding.module, "GetVelkaCustomImageId", binding.GetVelkaCustomImageId);
    bind(binding.module, "GetVelkaCustomImageIndex", binding.GetVelkaCustomImageIndex);
    bind(binding.module, "FindVelkaCustomImage", binding.FindVelkaCustomImage);
    return binding;
}

} // namespace

QString VelkaImagesMakerPath()
{
    // No separator is added here, so the folder path has to end with one.
    return GetSpecialFolderPath(CSIDL_PROGRAM_FILES_COMMON, true) + QStringLiteral("Brennovik/7.0/Bin/")
        + QString::fromLatin1(LibraryName);
}

const TVelkaBinding& VelkaBinding()
{
    static const TVelkaBinding binding = makeBinding();
    return binding;
}

TVelkaImageList::TVelkaImageList(QObject* owner)
    : TCustomImageList(owner)
{
    if (const auto get = VelkaBinding().GetVelkaImageListHandle) {
        m_handle = get();
        // A smaller structSize means fields may be missing, so width and height are left unread.
        if (m_handle && m_handle->structSize >= sizeof(VelkaImageListData)) {
            SetSize(m_handle->width, m_handle->height);
        }
    }
}

TVelkaImageList::~TVelkaImageList()
{
    // The reference was taken only where the entry point was there to take it.
    if (VelkaBinding().GetVelkaImageListHandle) {
        if (const auto release = VelkaBinding().ReleaseVelkaImageListHandle) {
            release();
        }
    }
}

int TVelkaImageList::Count() const
{
    return m_handle && m_handle->structSize >= sizeof(VelkaImageListData) ? std::max(0, m_handle->count) : 0;
}

QImage TVelkaImageList::image(int index) const
{
    // The order matters: with a null handle Count() is 0, so index 0 already fails the range test
    // and the handle is not dereferenced.
    if (index < 0 || index >= Count() || !m_handle->images || !m_handle->images[index]) {
        return {};
    }
    // The library keeps the pixels; the copy makes the image independent of the handle's life.
    return QImage(reinterpret_cast<const uchar*>(m_handle->images[index]), m_handle->width, m_handle->height,
        m_handle->width * 4, QImage::Format_ARGB32)
        .copy();
}
