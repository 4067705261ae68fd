/*
 * Ties a model object to its twin whichever of them is destroyed first. A dying slot tells its
 * twin to forget the object; for a QObject the twin's pointer sits in a named child, which dies
 * with the object and tells the twin nothing.
 */
#include "sx/base/TwinSlots.h"

TTwinSlot::~TTwinSlot()
{
    if (m_twin) {
        m_twin->ForgetObject();
    }
}

void TTwinSlot::Detach(TTwinLink* twin)
{
    if (m_twin == twin) {
        m_twin = nullptr;
    }
}

#include <QObject>

namespace {

// The child of a model object that keeps its twin.
class TTwinAnchor : public QObject
{
public:
    TTwinAnchor(QObject* object, TTwinLink* twin)
        : QObject(object)
        , Twin(twin)
    {
        setObjectName(QStringLiteral("qt_twin_anchor"));
    }
    TTwinLink* Twin;
};

TTwinAnchor* anchorOf(const QObject* object)
{
    for (QObject* child : object->children()) {
        // The name alone marks the anchor and justifies the cast, so no other child may carry it.
        if (child->objectName() == QLatin1String("qt_twin_anchor")) {
            return static_cast<TTwinAnchor*>(child);
        }
    }
    return nullptr;
}

} // namespace

TTwinLink* FindObjectTwin(const QObject* object)
{
    const TTwinAnchor* anchor = object ? anchorOf(object) : nullptr;
    return anchor ? anchor->Twin : nullptr;
}

void AttachObjectTwin(QObject* object, TTwinLink* twin)
{
    if (TTwinAnchor* anchor = anchorOf(object)) {
        anchor->Twin = twin;
    } else {
        new TTwinAnchor(object, twin);
    }
}

void DetachObjectTwin(QObject* object, TTwinLink* twin)
{
    if (!object) {
        return;
    }
    // Another twin attached since then keeps its anchor.
    if (TTwinAnchor* anchor = anchorOf(object); anchor && anchor->Twin == twin) {
        delete anchor;
    }
}
