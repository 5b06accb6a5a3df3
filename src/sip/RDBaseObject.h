#pragma once
// Base of every SIP user-agent object: owners delete their objects through this virtual destructor.
// No state of its own: the derived class says which threads may call it.

class RDBaseObject {
public:
    RDBaseObject() = default;
    virtual ~RDBaseObject() = default;
    RDBaseObject(const RDBaseObject&) = default;
    RDBaseObject& operator=(const RDBaseObject&) = default;
};
