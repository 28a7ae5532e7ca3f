#pragma once
// Observer lists of the document model. Views, widgets, panes and parameter watchers follow a
// subject (a document object, a parameter, a plug) by adding themselves as observers; the subject
// calls each of them with (subject, code, data). Observers are never owned by the subject.
//
// The rule every observer follows: on code 8 (the subject is ending) and code 16 (the object
// leaves its container or dies) it removes itself from the subject before returning.
//
// GUI thread only; nothing here is locked. Notifying walks a copy of the list, so observers may
// add or remove any observer (themselves included) while being notified; one removed meanwhile
// is skipped when its turn comes. A subject destroyed by one of its own observers stops the walk.

#include "model/base/walk_guard.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv {

// Notification codes. The data word's meaning depends on the code (a number, a flag, or a
// pointer carried as intptr_t).
enum : int {
    NOTIFY_CHILD_CHANGED = 7,     // a child's title or features changed; data: the child
    NOTIFY_ENDING = 8,            // the subject is ending; data 0; every observer removes itself
    NOTIFY_SELECTED = 9,          // the selected flag changed; data 0 or 1
    NOTIFY_NAME_CHANGED = 10,     // the displayed name changed; data: pointer to the new text
    NOTIFY_PLUGS_CHANGED = 14,    // a module's plug list changed; data: the module
    NOTIFY_DETACH = 16,           // the object leaves its container or dies; data 0
    NOTIFY_CHILD_ADDED = 17,      // a child was added to the container; data: the child
    NOTIFY_MUTE_CHANGED = 19,     // data: pointer to the mute byte
    NOTIFY_SKIN_CHANGED = 20,     // data 0
    NOTIFY_PROGRAMS_CHANGED = 28, // programs, current program or the module's own data; data 0
    NOTIFY_VALUE_CHANGED = 31,    // a parameter's value changed; data 0 or 1
    NOTIFY_CONTROLLER_CHANGED = 32,
    NOTIFY_NRPN_CHANGED = 33,
    NOTIFY_RECT_CHANGED = 35,   // data: view kind (128 or 256), or 0 from a highlighted wire
    NOTIFY_WIRE_HIGHLIGHT = 36, // data 0 or a pointer
    NOTIFY_LIST_CHANGED = 37,   // a parameter's enumeration list changed; data 0
    NOTIFY_RANGE_CHANGED = 38,  // a parameter's range changed; data 0
    NOTIFY_LOCKED_CHANGED = 44, // data: pointer to the locked byte
    NOTIFY_MOVED_TO_FRONT = 51, // data: the child
    NOTIFY_MOVED_TO_BACK = 55,  // data: the child
};

class Notifier;

class Notifiable {
  public:
    virtual ~Notifiable() = default;
    // Codes the observer does not know are ignored (answer 0).
    virtual int OnNotify(Notifier* notifier, int code, intptr_t data) = 0;
};

class Notifier {
  public:
    Notifier() = default;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;
    // Announces the end: code 8 to the first observer until the list is empty.
    virtual ~Notifier();

    // Appends at the end; no duplicate check (an observer added twice is called twice).
    void AddObserver(Notifiable* observer);
    // Removes the first entry equal to the observer; nothing when absent.
    void RemoveObserver(Notifiable* observer);
    bool HasObserver(const Notifiable* observer) const;
    size_t GetObserverCount() const noexcept { return observers_ ? observers_->list.size() : 0; }

    // Calls every observer in list order and returns the last answer given (0 with none).
    int Notify(int code, intptr_t data = 0);
    // As Notify, without an answer; the form senders use where observers are expected to change
    // the list.
    void NotifySafe(int code, intptr_t data = 0);
    // While the list is not empty, calls the first observer with (code, 0). An observer that
    // does not remove itself is taken off the list so that the loop ends.
    void NotifyAllAndDetach(int code);

  private:
    struct observer_list {
        std::vector<Notifiable*> list;
        // One per walk in progress, innermost first, so that a subject destroyed by an observer
        // can tell every walk over it to stop. Walks run only over subjects with observers.
        walk_guard walks;
    };

    int CallObservers(int code, intptr_t data);

    // Made at the first observer: most subjects (a document's many plugs) never have one. Kept
    // once made, so that a walk never sees it go.
    std::unique_ptr<observer_list> observers_;
};

// The subject part of a document object, kept as a separate base.
class Notifier2 : public Notifier {};

} // namespace kv
