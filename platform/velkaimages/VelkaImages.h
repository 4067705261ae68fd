#pragma once

// The maker's icon library "VelkaImages": one large image list shared by
// every dialog and toolbar of the process. The library (VelkaImages.so) is
// loaded at run time and its entry points looked up by name; this header
// declares what they take and give.
//
// The image-list handle is a read-only description of the list: its image
// size and, per index, the pixels of one image (QImage::Format_ARGB32
// layout: one 32-bit 0xAARRGGBB value per pixel, rows top to bottom) or null
// for an index that holds no picture. A handle stays valid until the last
// GetVelkaImageListHandle has been balanced by ReleaseVelkaImageListHandle.

#include <cstdint>

extern "C" {

struct VelkaImageListData
{
    std::uint32_t structSize; // sizeof(VelkaImageListData), for later growth
    std::int32_t count;
    std::int32_t width;
    std::int32_t height;
    const std::uint32_t* const* images; // count entries
};

using VelkaImageListHandle = const VelkaImageListData*;

// The shared list, one reference more.
using TGetVelkaImageListHandle = VelkaImageListHandle (*)();
// One reference less; the list goes with the last one.
using TReleaseVelkaImageListHandle = void (*)();
// Names an image index with a text identifier (UTF-16, zero-terminated);
// returns the identifier's position, a known identifier keeping its place
// and taking the new index.
using TRegisterCustomImageIndex = std::int32_t (*)(const char16_t* id, std::int32_t imageIndex);
using TGetVelkaCustomImageCount = std::int32_t (*)();
// The identifier at a position; null beyond the last.
using TGetVelkaCustomImageId = const char16_t* (*)(std::int32_t position);
// The image index at a position; -1 beyond the last.
using TGetVelkaCustomImageIndex = std::int32_t (*)(std::int32_t position);
// The image index of an identifier; -1 when it is not registered.
using TFindVelkaCustomImage = std::int32_t (*)(const char16_t* id);

} // extern "C"

// Image indices that the plug-in and the host's map modes draw.
namespace VelkaImageIndex {
inline constexpr int Calculate = 264;
inline constexpr int ExportSpreadsheet = 273;
inline constexpr int PickPoint = 346;
// The map view's standard modes.
inline constexpr int ZoomIn = 348;
inline constexpr int ZoomOut = 349;
inline constexpr int Pan = 351;
inline constexpr int MeasureDistance = 354;
inline constexpr int MeasureArea = 355;
// The vector view's editing modes: figures, drawing new ones, their parts.
inline constexpr int EditFigures = 356;
inline constexpr int DrawFigures = 360;
inline constexpr int DefaultMode = 361;
inline constexpr int DataInput = 409;
inline constexpr int Flash = 410;
inline constexpr int Dictionaries = 473;
inline constexpr int Commutation = 676;
inline constexpr int EqualValues = 1024;
inline constexpr int DifferentValues = 1025;
inline constexpr int NoMode = 1051;
inline constexpr int FlashConnected = 1289;
inline constexpr int FlashConnectedNoValves = 1315;
inline constexpr int EditParts = 1404;
inline constexpr int Setup = 2752;
} // namespace VelkaImageIndex
