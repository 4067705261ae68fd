#pragma once

// Assemblies: named, saved states of a page. An assembly keeps which part of the map the first view showed and
// at what scale, which layer was current, how the layer tree was arranged and, per layer, its visibility,
// expansion, transparency, clip region, projection and two opaque state blocks of the layer's class. Its
// parameters choose the aspects it covers (0 stands for all ten, 1023):
//
//     1 view centre and scale     16 Closed               256 renderer state block
//     2 current layer             32 Transparency         512 data state block
//     4 layer tree                64 clip region
//     8 Visible                  128 projection
//
// Assembly section (inside "Assembly_<i>"):
//
//   "Caption"         string    ""
//   "Description"     string    ""
//   "ImageIndex"      Integer   2624
//   "Parameters"      Integer   0
//   "LayerStates"     section   only with states: "Count" and "LayerState_<i>" per state
//   "ViewCenter"      2-D point
//   "ViewScale"       float     1.0
//   "CurrentLayerId"  Integer   -1
//   "LayerTree"       buffer    (ParentID, LayerID) pairs, little-endian int32, 8 bytes a pair
//
// Layer state section ("LayerState_<i>"):
//
//   "LayerSeqId"            Integer  0
//   "Visible"               Boolean  True
//   "Closed"                Boolean  False
//   "Transparency"          Integer  0
//   "Data"                  buffer
//   "Renderers"             buffer
//   "ClipRegion"            section  only for a region with a border
//   "Projected"             Boolean  False
//   "IndividualProjection"  Boolean  False
//   "Projection_ClassName"  string   only with a projection, then the section "Projection"

#include "sx/base/GeomDefs.h"
#include "sx/base/TwinSlots.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TClipRegion;
class TComposition;
class TCompositionLayer;
class TCompositionPage;
class TProjection;
class TPropertyStream;
class TAssembly;

enum TAssemblyParameter : std::uint16_t {
    apView = 1,
    apCurrentLayer = 2,
    apLayerTree = 4,
    apVisible = 8,
    apClosed = 16,
    apTransparency = 32,
    apClipRegion = 64,
    apProjection = 128,
    apRenderers = 256,
    apData = 512,
    apAll = 1023,
};

class TAssemblyLayerState
{
public:
    explicit TAssemblyLayerState(TAssembly* Assembly);
    ~TAssemblyLayerState();
    TAssemblyLayerState(const TAssemblyLayerState&) = delete;
    TAssemblyLayerState& operator=(const TAssemblyLayerState&) = delete;

    TAssembly* Assembly() const { return m_assembly; }
    bool Visible = true;
    bool Closed = false;
    std::uint8_t Transparency = 0;
    bool Projected = false;
    bool IndividualProjection = false;
    std::int32_t LayerSeqId = 0;
    QByteArray Renderers;
    QByteArray Data;
    // The automation twin (LayersAuto.h), when one is alive.
    TTwinSlot Twin;
    TClipRegion* ClipRegion() const { return m_clipRegion.get(); }
    TProjection* Projection() const { return m_projection.get(); }

    // What the assembly's parameters cover of Layer.
    void Capture(TCompositionLayer* Layer);
    void Apply(TCompositionLayer* Layer);
    // False for none.
    bool Differs(TCompositionLayer* Layer) const;

    void SaveToStream(TPropertyStream& Stream) const;
    void LoadFromStream(TPropertyStream& Stream);

private:
    std::uint16_t parameters() const;

    TAssembly* m_assembly;
    std::unique_ptr<TClipRegion> m_clipRegion;
    std::unique_ptr<TProjection> m_projection;
};

struct TAssemblyTreePair
{
    std::int32_t ParentID;
    std::int32_t LayerID;
    bool operator==(const TAssemblyTreePair&) const = default;
};

class TAssembly
{
public:
    // The most layer states a stored assembly may declare, and the most tree pairs.
    static constexpr int MaxStoredLayerStates = 1 << 22;
    static constexpr int MaxStoredTreePairs = 1 << 22;

    explicit TAssembly(TCompositionPage* Page);
    ~TAssembly();
    TAssembly(const TAssembly&) = delete;
    TAssembly& operator=(const TAssembly&) = delete;

    TCompositionPage* Page() const { return m_page; }
    TModelPoint ViewCenter {0, 0};
    double ViewScale = 0;
    QString Caption = QStringLiteral("Собрание");
    QString Description;
    int ImageIndex = 2624;
    std::uint16_t Parameters = 0;
    std::int32_t CurrentLayerId = 0;
    std::vector<TAssemblyTreePair> LayerTree;
    // The automation twin (LayersAuto.h), when one is alive.
    TTwinSlot Twin;

    int LayerStateCount() const { return int(m_layerStates.size()); }
    TAssemblyLayerState* LayerStates(int Index) const { return m_layerStates.at(std::size_t(Index)).get(); }

    // Replaces what the parameters cover by the page's present state; 0 means all.
    void Capture(std::uint16_t Parameters);
    // Brings the page back to the captured state. Layers that are gone are skipped; a tree pair that would put
    // a folder into itself or below itself is skipped.
    void Apply();
    // Some covered aspect of the page differs from the captured one; false for none.
    bool IsDifferent(TComposition* Composition) const;

    void SaveToStream(TPropertyStream& Stream) const;
    void LoadFromStream(TPropertyStream& Stream);

private:
    std::uint16_t effectiveParameters() const;
    void applyLayerTree();

    TCompositionPage* m_page;
    std::vector<std::unique_ptr<TAssemblyLayerState>> m_layerStates;
};
