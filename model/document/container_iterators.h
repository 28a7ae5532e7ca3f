#pragma once
// Iterators over what a container holds:
//
//   it_doc_ob                     the children of one container, head first (wires last)
//   it_imbedded_doc_ob_recursive  every object below a container, depth first, each container
//                                 before its own children; it enters only the containers that
//                                 follow their parent's programs (the others are returned but not
//                                 entered), so the walk stays inside one program domain
//   it_parameter_container        the objects of that walk that are parameters (the panel-control
//                                 modules of the sub-patch)
//
// They walk child lists (child_list, which the document container implements), so they need
// nothing of the container itself. None of them owns its items; the container must outlive the
// iterator. A child removed during
// a walk may make the walk skip or repeat one entry; none reaches a dead object through it
// unless the caller keeps one.
//
// GUI thread only.

#include "model/base/iterator.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace kv {

class CDocOb;
class generic_parameter;

// A container's children as the iterators see them: a list, head first, and whether the walk
// enters the container (one that follows its parent's programs stays in its program domain).
class child_list {
  public:
    virtual size_t GetChildCount() const noexcept = 0;
    // Null past the end.
    virtual CDocOb* GetChild(size_t index) const = 0;
    virtual bool FollowsParentPrograms() = 0;

  protected:
    ~child_list() = default;
};

class it_doc_ob : public GenericIterator<CDocOb> {
  public:
    explicit it_doc_ob(const child_list& container) : container_(container) {}

    void First() override { position_ = 0; }
    void Next() override { ++position_; }
    bool IsDone() const override;
    CDocOb* CurrentItem() override;

  private:
    const child_list& container_;
    size_t position_ = 0;
};

class it_imbedded_doc_ob_recursive : public GenericIterator<CDocOb> {
  public:
    explicit it_imbedded_doc_ob_recursive(const child_list& root) : root_(root) {}

    void First() override;
    void Next() override;
    bool IsDone() const override { return stack_.empty(); }
    CDocOb* CurrentItem() override { return stack_.back()->CurrentItem(); }

  private:
    void PopFinished();

    const child_list& root_;
    std::vector<std::unique_ptr<it_doc_ob>> stack_;
};

class it_parameter_container : public GenericIterator<generic_parameter> {
  public:
    explicit it_parameter_container(const child_list& container) : inner_(container) {}

    void First() override;
    void Next() override;
    bool IsDone() const override { return inner_.IsDone(); }
    generic_parameter* CurrentItem() override;

  private:
    void Skip();

    it_imbedded_doc_ob_recursive inner_;
};

} // namespace kv
