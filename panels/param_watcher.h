#pragma once
// How widgets and mappers follow a generic_parameter: a ParamWatcher registers a small observer
// with the parameter and turns its notifications into three calls (value changed, list changed,
// range changed). When the parameter ends the watcher lets go of it and hears nothing more; a
// watcher that dies first leaves the parameter's observers.
//
// GUI thread only.

#include "model/base/notifier.h"

namespace kv {

class generic_parameter;
class ParamWatcher;

// The observer a watcher registers with its parameter.
class ParamWatcherHelper : public Notifiable {
  public:
    explicit ParamWatcherHelper(ParamWatcher& watcher) : watcher_(watcher) {}
    ~ParamWatcherHelper() override = default;

    // 8 from the watched parameter: let go; 31, 37, 38: the value, list or range changed; other
    // codes and the data word are ignored.
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;

  private:
    ParamWatcher& watcher_;
};

class ParamWatcher {
  public:
    ParamWatcher() : helper_(*this) {}
    ParamWatcher(const ParamWatcher&) = delete;
    ParamWatcher& operator=(const ParamWatcher&) = delete;

    // Code 31; also once from SetParameter, so that a new widget shows the current value.
    virtual void on_value_changed() = 0;
    // Code 37. Base: nothing.
    virtual void on_list_changed() {}
    // Code 38. Base: nothing.
    virtual void on_range_changed() {}
    // Leaves the watched parameter's observers.
    virtual ~ParamWatcher();
    // Watches the parameter (null: watch nothing) and, when there is one, calls on_value_changed.
    // A parameter watched before is left first.
    virtual void SetParameter(generic_parameter* parameter);

    generic_parameter* GetParameter() const noexcept { return parameter_; }

  private:
    friend class ParamWatcherHelper;
    void forget_parameter();

    generic_parameter* parameter_ = nullptr; // not owned
    ParamWatcherHelper helper_;
};

} // namespace kv
