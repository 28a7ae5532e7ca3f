/*
 * Connects a widget or mapper to one parameter through an observer object, so that notification
 * codes arrive as virtual calls. Registration and parameter_ change together: while the pointer is
 * set, helper_ is among that parameter's observers.
 */
#include "panels/param_watcher.h"

#include "model/parameters/generic_parameter.h"

namespace kv {

int ParamWatcherHelper::OnNotify(Notifier* notifier, int code, intptr_t) {
    switch (code) {
    case NOTIFY_ENDING:
        // Dropping the pointer on the watched parameter's own ending keeps the destructor from
        // calling RemoveObserver on a dead object.
        if (watcher_.parameter_ != nullptr && notifier == static_cast<Notifier*>(watcher_.parameter_))
            watcher_.forget_parameter();
        break;
    case NOTIFY_VALUE_CHANGED:
        watcher_.on_value_changed();
        break;
    case NOTIFY_LIST_CHANGED:
        watcher_.on_list_changed();
        break;
    case NOTIFY_RANGE_CHANGED:
        watcher_.on_range_changed();
        break;
    default:
        break;
    }
    return 0;
}

ParamWatcher::~ParamWatcher() {
    forget_parameter();
}

void ParamWatcher::forget_parameter() {
    if (parameter_ == nullptr) return;
    parameter_->RemoveObserver(&helper_);
    parameter_ = nullptr;
}

void ParamWatcher::SetParameter(generic_parameter* parameter) {
    forget_parameter();
    parameter_ = parameter;
    if (parameter_ == nullptr) return;
    parameter_->AddObserver(&helper_);
    on_value_changed();
}

} // namespace kv
