#include "sx/compositions/CompositionLayers.h"

#include "sx/base/FileClients.h"
#include "sx/base/PrpStrms.h"
#include "sx/base/Undos.h"
#include "sx/compositions/CompositionPages.h"
#include "sx/compositions/FolderLayers.h"
#include "sx/compositions/LayeredCompositions.h"
#include "sx/geometry/Projctns.h"

#include <QPainter>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>

namespace {

const QString DefaultLayerCaption = QStringLiteral("Слой");

QString captionUndoText()
{
    return QStringLiteral("Изменение имени слоя");
}

QString visibilityUndoText()
{
    return QStringLiteral("Изменение видимости слоя");
}

} // namespace

std::vector<int> StoredSectionIndexes(TPropertyStream& Stream, const QString& Prefix, int Count)
{
    std::vector<int> indexes;
    for (int i = 0;; ++i) {
        std::uint8_t type = 0;
        QString name;
        if (!Stream.GetItemInfo(i, type, name)) {
            break;
        }
        if (type != psiSection || !name.startsWith(Prefix)) {
            continue;
        }
        bool ok = false;
        const int index = QStringView(name).mid(Prefix.size()).toInt(&ok);
        // Only the form IntToStr writes: no sign, no leading zeros.
        if (ok && index >= 0 && index < Count && QString::number(index) == QStringView(name).mid(Prefix.size())) {
            indexes.push_back(index);
        }
    }
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
}

// ---------------------------------------------------------------------------
// Class references

bool TCompositionLayerClass::InheritsFrom(const TCompositionLayerClass& Other) const
{
    for (const TCompositionLayerClass* cls = this; cls; cls = cls->Parent()) {
        if (cls == &Other) {
            return true;
        }
    }
    return false;
}

TCompositionLayer* TCompositionLayerClass::CreateNamed(
    TCompositionPage* Page, const QString&, bool, int, TFolderLayer* Parent) const
{
    return Create(Page, Parent);
}

TCompositionLayer* TCompositionLayerClass::CreateForFile(
    TCompositionPage* Page, const QString&, TFolderLayer* Parent) const
{
    return Create(Page, Parent);
}

TCompositionLayer* TCompositionLayerClass::CreateFromFile(
    TCompositionPage* Page, TFolderLayer* Parent, const QString& FileName) const
{
    return CreateForFile(Page, FileName, Parent);
}

QUuid TCompositionLayerBaseClass::GetClassID() const
{
    throw ECompositionLayerError(QStringLiteral("Абстрактная ошибка"));
}

TCompositionLayer* TCompositionLayerBaseClass::Create(TCompositionPage* Page, TFolderLayer* Parent) const
{
    return TCompositionLayer::AfterConstruction(new TCompositionLayer(Page, Parent));
}

const TCompositionLayerClass& TCompositionLayer::StaticClass()
{
    static const TCompositionLayerBaseClass cls;
    return cls;
}

QUuid TCompositionLayer::StaticClassID()
{
    return StaticClass().GetClassID();
}

const TCompositionLayerClass& TCompositionLayer::ClassType() const
{
    return StaticClass();
}

// ---------------------------------------------------------------------------
// Companions

TLayerClipRegion::TLayerClipRegion(TCompositionLayer* Layer, ComPtr<IObjectEvents> Owner)
    : TClipRegion(std::move(Owner))
    , m_layer(Layer)
{
}

QString TLayerClipRegion::GetName() const
{
    if (!Name.isEmpty()) {
        return Name;
    }
    if (!m_layer->Parent() && m_layer->Page() && m_layer->Page()->RootFolder() == m_layer) {
        return QStringLiteral("Зона отсечения карты");
    }
    return QStringLiteral("Зона отсечения слоя \"%1\"").arg(m_layer->Caption());
}

TCompositionLayerAffine::TCompositionLayerAffine(TCompositionLayer* Layer)
    : m_layer(Layer)
{
}

void TCompositionLayerAffine::Changed()
{
    if (TLayeredComposition* composition = m_layer->Composition()) {
        composition->SetModified(true);
    }
}

void TLayerProjectionTransformationStep::Forward(int Count, const TModelPoint* Src, TModelPoint* Dst) const
{
    if (const TProjection* projection = m_layer->GetEffectiveProjection()) {
        projection->Forward(Count, Src, Dst);
    } else if (Src != Dst && Count > 0) {
        std::copy_n(Src, Count, Dst);
    }
}

void TLayerProjectionTransformationStep::Inverse(int Count, const TModelPoint* Src, TModelPoint* Dst) const
{
    if (const TProjection* projection = m_layer->GetEffectiveProjection()) {
        projection->Inverse(Count, Src, Dst);
    } else if (Src != Dst && Count > 0) {
        std::copy_n(Src, Count, Dst);
    }
}

void TLayerAffineTransformationStep::Forward(int Count, const TModelPoint* Src, TModelPoint* Dst) const
{
    m_layer->Affine().Transform(Count, Src, Dst);
}

void TLayerAffineTransformationStep::Inverse(int Count, const TModelPoint* Src, TModelPoint* Dst) const
{
    m_layer->Affine().InverseTransform(Count, Src, Dst);
}

// ---------------------------------------------------------------------------
// The layer

TCompositionLayer::TCompositionLayer(TCompositionPage* Page, TFolderLayer* Parent)
    : TCompositionOwnedObject(Page)
    , m_page(Page)
    , m_composition(Page ? Page->Composition() : nullptr)
    , m_parent(nullptr)
    , m_caption(DefaultLayerCaption)
    , m_instanceGUID(QUuid::createUuid())
{
    m_clipRegion = std::make_unique<TLayerClipRegion>(this, static_cast<IObjectEvents*>(this));
    m_affine = std::make_unique<TCompositionLayerAffine>(this);
    m_affineStep = std::make_unique<TLayerAffineTransformationStep>(this);
    m_projectionStep = std::make_unique<TLayerProjectionTransformationStep>(this);
    if (Parent) {
        Parent->attach(Parent->Count(), this);
    }
}

TCompositionLayer* TCompositionLayer::AfterConstruction(TCompositionLayer* Layer)
{
    if (Layer->m_composition) {
        try {
            Layer->m_composition->DoLayerAdded(Layer);
        } catch (...) {
            delete Layer;
            throw;
        }
    }
    return Layer;
}

TCompositionLayer* LayerAfterConstruction(TCompositionLayer* Layer)
{
    return TCompositionLayer::AfterConstruction(Layer);
}

TCompositionLayerGui* TCompositionLayer::Gui() const
{
    // Made here rather than in the constructor, where the layer is not yet of its own class.
    if (!m_gui) {
        m_gui = GetLayerGuiClass(ClassType()).Create(const_cast<TCompositionLayer*>(this));
    }
    return m_gui.get();
}

TCompositionLayer::~TCompositionLayer()
{
    if (m_composition && !m_composition->m_destroying) {
        try {
            m_composition->DoLayerRemoved(this);
        } catch (...) {
            // A handler cannot stop a layer from going.
        }
    }
    if (FileClient) {
        ReleaseFileClient(FileClient, true);
    }
    m_gui.reset();
    m_affine.reset();
    m_affineStep.reset();
    m_projection.reset();
    m_projectionStep.reset();
    if (m_parent) {
        m_parent->detach(this);
    }
    if (m_page && m_page->CurrentLayer() == this) {
        m_page->LayerRemoved(this);
    }
    m_clipRegion.reset();
}

void TCompositionLayer::ObjectChanged(TUnknownObject* Sender, std::uint32_t Flags)
{
    TCompositionOwnedObject::ObjectChanged(Sender, Flags);
    if (m_clipRegion && Sender == m_clipRegion.get()) {
        ClipRegionChanged();
    }
}

IDispatch* TCompositionLayer::GetComObject()
{
    return nullptr;
}

std::uint8_t TCompositionLayer::GetCheckState() const
{
    return m_visible ? lcsShown : lcsHidden;
}

TModelRect TCompositionLayer::GetExtent() const
{
    return EmptyModelRect;
}

TFileClient* TCompositionLayer::GetFileClientOfType(int TypeId) const
{
    return FileClient && FileClient->FileType == TypeId ? FileClient : nullptr;
}

bool TCompositionLayer::HasFileClient() const
{
    return FileClient != nullptr;
}

TFileClient* TCompositionLayer::GetFileClient(int) const
{
    return FileClient;
}

bool TCompositionLayer::GetModified() const
{
    return m_modified;
}

void TCompositionLayer::SetModified(bool Value)
{
    if (m_modified == Value) {
        return;
    }
    m_modified = Value;
    if (Value && m_composition) {
        m_composition->SetModified(true);
    }
    Changed(ccLayerProperties);
}

QString TCompositionLayer::GetFileName() const
{
    return FileClient ? FileClient->FileName : QString();
}

void TCompositionLayer::Draw(QPainter& Canvas, TCoordinateTransformator& Transformator, TDrawPhase DrawPhase,
    std::uint32_t TimeOverTick, bool FlagA, bool FlagB, std::unique_ptr<TUpdateData>& UpdateData, bool& Finished)
{
    Finished = true;
    switch (DrawPhase) {
    case dpStarting:
        UpdateData.reset();
        UpdateData = std::make_unique<TCompositionLayerUpdateContentData>();
        break;
    case dpDrawing: {
        auto* data = dynamic_cast<TCompositionLayerUpdateContentData*>(UpdateData.get());
        if (!data) {
            // Drawing that was never started: start it now, so that the cursors are those of a start.
            UpdateData = std::make_unique<TCompositionLayerUpdateContentData>();
            data = static_cast<TCompositionLayerUpdateContentData*>(UpdateData.get());
        }
        DrawContent(
            Canvas, Transformator, TimeOverTick, FlagA, FlagB, data->Cursor1, data->Cursor2, data->Cursor3, Finished);
        break;
    }
    case dpFinishing:
        UpdateData.reset();
        break;
    }
}

void TCompositionLayer::DrawContent(
    QPainter&, TCoordinateTransformator&, std::uint32_t, bool, bool, int&, int&, int&, bool& Finished)
{
    Finished = true;
}

TFlatRect TCompositionLayer::GetCompositionExtent()
{
    const TModelRect extent = GetExtent();
    if (IsDoubleRectEmpty(extent) || !m_composition) {
        return EmptyFlatRect;
    }
    TCoordinateTransformator& transformator = m_composition->GetLayerTransformator(this);
    TModelPoint corners[4] = {{extent.Left, extent.Top}, {extent.Right, extent.Top}, {extent.Right, extent.Bottom},
        {extent.Left, extent.Bottom}};
    transformator.ModelToFlat(4, corners, corners);
    TFlatRect result = EmptyFlatRect;
    for (const TModelPoint& p : corners) {
        result.Left = std::min(result.Left, p.X);
        result.Right = std::max(result.Right, p.X);
        result.Bottom = std::min(result.Bottom, p.Y);
        result.Top = std::max(result.Top, p.Y);
    }
    return result;
}

QString TCompositionLayer::GetDataLocation() const
{
    if (!FileClient || FileClient->IsInMemory()) {
        return QStringLiteral("(данные сохраняются в файле документа)");
    }
    return FileClient->FileName;
}

void TCompositionLayer::ReloadFile()
{
    if (FileClient) {
        FileClient->Reload();
    }
}

QString TCompositionLayer::GetInfoText(const TModelPoint&, int, int) const
{
    return QString();
}

QByteArray TCompositionLayer::GetStateData(bool) const
{
    return QByteArray();
}

void TCompositionLayer::SetStateData(const QByteArray&, bool)
{
}

bool TCompositionLayer::EnumLegend(void* A, const TLayerLegendCallback& Callback)
{
    return Callback ? Callback(A, QStringLiteral("Legend"), 1, 0, 1, 0) : false;
}

bool TCompositionLayer::CanEditHere(int, int)
{
    return !m_parent || IsShownAt(m_parent, nullptr, /*SkipCheckState=*/true);
}

int TCompositionLayer::GetImageIndex(bool) const
{
    const TCompositionLayerClass& cls = ClassType();
    QUuid id;
    try {
        id = cls.GetClassID();
    } catch (const ECompositionLayerError&) {
        // A class without an id of its own is found by its name.
    }
    const TCompositionLayerClassRegistration* registration = FindLayerClassRegistration(id, cls.ClassName());
    if (!registration) {
        return -1;
    }
    const QString& text = registration->ImageText;
    const qsizetype percent = text.indexOf(QLatin1Char('%'));
    bool ok = false;
    const int index = (percent < 0 ? text : text.left(percent)).trimmed().toInt(&ok);
    return ok ? index : -1;
}

// ---------------------------------------------------------------------------
// Stream

void TCompositionLayer::SaveToStream(TPropertyStream& Stream)
{
    Stream.WriteString(QStringLiteral("Caption"), m_caption, QString());
    Stream.WriteBoolean(QStringLiteral("Closed"), Closed, false);
    Stream.WriteBoolean(QStringLiteral("Visible"), m_visible, true);
    Stream.WriteBoolean(QStringLiteral("Editable"), Editable, true);
    Stream.WriteBoolean(QStringLiteral("Printable"), Printable, true);
    Stream.WriteBoolean(QStringLiteral("ScaleCheck"), ScaleCheck, false);
    Stream.WriteFloatDef(QStringLiteral("MinDrawScale"), MinDrawScale, 1e-6);
    Stream.WriteFloatDef(QStringLiteral("MaxDrawScale"), MaxDrawScale, 1e6);
    if (!m_clipRegion->IsEmpty()) {
        Stream.BeginSection(QStringLiteral("ClipRegion"));
        auto close = qScopeGuard([&] { Stream.CloseSection(); });
        m_clipRegion->SaveToStream(Stream, /*WithShapeType=*/false);
    }
    Stream.WriteInteger(QStringLiteral("SeqID"), GetSeqID(), 0);
    Stream.WriteInteger(QStringLiteral("Transparency"), Transparency, 0);
    Stream.WriteBoolean(QStringLiteral("Projected"), Projected, false);
    Stream.WriteBoolean(QStringLiteral("IndividualProjection"), IndividualProjection, false);
    if (m_projection) {
        SaveProjection(Stream, QStringLiteral("ProjectionClassName"), m_projection.get());
    }
    Stream.WriteBoolean(QStringLiteral("IndividualGrid"), IndividualGrid, false);
    Stream.WriteFloatDef(QStringLiteral("IndividualGridSizeX"), IndividualGridSizeX, 1.0);
    Stream.WriteFloatDef(QStringLiteral("IndividualGridSizeY"), IndividualGridSizeY, 1.0);
    Stream.WriteInteger(QStringLiteral("IndividualGridType"), IndividualGridType, 2);
    Stream.WriteInteger(QStringLiteral("IndividualGridColor"), std::int32_t(IndividualGridColor), 0x808080);
    if (!m_affine->IsIdentity()) {
        Stream.BeginSection(QStringLiteral("Affine"));
        auto close = qScopeGuard([&] { Stream.CloseSection(); });
        m_affine->SaveToStream(Stream);
    }
}

void TCompositionLayer::LoadFromStream(TPropertyStream& Stream, std::uint8_t&)
{
    AssignCaption(Stream.ReadString(QStringLiteral("Caption"), DefaultLayerCaption));
    Closed = Stream.ReadBoolean(QStringLiteral("Closed"), false);
    m_visible = Stream.ReadBoolean(QStringLiteral("Visible"), true);
    Editable = Stream.ReadBoolean(QStringLiteral("Editable"), true);
    Printable = Stream.ReadBoolean(QStringLiteral("Printable"), true);
    ScaleCheck = Stream.ReadBoolean(QStringLiteral("ScaleCheck"), false);
    MinDrawScale = Stream.ReadFloat(QStringLiteral("MinDrawScale"), 1e-6);
    MaxDrawScale = Stream.ReadFloat(QStringLiteral("MaxDrawScale"), 1e6);
    if (Stream.OpenSection(QStringLiteral("ClipRegion"))) {
        auto close = qScopeGuard([&] { Stream.CloseSection(); });
        m_clipRegion->LoadFromStream(Stream, /*CheckType=*/false);
    }
    const std::int32_t seqID = Stream.ReadInteger(QStringLiteral("SeqID"), 0);
    if (seqID != m_seqID) {
        if (m_inTree) {
            m_page->layerLeft(this);
        }
        m_seqID = seqID;
        if (m_inTree) {
            m_page->layerEntered(this);
        }
    }
    Transparency = std::uint8_t(std::clamp(Stream.ReadInteger(QStringLiteral("Transparency"), 0), 0, 255));
    Projected = Stream.ReadBoolean(QStringLiteral("Projected"), false);
    IndividualProjection = Stream.ReadBoolean(QStringLiteral("IndividualProjection"), false);
    if (Stream.ItemExists(QStringLiteral("ProjectionClassName"))) {
        m_projection = LoadProjection(Stream, QStringLiteral("ProjectionClassName"));
    }
    IndividualGrid = Stream.ReadBoolean(QStringLiteral("IndividualGrid"), false);
    IndividualGridSizeX = Stream.ReadFloat(QStringLiteral("IndividualGridSizeX"), 1.0);
    IndividualGridSizeY = Stream.ReadFloat(QStringLiteral("IndividualGridSizeY"), 1.0);
    IndividualGridType = std::uint8_t(Stream.ReadInteger(QStringLiteral("IndividualGridType"), 2));
    IndividualGridColor = TColor(Stream.ReadInteger(QStringLiteral("IndividualGridColor"), 0x808080));
    if (Stream.OpenSection(QStringLiteral("Affine"))) {
        auto close = qScopeGuard([&] { Stream.CloseSection(); });
        m_affine->LoadFromStream(Stream);
    }
}

// ---------------------------------------------------------------------------
// Caption, visibility, number

void TCompositionLayer::AssignCaption(const QString& Text)
{
    if (m_inTree) {
        m_page->captionRemoved(m_caption);
    }
    m_caption = Text;
    if (m_inTree) {
        m_page->captionAdded(m_caption);
    }
}

void TCompositionLayer::SetCaption(const QString& Text)
{
    if (Text == m_caption) {
        return;
    }
    BeginUpdateRes(captionUndoText());
    auto end = qScopeGuard([this] { EndUpdate(); });
    UndoAddString(UndoJournal(), m_caption, captionUndoText(), [this](const QString& old) { SetCaption(old); });
    AssignCaption(Text);
    Changed(ccLayerProperties);
}

void TCompositionLayer::MakeCaptionUnique()
{
    if (!m_page) {
        return;
    }
    const int taken = m_page->captionCount(m_caption) - (m_inTree ? 1 : 0);
    if (taken <= 0) {
        return;
    }
    QString base = m_caption.trimmed();
    qsizetype end = base.size();
    while (end > 0 && base.at(end - 1) >= u'0' && base.at(end - 1) <= u'9') {
        --end;
    }
    base = base.left(end).trimmed() + QLatin1Char(' ');
    SetCaption(base + QString::number(m_page->nextCaptionNumber(base)));
}

void TCompositionLayer::SetUniqueCaption(const QString& Text)
{
    SetCaption(Text);
    MakeCaptionUnique();
}

void TCompositionLayer::SetVisible(bool Value)
{
    if (Value == m_visible) {
        return;
    }
    BeginUpdateRes(visibilityUndoText());
    auto end = qScopeGuard([this] { EndUpdate(); });
    UndoAddBoolean(UndoJournal(), m_visible, visibilityUndoText(), [this](bool old) { SetVisible(old); });
    m_visible = Value;
    Changed(ccLayerProperties | ccLayerVisibility | ccContent);
}

std::int32_t TCompositionLayer::GetSeqID()
{
    if (m_seqID == 0 && m_composition) {
        m_seqID = m_composition->FCurSeqID++;
        m_composition->SetModified(true);
        if (m_inTree) {
            m_page->seqIDGiven(this);
        }
    }
    return m_seqID;
}

// ---------------------------------------------------------------------------
// Tree queries

bool TCompositionLayer::IsDrawnAt(const TCompositionLayer* Layer, const TCoordinateTransformator* Transformator)
{
    if (!Layer->m_visible || Layer->Transparency >= 255) {
        return false;
    }
    if (Transformator && Layer->ScaleCheck && Transformator->GetModelUnit() != luAbstract) {
        const double s = Transformator->GetSizeFactor();
        const double v = Transformator->GetScale();
        if (Layer->MinDrawScale * s > v || v > Layer->MaxDrawScale * s) {
            return false;
        }
    }
    return true;
}

bool TCompositionLayer::IsShownAt(
    const TCompositionLayer* Layer, const TCoordinateTransformator* Transformator, bool SkipCheckState)
{
    if (!SkipCheckState) {
        const std::uint8_t state = Layer->GetCheckState();
        if (state != lcsShown && state != lcsPartly) {
            return false;
        }
    }
    for (const TCompositionLayer* node = Layer; node; node = node->m_parent) {
        if (!IsDrawnAt(node, Transformator)) {
            return false;
        }
    }
    return true;
}

std::uint8_t TCompositionLayer::GetEffectiveTransparency() const
{
    if (!m_visible) {
        return 255;
    }
    double opacity = 255.0 - Transparency;
    for (const TCompositionLayer* node = m_parent; node && opacity > 0; node = node->m_parent) {
        opacity = opacity * (255.0 - node->Transparency) / 255.0;
    }
    double result = 255.0 - opacity;
    ClampToRange(result, 0, 255);
    return std::uint8_t(std::lround(result));
}

bool TCompositionLayer::CanUseProjection() const
{
    return CanProject() && (!m_parent || m_parent->IsProjected());
}

bool TCompositionLayer::IsProjected() const
{
    // Every node up to the root must be projected and accept projections.
    for (const TCompositionLayer* node = this; node; node = node->m_parent) {
        if (!node->Projected || !node->CanProject()) {
            return false;
        }
    }
    return true;
}

TProjection* TCompositionLayer::GetEffectiveProjection() const
{
    if (!IsProjected()) {
        return nullptr;
    }
    for (const TCompositionLayer* node = this; node; node = node->m_parent) {
        if (!node->m_parent || node->IndividualProjection) {
            return node->m_projection.get();
        }
    }
    return nullptr;
}

void TCompositionLayer::SetProjection(const TProjection* Projection)
{
    if (Projection == m_projection.get()) {
        return;
    }
    m_projection = Projection ? CloneProjection(Projection) : nullptr;
}

int TCompositionLayer::GetIndex() const
{
    return m_parent ? m_parent->indexOf(this) : -1;
}

void TCompositionLayer::MoveTo(TFolderLayer* Folder, int Index)
{
    if (m_parent) {
        m_parent->detach(this);
    }
    if (Folder) {
        Folder->attach(std::clamp(Index, 0, Folder->Count()), this);
    }
}

void TCompositionLayer::setInTree(bool Value)
{
    if (m_inTree == Value) {
        return;
    }
    m_inTree = Value;
    if (Value) {
        m_page->captionAdded(m_caption);
        m_page->layerEntered(this);
    } else {
        m_page->captionRemoved(m_caption);
        m_page->layerLeft(this);
    }
    if (auto* folder = dynamic_cast<TFolderLayer*>(this)) {
        for (TCompositionLayer* child : folder->m_layers) {
            child->setInTree(Value);
        }
    }
}

// ---------------------------------------------------------------------------
// Drawing

void TCompositionLayer::DrawCompletely(
    TCompositionLayer* Layer, QPainter& Canvas, TCoordinateTransformator& Transformator, bool FlagA, bool FlagB)
{
    TSavedLayerClips saved = SelectClipRegions(Layer, Canvas, Transformator);
    std::unique_ptr<TUpdateData> data;
    auto restore = qScopeGuard([&] {
        data.reset();
        RestoreClipRegions(Canvas, saved);
    });
    bool finished = true;
    Layer->Draw(Canvas, Transformator, dpStarting, NoTimeLimit, FlagA, FlagB, data, finished);
    do {
        Layer->Draw(Canvas, Transformator, dpDrawing, NoTimeLimit, FlagA, FlagB, data, finished);
    } while (!finished);
    Layer->Draw(Canvas, Transformator, dpFinishing, NoTimeLimit, FlagA, FlagB, data, finished);
}

TSavedLayerClips TCompositionLayer::SelectClipRegions(
    TCompositionLayer* Layer, QPainter& Canvas, TCoordinateTransformator& Transformator)
{
    TSavedLayerClips saved;
    if (Layer->IgnoreClipRegions) {
        return saved;
    }
    for (TCompositionLayer* node = Layer; node; node = node->m_parent) {
        if (!node->m_clipRegion->IsEmpty()) {
            saved.push_back({node->m_clipRegion->SelectClip(Canvas, Transformator), node});
        }
    }
    return saved;
}

void TCompositionLayer::RestoreClipRegions(QPainter& Canvas, TSavedLayerClips& Saved)
{
    for (auto it = Saved.rbegin(); it != Saved.rend(); ++it) {
        TClipRegion::RestoreClip(Canvas, it->Clip);
    }
    Saved.clear();
}

void TCompositionLayer::SetFileLocked(bool Value)
{
    if (!FileClient || Value == IsFileLocked()) {
        return;
    }
    if (Value) {
        FileClient->LockFile();
    } else {
        FileClient->Unlock(/*silent=*/false);
    }
}

bool TCompositionLayer::IsFileLocked() const
{
    return FileClient && FileClient->IsOpen();
}
