#pragma once

// Image lists filled from the module's own image strips: resources whose
// bytes are a zlib stream of a 32-bit little-endian byte count and a bitmap
// file of that many bytes. The images lie in a grid of cells of the list's
// size; magenta (255, 0, 255) is transparent.

#include "sx/controls/ImgLists.h"

#include "platform/core/Exception.h"
#include "sx/base/PrpStrms.h"

#include <QImage>
#include <QString>

#include <functional>

TV_DECLARE_EXCEPTION(EResNotFound, Exception);

// A published image list with no behaviour of its own; the tree views' list derives from it.
class TStandardImageList : public TCustomImageList
{
    Q_OBJECT
public:
    explicit TStandardImageList(QObject* owner = nullptr);
};

// Called for each cell with its index (row × columns + column); the callback
// may repaint the cell, or set skip so that it is not added.
using TImageStripCallback = std::function<void(TCustomImageList* list, int index, QImage& cell, bool& skip)>;

// Fills list from the strip resource of that name (the Qt resource
// ":/<name>"). Raises EResNotFound "Ресурс %s не найден" when there is none,
// EInvalidGraphic when its bytes hold no bitmap.
void LoadImageStrip(TCustomImageList* list, const QString& resourceName, const TImageStripCallback& callback = {});
// The same from the strip's bytes.
void LoadImageStripData(TCustomImageList* list, const QByteArray& compressed, const TImageStripCallback& callback = {});
