#pragma once
// Lets a walk over an object's callees (observers, controls) learn that one of the callees
// destroyed the object, so the walk stops without touching it again. The object holds a
// walk_guard; each walk holds a walk_guard::scope. Walks nest (a callee may start another walk).
// GUI thread only.

namespace kv {

class walk_guard {
  public:
    class scope {
      public:
// The guard holds the innermost scope only while it lives: the scope's destructor takes it back
// (or the guard's end cleared it first). GCC 12 cannot see the destructor and warns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
        explicit scope(walk_guard& guard) noexcept : guard_(guard), outer_(guard.innermost_) {
            guard.innermost_ = this;
        }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        ~scope() {
            if (alive_) guard_.innermost_ = outer_;
        }
        scope(const scope&) = delete;
        scope& operator=(const scope&) = delete;
        // False once the guarded object has been destroyed.
        bool alive() const noexcept {
            return alive_;
        }

      private:
        friend class walk_guard;
        walk_guard& guard_;
        scope* outer_;
        bool alive_ = true;
    };

    walk_guard() = default;
    walk_guard(const walk_guard&) = delete;
    walk_guard& operator=(const walk_guard&) = delete;
    // Called first thing in the owner's destructor: every walk in progress learns it is over.
    ~walk_guard() {
        end_all();
    }
    void end_all() noexcept {
        for (scope* s = innermost_; s != nullptr; s = s->outer_) s->alive_ = false;
        innermost_ = nullptr;
    }

  private:
    scope* innermost_ = nullptr;
};

} // namespace kv
