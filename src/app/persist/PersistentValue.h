// Base for persistable classes that are plain values: Assign is a deep copy
// from an object of the same class (anything else raises the assignment
// error) and Reset restores a newly constructed object.
#pragma once

#include "app/persist/Persistent.h"

namespace larkeen {

template <class T, class Base = TPersistent>
class TPersistentValue : public Base {
public:
    void Assign(const TPersistent& source) override {
        if (const auto* src = dynamic_cast<const T*>(&source)) {
            if (src != this) static_cast<T&>(*this) = *src;
            return;
        }
        Base::Assign(source);
    }
    void Reset() { static_cast<T&>(*this) = T(); }
};

} // namespace larkeen
