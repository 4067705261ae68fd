/*
 * Keeps a folder's ordered list of child layers, stores and reloads the tree below it, and holds
 * the registries that lead from ids, names and files to layer classes, and from layer classes to
 * companions. A folder owns its children through raw pointers, and their parent, page and in-tree
 * state change in step with the list. InsertLayer and DeleteLayer wrap attach and detach in an
 * update bracket, an undo record and a change report, and each serves as the undo of the other.
 * Loading recurses through child folders and looks up every stored class in the class registry, so
 * classes must be registered before a document is read.
 */
#include "sx/compositions/FolderLayers.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/Undos.h"
#include "sx/compositions/CompositionPages.h"
#include "sx/compositions/LayeredCompositions.h"

#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <unordered_set>

namespace {

QString insertUndoText()
{
    return QStringLiteral("Добавление слоя");
}

QString deleteUndoText()
{
    return QStringLiteral("Удаление слоя");
}

QString clearUndoText()
{
    return QStringLiteral("Удаление слоёв");
}

// Built on first use, so a registration made while another unit's statics are initialised finds a
// live vector. Its order is the order of registration, which decides between classes that match
// the same file.
std::vector<TCompositionLayerClassRegistration>& classRegistry()
{
    static std::vector<TCompositionLayerClassRegistration> registry;
    return registry;
}

// Both members are plain addresses, so the two class objects must live as long as lookups are
// made.
struct GuiRegistration
{
    const TCompositionLayerClass* LayerClass;
    const TCompositionLayerGuiClass* GuiClass;
};

std::vector<GuiRegistration>& guiRegistry()
{
    // The library's own pairs come first, as the unit's initialisation puts them.
    static std::vector<GuiRegistration> registry {
        {&TCompositionLayer::StaticClass(), &LayerGuiClassOf<TCompositionLayerGui>()},
        {&TFolderLayer::StaticClass(), &LayerGuiClassOf<TFolderLayerGui>()},
    };
    return registry;
}

// The names under which older documents stored classes that were renamed since.
QString currentLayerClassName(const QString& name)
{
    // The lookup compares upper-case names, so each return is upper case: "TDxfLayer" gives
    // "TDXFDRAWINGLAYER", and a name without a successor comes back merely upper-cased.
    const QString upper = name.toUpper();
    if (upper == QLatin1String("TDXFLAYER")) {
        return QStringLiteral("TDXFDRAWINGLAYER");
    }
    if (upper == QLatin1String("TDRAWINGLAYER")) {
        return QStringLiteral("TDRAWDRAWINGLAYER");
    }
    if (upper == QLatin1String("TGRAPHICLAYER")) {
        return QStringLiteral("TGISDRAWINGLAYER");
    }
    return upper;
}

QUuid classIdOf(const TCompositionLayerClass& cls)
{
    try {
        return cls.GetClassID();
    } catch (const ECompositionLayerError&) {
        // A class without an id of its own matches no id.
        return QUuid();
    }
}

// Whether the mask list holds a mask for the extension: an occurrence that starts the list or follows a ".",
// and ends the list or is followed by ";".
bool maskListHolds(QStringView masks, QStringView ext)
{
    while (!masks.isEmpty()) {
        // For "*.DXF;*.DWG" and "DWG" the occurrence is at 8: the character at 7 is a "." and 8 +
        // 3 = 11 is the length of the list, so the mask is found. Both texts must already be in
        // the same case.
        const qsizetype at = masks.indexOf(ext);
        if (at < 0) {
            return false;
        }
        const bool startOk = at == 0 || masks.at(at - 1) == u'.';
        const qsizetype after = at + ext.size();
        const bool endOk = after == masks.size() || masks.at(after) == u';';
        if (startOk && endOk) {
            return true;
        }
        masks = masks.mid(at + 1);
    }
    return false;
}

bool filterHolds(const QString& filter, QStringView ext)
{
    // Upper-cased to match the extension, which the caller upper-cases as well. The views below
    // point into this string, so it has to stay alive and unchanged during the loop.
    QString f = filter.toUpper();
    QStringView rest(f);
    while (!rest.isEmpty()) {
        const qsizetype bar = rest.indexOf(u'|');
        if (bar < 0) {
            // A description without its mask list.
            return false;
        }
        // Steps over the description. With "DRAWINGS|*.DXF;*.DWG|IMAGES|*.PNG" the first pass
        // tests "*.DXF;*.DWG" and leaves "IMAGES|*.PNG" for the second.
        rest = rest.mid(bar + 1);
        const qsizetype next = rest.indexOf(u'|');
        const QStringView masks = next < 0 ? rest : rest.left(next);
        // After the last mask list the rest becomes empty, which ends the loop.
        rest = next < 0 ? QStringView() : rest.mid(next + 1);
        if (maskListHolds(masks, ext)) {
            return true;
        }
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// The folder

TCompositionLayer* TFolderLayerClass::CreateNamed(
    TCompositionPage* Page, const QString& Caption, bool ShowEditor, int, TFolderLayer* Parent) const
{
    // The caption is set before the editor opens, so the editor already sees the given name. With
    // an empty caption the layer keeps the one its constructor gave it. The index argument is not
    // used.
    TCompositionLayer* layer = Create(Page, Parent);
    if (!Caption.isEmpty()) {
        layer->SetCaption(Caption);
    }
    if (ShowEditor) {
        layer->Gui()->Edit(0);
    }
    return layer;
}

// Documents store class ids and find the class again by them, so this value must stay as it is for
// stored folders to be recognised.
QUuid TFolderLayer::StaticClassID()
{
    static const QUuid id(QStringLiteral("{D6E866DB-FA3C-4AA0-A52D-9AD7A3D8F64F}"));
    return id;
}

TFolderLayer::TFolderLayer(TCompositionPage* Page, TFolderLayer* Parent)
    : TCompositionLayer(Page, Parent)
{
    SetUniqueCaption(QStringLiteral("Папка"));
}

TFolderLayer::~TFolderLayer()
{
    // The children go without searching this list for themselves, the last first.
    while (!m_layers.empty()) {
        TCompositionLayer* child = m_layers.back();
        m_layers.pop_back();
        child->m_parent = nullptr;
        // The child leaves the tree before its destructor starts, while it is still a whole
        // object.
        if (child->m_inTree) {
            child->setInTree(false);
        }
        try {
            delete child;
        } catch (...) {
            // A child that fails while it goes does not keep the others.
        }
    }
}

// A linear search by address; -1 when the layer is not a direct child of this folder.
int TFolderLayer::indexOf(const TCompositionLayer* Layer) const
{
    const auto it = std::find(m_layers.begin(), m_layers.end(), Layer);
    return it == m_layers.end() ? -1 : int(it - m_layers.begin());
}

// Puts the layer into the list and brings its parent, page and in-tree state into line with it. It
// does not look for an earlier parent, so the layer must have been detached first; otherwise two
// folders would list it and both would delete it.
void TFolderLayer::attach(int Index, TCompositionLayer* Layer)
{
    m_layers.insert(m_layers.begin() + std::clamp(Index, 0, Count()), Layer);
    Layer->m_parent = this;
    if (Page() && Layer->m_page != Page()) {
        // A layer moved between pages belongs to its new page from now on.
        if (Layer->m_inTree) {
            // Has to come before the page is switched, so that the layer leaves the tree while it
            // still points to its old page.
            Layer->setInTree(false);
        }
        Layer->m_page = Page();
        Layer->m_composition = Page()->Composition();
    }
    // The root folder is recognised by the page's pointer to it, so its children count as in the
    // tree even when its own flag is not set.
    const bool inTree = m_inTree || (Page() && Page()->RootFolder() == this);
    if (inTree) {
        Layer->setInTree(true);
    }
}

// Takes the layer out of the list without freeing it; from here on the caller is responsible for
// it. A layer that is not a child of this folder is left untouched.
void TFolderLayer::detach(TCompositionLayer* Layer)
{
    // The last child is the usual one to go (deletion from the end, moves of appended layers).
    if (!m_layers.empty() && m_layers.back() == Layer) {
        m_layers.pop_back();
    } else {
        const int index = indexOf(Layer);
        if (index < 0) {
            return;
        }
        m_layers.erase(m_layers.begin() + index);
    }
    Layer->m_parent = nullptr;
    if (Layer->m_inTree) {
        Layer->setInTree(false);
    }
}

// Detaching one by one would search the folder's list for each layer; the set of leaving layers
// lets one pass over each affected list remove them all and keep the order of those that stay.
void TFolderLayer::DetachLayers(const std::vector<TCompositionLayer*>& Layers)
{
    std::unordered_set<const TCompositionLayer*> leaving(Layers.begin(), Layers.end());
    std::unordered_set<TFolderLayer*> folders;
    // The parents are gathered first because the last loop clears m_parent. A layer without a
    // parent adds no folder.
    for (TCompositionLayer* layer : Layers) {
        if (layer->m_parent) {
            folders.insert(layer->m_parent);
        }
    }
    for (TFolderLayer* folder : folders) {
        auto& list = folder->m_layers;
        list.erase(std::remove_if(list.begin(), list.end(),
                       [&](const TCompositionLayer* child) { return leaving.count(child) != 0; }),
            list.end());
    }
    for (TCompositionLayer* layer : Layers) {
        // A layer named twice in the argument is handled once: on its second turn its parent is
        // already null.
        if (layer->m_parent) {
            layer->m_parent = nullptr;
            if (layer->m_inTree) {
                layer->setInTree(false);
            }
        }
    }
}

void TFolderLayer::InsertLayer(int Index, TCompositionLayer* Layer)
{
    // Has to be read before attach, after which the count of the root folder may no longer be 0.
    const bool pageWasEmpty = Page() && Page()->RootFolder() && Page()->RootFolder()->Count() == 0;
    BeginUpdateRes(insertUndoText());
    auto end = qScopeGuard([this] { EndUpdate(); });
    const int index = std::clamp(Index, 0, Count());
    // Records the clamped index, not the requested one: with 3 children an Index of 10 becomes 3,
    // the place where the layer really lands, so undoing deletes that very layer.
    UndoAddInteger(UndoJournal(), index, insertUndoText(), [this](std::int32_t i) { DeleteLayer(i); });
    attach(index, Layer);
    if (pageWasEmpty) {
        Page()->SetCurrentLayer(Layer);
    }
    Changed(ccLayerProperties);
}

void TFolderLayer::DeleteLayer(int Index)
{
    if (Index < 0 || Index >= Count()) {
        return;
    }
    BeginUpdateRes(deleteUndoText());
    auto end = qScopeGuard([this] { EndUpdate(); });
    TCompositionLayer* layer = Layers(Index);
    if (Page()) {
        // The page is told while the layer still stands in the list and has its parent, so it can
        // still find the layer's place.
        Page()->LayerRemoved(layer);
    }
    if (TUndoJournal* journal = UndoJournal()) {
        // Detached before the journal takes it over, so that the folder and the journal never own
        // the layer together. Undoing puts it back at the same index through AddLayer.
        detach(layer);
        UndoAddIndexedObject<TCompositionLayer>(journal, Index, layer, deleteUndoText(), /*OwnsObject=*/true,
            [this](std::int32_t i, TCompositionLayer* l) { AddLayer(i, l); });
    } else {
        detach(layer);
        delete layer;
    }
    Changed(ccLayerProperties);
}

void TFolderLayer::Clear()
{
    BeginUpdateRes(clearUndoText());
    auto end = qScopeGuard([this] { EndUpdate(); });
    // Going from the end keeps the remaining indexes valid and lets detach take its short path.
    // Three children are recorded as 2, 1, 0, so undoing the records in reverse inserts at 0, 1,
    // 2. The outer bracket spans the brackets of the single deletions.
    for (int i = Count() - 1; i >= 0; --i) {
        DeleteLayer(i);
    }
}

// Recursive, and it stops at the first layer that is not a folder. A folder that holds nothing but
// empty folders gives false.
bool TFolderLayer::ContainsLeafLayers() const
{
    for (const TCompositionLayer* child : m_layers) {
        const auto* folder = dynamic_cast<const TFolderLayer*>(child);
        if (!folder || folder->ContainsLeafLayers()) {
            return true;
        }
    }
    return false;
}

// Sums up the children unless the folder itself is hidden, which outweighs them. One shown and one
// hidden child give lcsPartly, and a partly shown child settles it at once. A visible folder
// without children reports lcsHidden, since nothing in it is shown.
std::uint8_t TFolderLayer::GetCheckState() const
{
    if (!Visible()) {
        return lcsHidden;
    }
    bool someShown = false;
    bool someHidden = false;
    for (const TCompositionLayer* child : m_layers) {
        const std::uint8_t state = child->GetCheckState();
        if (state == lcsPartly) {
            return lcsPartly;
        }
        (state == lcsShown ? someShown : someHidden) = true;
    }
    if (someShown && someHidden) {
        return lcsPartly;
    }
    return someShown ? lcsShown : lcsHidden;
}

// Hidden children do not count, so a folder with none visible gives the empty rectangle. The
// folder's own visibility is not tested here: its parent does that for it, as this loop does for
// child folders.
TModelRect TFolderLayer::GetExtent() const
{
    TModelRect result = EmptyModelRect;
    for (const TCompositionLayer* child : m_layers) {
        if (child->Visible()) {
            result = UnionBounds(result, child->GetExtent());
        }
    }
    return result;
}

// Follows the same rule as GetExtent, with the children's extents in the composition. For the root
// folder this becomes the full extent of the composition.
TFlatRect TFolderLayer::GetCompositionExtent()
{
    TFlatRect result = EmptyFlatRect;
    for (TCompositionLayer* child : m_layers) {
        if (child->Visible()) {
            result = UnionDoubleRects(result, child->GetCompositionExtent());
        }
    }
    return result;
}

void TFolderLayer::SaveToStream(TPropertyStream& Stream)
{
    TCompositionLayer::SaveToStream(Stream);
    Stream.WriteInteger(QStringLiteral("LayerCount"), Count(), 0);
    for (int i = 0; i < Count(); ++i) {
        TCompositionLayer* child = m_layers[std::size_t(i)];
        Stream.BeginSection(QStringLiteral("Layer_") + QString::number(i));
        // Closes the child's section even when its saving throws, so the stream's nesting stays
        // balanced.
        auto close = qScopeGuard([&] { Stream.CloseSection(); });
        QUuid id;
        try {
            // The id stays null when the class has none, and a null id is what makes the lookup at
            // reading go by the class name.
            id = child->GetClassID();
        } catch (const ECompositionLayerError&) {
            // A class without an id is stored by its name alone.
        }
        Stream.WriteGUID(QStringLiteral("LayerClassID"), id);
        Stream.WriteString(QStringLiteral("LayerClassName"), child->ClassName(), QString());
        child->SaveToStream(Stream);
        if (TLayeredComposition* composition = Composition()) {
            // Called while the child's section is still open, so whatever a handler writes lands
            // beside the child's own keys.
            composition->LayerSaved(child, Stream);
        }
    }
}

// The folder counts itself: the root gives 1, and a folder inside a folder of the root gives 3.
int TFolderLayer::FolderDepth() const
{
    int depth = 0;
    for (const TCompositionLayer* layer = this; layer; layer = layer->Parent()) {
        ++depth;
    }
    return depth;
}

void TFolderLayer::LoadFromStream(TPropertyStream& Stream, std::uint8_t& LoadAction)
{
    // Tested before anything of the folder is read: depth 64 still loads, depth 65 is refused.
    if (FolderDepth() > MaxFolderDepth) {
        // Dropping the folder alone would lose its content at the next save: the document is refused whole.
        LoadAction = laAbort;
        RaiseFolderTooDeep();
    }
    TCompositionLayer::LoadFromStream(Stream, LoadAction);
    const int count = Stream.ReadInteger(QStringLiteral("LayerCount"), 0);
    if (count < 0 || count > MaxStoredLayerCount) {
        // Only a damaged file declares such a count: what it holds is not known, so nothing of it is kept.
        LoadAction = laAbort;
        throw ECompositionLayerError(QStringLiteral("Недопустимое число слоёв папки (%1)").arg(count));
    }
    for (int i : StoredSectionIndexes(Stream, QStringLiteral("Layer_"), count)) {
        if (!Stream.OpenSection(QStringLiteral("Layer_") + QString::number(i))) {
            continue;
        }
        auto close = qScopeGuard([&] { Stream.CloseSection(); });
        QUuid id;
        Stream.ReadGUID(QStringLiteral("LayerClassID"), id);
        const QString className = Stream.ReadString(QStringLiteral("LayerClassName"), QString());
        // A null id leads to the lookup by name; with any other id the name serves only for the
        // error text.
        const TCompositionLayerClassRegistration& registration = FindLayerClass(id, className);
        TCompositionLayer* child = registration.LayerClass->Create(Page(), this);
        try {
            child->LoadFromStream(Stream, LoadAction);
            if (TLayeredComposition* composition = Composition()) {
                // Inside the try block, so a failing handler costs the child just as a failing
                // reader does.
                composition->LayerLoaded(child, Stream);
            }
        } catch (...) {
            // The child leaves the list before it is deleted, so the folder keeps no pointer to a
            // freed layer.
            detach(child);
            try {
                delete child;
            } catch (...) {
                // The failure that matters is the reader's.
            }
            // With laAbort the failure climbs through every enclosing folder. With any other value
            // it ends here, and the loop goes on with the next section.
            if (LoadAction == laAbort) {
                throw;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Layer classes

void RegisterLayerClass(
    const TCompositionLayerClass& LayerClass, const QString& FileFilter, const QString& ImageText, int Flags)
{
    // Records are told apart by the address of the class object. Registering a class again changes
    // nothing: the first filter, image text and flags stay.
    auto& registry = classRegistry();
    const bool known = std::any_of(registry.begin(), registry.end(),
        [&](const TCompositionLayerClassRegistration& r) { return r.LayerClass == &LayerClass; });
    if (!known) {
        registry.push_back({&LayerClass, FileFilter, ImageText, Flags});
    }
}

void UnregisterLayerClass(const TCompositionLayerClass& LayerClass)
{
    auto& registry = classRegistry();
    // Moves the later records, so pointers and references to records obtained earlier must not be
    // used afterwards. The companion registry is not touched.
    registry.erase(std::remove_if(registry.begin(), registry.end(),
                       [&](const TCompositionLayerClassRegistration& r) { return r.LayerClass == &LayerClass; }),
        registry.end());
}

const std::vector<TCompositionLayerClassRegistration>& LayerClassRegistrations()
{
    return classRegistry();
}

// The pointer leads into the registry's vector and holds until a class is registered or
// unregistered.
const TCompositionLayerClassRegistration* FindLayerClassRegistration(const QUuid& ClassID, const QString& ClassName)
{
    const auto& registry = classRegistry();
    if (ClassID.isNull()) {
        // "TGraphicLayer" becomes "TGISDRAWINGLAYER" here and so finds the class that bears that
        // name today, in whatever case it was registered.
        const QString name = currentLayerClassName(ClassName);
        for (const auto& r : registry) {
            if (r.LayerClass->ClassName().toUpper() == name) {
                return &r;
            }
        }
        return nullptr;
    }
    // An id that matches no record is not followed by a try with the name: the answer is none.
    for (const auto& r : registry) {
        if (classIdOf(*r.LayerClass) == ClassID) {
            return &r;
        }
    }
    return nullptr;
}

void RaiseLayerClassNotRegistered(const QString& ClassName)
{
    throw ECompositionLayerError(QStringLiteral("Тип слоя %1 не зарегистрирован в системе").arg(ClassName));
}

void RaiseFolderTooDeep()
{
    throw ECompositionLayerError(
        QStringLiteral("Папки слоёв вложены глубже %1 уровней").arg(TFolderLayer::MaxFolderDepth));
}

const TCompositionLayerClassRegistration& FindLayerClass(const QUuid& ClassID, const QString& ClassName)
{
    if (const TCompositionLayerClassRegistration* r = FindLayerClassRegistration(ClassID, ClassName)) {
        return *r;
    }
    RaiseLayerClassNotRegistered(ClassName);
}

const TCompositionLayerClass* FindLayerClassForFile(const QString& FileName)
{
    // The directories are cut off first, so that a dot in a folder name is not taken for the start
    // of an extension: "maps.v2/plan" has none. In "plan.old.dxf" the last dot counts and gives
    // "DXF".
    const QString suffix = QFileInfo(FileName).fileName();
    const qsizetype dot = suffix.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return nullptr;
    }
    const QString ext = suffix.mid(dot + 1).toUpper();
    if (ext.isEmpty()) {
        return nullptr;
    }
    for (const auto& r : classRegistry()) {
        // The flag is tested as a bit: 3 & 2 is not 0 and lets the class through, 1 & 2 is 0 and
        // skips it. Among several matches the class registered first wins.
        if ((r.Flags & lcfCreateFromFile) && filterHolds(r.FileFilter, ext)) {
            return r.LayerClass;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Companions

TLayerEditHook& LayerEditHook()
{
    static TLayerEditHook hook;
    return hook;
}

QString TCompositionLayerGui::GetTypeName() const
{
    return QStringLiteral("слой");
}

// The four arguments are ignored here. Mode 1 tells the hook that the properties were asked for,
// while CreateNamed passes 0 for a new folder.
void TCompositionLayerGui::ShowProperties(int, int, int, int)
{
    Edit(1);
}

// The same invisible verb for whatever index, in keeping with the verb count of 0.
TMenuVerb TCompositionLayerGui::GetVerb(int) const
{
    TMenuVerb verb;
    verb.Visible = false;
    verb.ImageIndex = 0;
    return verb;
}

void TCompositionLayerGui::Edit(int Mode)
{
    if (const TLayerEditHook& hook = LayerEditHook()) {
        hook(m_layer, Mode);
    }
}

QString TFolderLayerGui::GetTypeName() const
{
    return QStringLiteral("папка слоёв");
}

// Pairs are appended and the lookup takes the first match, so a second pair for the same class has
// no effect, and neither has one for the two classes the registry starts with.
void RegisterLayerGui(const TCompositionLayerClass* LayerClass, const TCompositionLayerGuiClass* GuiClass)
{
    if (LayerClass && GuiClass) {
        guiRegistry().push_back({LayerClass, GuiClass});
    }
}

const TCompositionLayerGuiClass& GetLayerGuiClass(const TCompositionLayerClass& LayerClass)
{
    const auto& registry = guiRegistry();
    // The class chain is the outer loop, so a pair for a nearer class wins over one for a farther
    // ancestor, whatever their order in the registry. A class derived from the folder's class
    // without a pair of its own gets the folder's companion.
    for (const TCompositionLayerClass* cls = &LayerClass; cls; cls = cls->Parent()) {
        for (const auto& r : registry) {
            if (r.LayerClass == cls) {
                return *r.GuiClass;
            }
        }
    }
    return LayerGuiClassOf<TCompositionLayerGui>();
}
