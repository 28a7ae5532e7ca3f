/*
 * Notify and NotifySafe share CallObservers, which walks a snapshot but checks each entry against
 * the live list before calling it. NotifyAllAndDetach works on the live list instead, calling
 * whichever observer is in front until none is left. Both open a scope on the same walk_guard,
 * through which the destructor tells walks further up the stack that the subject is gone.
 */
#include "model/base/notifier.h"

#include <algorithm>
#include <array>

namespace kv {

Notifier::~Notifier() {
    if (!observers_) return;
    // Ends the walks already open; the one NotifyAllAndDetach opens next starts alive and can run
    // through the list.
    observers_->walks.end_all();
    NotifyAllAndDetach(NOTIFY_ENDING);
}

void Notifier::AddObserver(Notifiable* observer) {
    if (!observers_) observers_ = std::make_unique<observer_list>();
    observers_->list.push_back(observer);
}

void Notifier::RemoveObserver(Notifiable* observer) {
    if (!observers_) return;
    std::vector<Notifiable*>& list = observers_->list;
    const auto it = std::find(list.begin(), list.end(), observer);
    if (it != list.end()) list.erase(it);
}

bool Notifier::HasObserver(const Notifiable* observer) const {
    return observers_ &&
           std::find(observers_->list.begin(), observers_->list.end(), observer) != observers_->list.end();
}

int Notifier::Notify(int code, intptr_t data) {
    return CallObservers(code, data);
}

void Notifier::NotifySafe(int code, intptr_t data) {
    CallObservers(code, data);
}

int Notifier::CallObservers(int code, intptr_t data) {
    if (GetObserverCount() == 0) return 0;

    // Lists are short; copy onto the stack unless one is not.
    constexpr size_t inline_size = 8;
    std::array<Notifiable*, inline_size> inline_copy;
    std::vector<Notifiable*> heap_copy;
    Notifiable* const* first = nullptr;
    const std::vector<Notifiable*>& list = observers_->list;
    const size_t count = list.size();
    if (count <= inline_size) {
        std::copy(list.begin(), list.end(), inline_copy.begin());
        first = inline_copy.data();
    } else {
        heap_copy = list;
        first = heap_copy.data();
    }

    walk_guard::scope scope(observers_->walks);
    int answer = 0;
    for (size_t i = 0; i < count; ++i) {
        Notifiable* observer = first[i];
        // An earlier call may have removed this observer and even destroyed it, so its address is
        // compared with the live list before it is used.
        if (!HasObserver(observer)) continue;
        answer = observer->OnNotify(this, code, data);
        if (!scope.alive()) break; // the subject is gone: touch nothing of it
    }
    return answer;
}

void Notifier::NotifyAllAndDetach(int code) {
    if (GetObserverCount() == 0) return;
    walk_guard::scope scope(observers_->walks);
    std::vector<Notifiable*>& list = observers_->list;
    while (!list.empty()) {
        Notifiable* observer = list.front();
        const size_t before = list.size();
        observer->OnNotify(this, code, 0);
        if (!scope.alive()) return;
        // An observer that stayed would be called forever: take it off.
        if (list.size() >= before && list.front() == observer) list.erase(list.begin());
    }
}

} // namespace kv
