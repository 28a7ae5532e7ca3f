/*
 * Keeps a subject's observer list, whose pointers it does not own, and calls the observers. An
 * observer may change the list or destroy the subject from inside its call, so both walks hold a
 * walk_guard scope and test it after OnNotify before touching members again. CallObservers walks a
 * copy of the list, while NotifyAllAndDetach works on the live one until it is empty.
 */
#include "model/notifier.h"

#include <algorithm>
#include <array>

namespace kv {

Notifier::~Notifier() {
    walks_.end_all();
    NotifyAllAndDetach(NOTIFY_ENDING);
}

// Duplicates are kept: an observer added twice is called twice per notification and needs two
// RemoveObserver calls, as each erases one entry.
void Notifier::AddObserver(Notifiable* observer) {
    if (!observers_) observers_ = std::make_unique<std::vector<Notifiable*>>();
    observers_->push_back(observer);
}

void Notifier::RemoveObserver(Notifiable* observer) {
    if (!observers_) return;
    const auto it = std::find(observers_->begin(), observers_->end(), observer);
    if (it != observers_->end()) observers_->erase(it);
}

bool Notifier::HasObserver(const Notifiable* observer) const {
    return observers_ && std::find(observers_->begin(), observers_->end(), observer) != observers_->end();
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
    const size_t count = observers_->size();
    if (count <= inline_size) {
        std::copy(observers_->begin(), observers_->end(), inline_copy.begin());
        first = inline_copy.data();
    } else {
        heap_copy = *observers_;
        first = heap_copy.data();
    }

    walk_guard::scope scope(walks_);
    int answer = 0;
    for (size_t i = 0; i < count; ++i) {
        Notifiable* observer = first[i];
        // An earlier observer of this walk may have removed this one, so the copied pointer is
        // looked up in the live list before it is used.
        if (!HasObserver(observer)) continue;
        answer = observer->OnNotify(this, code, data);
        if (!scope.alive()) break; // the subject is gone: touch nothing of it
    }
    return answer;
}

void Notifier::NotifyAllAndDetach(int code) {
    walk_guard::scope scope(walks_);
    while (GetObserverCount() != 0) {
        Notifiable* observer = observers_->front();
        // From the list A, B: if A removes itself the size drops from 2 to 1 and B is next; if A
        // stays, it is erased below.
        const size_t before = observers_->size();
        observer->OnNotify(this, code, 0);
        if (!scope.alive()) return;
        // An observer that stayed would be called forever: take it off.
        if (observers_->size() >= before && observers_->front() == observer)
            observers_->erase(observers_->begin());
    }
}

} // namespace kv
