/*
 * Lets an event trigger attach only to event features and fire them, and instantiates the typed
 * controls that the header declares extern.
 */
#include "model/base/control.h"

namespace kv {

bool event_trigger_control::attach_to_event(generic_feature* feature) {
    // A null feature fails the cast too and answers false.
    event_ = dynamic_cast<generic_event*>(feature);
    if (event_ == nullptr) return false;
    return attach_to(feature);
}

void event_trigger_control::trigger() {
    if (event_ != nullptr) event_->fire();
}

template class control_std<bool, MetaData_none>;
template class control_std<int, MetaData_none>;
template class control_std<float, MetaData_float>;
template class control_std<short, MetaData_enum>;
template class control_std<std::string, MetaData_filename>;

} // namespace kv
