#pragma once

// The model's side of an automation twin. A twin lives by its COM references
// and never owns its model object; the object keeps its twin in a TTwinSlot,
// so that a model object destroyed first tells the twin to forget it (the twin
// then answers as one without object), and a twin destroyed first empties the
// slot. A copy of a model object starts without twin. The compositions' and
// the databases' twins share it.

class TTwinLink
{
public:
    // The model object dies: the twin must not touch it again.
    virtual void ForgetObject() = 0;

protected:
    ~TTwinLink() = default;
};

class TTwinSlot
{
public:
    TTwinSlot() = default;
    TTwinSlot(const TTwinSlot&) { }
    TTwinSlot& operator=(const TTwinSlot&) { return *this; }
    ~TTwinSlot();

    TTwinLink* Twin() const { return m_twin; }
    void Attach(TTwinLink* twin) { m_twin = twin; }
    // Empties the slot when it holds this twin.
    void Detach(TTwinLink* twin);

private:
    TTwinLink* m_twin = nullptr;
};

class QObject;

// The same for a model object that is a QObject: the twin is kept by a child
// of the object (no field needed), which dies with it; the twin itself
// watches the object with a QPointer. Null when the object has no twin.
TTwinLink* FindObjectTwin(const QObject* object);
void AttachObjectTwin(QObject* object, TTwinLink* twin);
void DetachObjectTwin(QObject* object, TTwinLink* twin);
