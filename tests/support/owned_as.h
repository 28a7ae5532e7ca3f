#pragma once
// An object a factory made as its base class, owned as the class a test knows it to be.

#include <memory>
#include <utility>

namespace kv::test {

// Null when the object is of another class; the object then goes with `made`, so a test that
// asked for the wrong class fails on the null instead of reaching into a stranger.
template <class T, class Base>
std::unique_ptr<T> owned_as(std::unique_ptr<Base> made) {
    T* as = dynamic_cast<T*>(made.get());
    if (as == nullptr) return nullptr;
    (void)made.release(); // the same object, now owned through `as`
    return std::unique_ptr<T>(as);
}

} // namespace kv::test
