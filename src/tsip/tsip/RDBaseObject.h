#pragma once
// Base of every SIP user-agent object: owners delete their objects through this virtual destructor.

class RDBaseObject {
public:
    RDBaseObject() = default;
    virtual ~RDBaseObject() = default;
    RDBaseObject(const RDBaseObject&) = default;
    RDBaseObject& operator=(const RDBaseObject&) = default;
};
