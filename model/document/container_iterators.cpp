/*
 * Walks child lists by index. The recursive walk keeps a stack of flat iterators, one for each
 * level it has entered, and the top one gives the current item; the parameter walk runs it and
 * passes over what is not a parameter. First() has to come before CurrentItem(), because the stack
 * starts out empty.
 */
#include "model/document/container_iterators.h"

#include "model/document/objects/doc_ob.h"
#include "model/parameters/generic_parameter.h"

namespace kv {

bool it_doc_ob::IsDone() const {
    return position_ >= container_.GetChildCount();
}

CDocOb* it_doc_ob::CurrentItem() {
    return container_.GetChild(position_);
}

void it_imbedded_doc_ob_recursive::First() {
    stack_.clear();
    stack_.push_back(std::make_unique<it_doc_ob>(root_));
    stack_.back()->First();
    if (stack_.back()->IsDone()) stack_.pop_back();
}

void it_imbedded_doc_ob_recursive::Next() {
    if (stack_.empty()) return;
    auto* inner = dynamic_cast<child_list*>(stack_.back()->CurrentItem());
    if (inner != nullptr && inner->FollowsParentPrograms()) {
        stack_.push_back(std::make_unique<it_doc_ob>(*inner));
        stack_.back()->First();
    } else {
        stack_.back()->Next();
    }
    PopFinished();
}

void it_imbedded_doc_ob_recursive::PopFinished() {
    // The parent still stands on the container just finished, so it steps on after the pop; that
    // step may finish the parent too, hence the loop.
    while (!stack_.empty() && stack_.back()->IsDone()) {
        stack_.pop_back();
        if (!stack_.empty()) stack_.back()->Next();
    }
}

void it_parameter_container::First() {
    inner_.First();
    Skip();
}

void it_parameter_container::Next() {
    inner_.Next();
    Skip();
}

generic_parameter* it_parameter_container::CurrentItem() {
    return dynamic_cast<generic_parameter*>(inner_.CurrentItem());
}

void it_parameter_container::Skip() {
    while (!inner_.IsDone() && dynamic_cast<generic_parameter*>(inner_.CurrentItem()) == nullptr)
        inner_.Next();
}

} // namespace kv
