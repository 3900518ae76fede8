// Model-system stand-ins for the client glue's tests: every operation does nothing and gives
// zero; tests derive and override the few they watch.
#pragma once
#include "abi/marrow_gl.h"
#include "marrow/interfaces.h"
#include "support/marrow_fake_base.h"

class FakeObject : public marrow_fake::ObjectBase {
public:
    virtual ~FakeObject() = default;
};

class FakeInst : public marrow_fake::InstBase {
public:
    virtual ~FakeInst() = default;
};
