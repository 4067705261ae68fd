#pragma once

// What a model object of the linked databases and the data browser keeps of
// its automation twin: a plain back reference that the twin sets when it is
// made and clears when it dies, and that tells the twin when the model dies
// first, so that a script holding the twin never reaches a freed model.
// The model knows nothing else of automation; the twins' units make them.

struct IDispatch;

class TTwinLink
{
public:
    // The model dies: the twin must not touch it again.
    virtual void ForgetModel() = 0;
    // The twin's dispatch interface, without a reference.
    virtual IDispatch* TwinDispatch() = 0;

protected:
    ~TTwinLink() = default;
};

class TTwinSlot
{
public:
    TTwinSlot() = default;
    // A copy of a model is another object: it has no twin yet.
    TTwinSlot(const TTwinSlot&) { }
    TTwinSlot& operator=(const TTwinSlot&) { return *this; }
    ~TTwinSlot()
    {
        if (m_twin) {
            m_twin->ForgetModel();
        }
    }

    TTwinLink* get() const { return m_twin; }
    void set(TTwinLink* twin) { m_twin = twin; }

private:
    TTwinLink* m_twin = nullptr;
};
