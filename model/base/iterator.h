#pragma once
// One iterator shape for every sequence the document model hands out (children of a container,
// parameters of a module, the items of an enumeration text ...):
//
//     for (it->First(); !it->IsDone(); it->Next()) use(it->CurrentItem());
//
// An iterator never owns its items. One made by a factory operation (GetParameterIterator) is
// owned by the caller. An iterator is a plain single-thread object.

#include "common/enum_list.h"

#include <memory>
#include <string>
#include <vector>

namespace kv {

class generic_parameter;

class Iterator {
  public:
    virtual ~Iterator() = default;
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool IsDone() const = 0;
};

template <class T>
class GenericIterator : public Iterator {
  public:
    // The current item; meaningless once IsDone.
    virtual T* CurrentItem() = 0;
};

template <class T>
class EmptyIterator : public GenericIterator<T> {
  public:
    void First() override {}
    void Next() override {}
    bool IsDone() const override { return true; }
    T* CurrentItem() override { return nullptr; }
};

// The items of one iterator, then those of another, as one sequence. Owns both.
template <class T>
class DualIterator : public GenericIterator<T> {
  public:
    DualIterator(std::unique_ptr<GenericIterator<T>> first, std::unique_ptr<GenericIterator<T>> second)
        : first_(std::move(first)), second_(std::move(second)) {}

    void First() override {
        on_first_ = true;
        first_->First();
        if (first_->IsDone()) SwitchToSecond();
    }
    void Next() override {
        if (!on_first_) {
            second_->Next();
            return;
        }
        first_->Next();
        if (first_->IsDone()) SwitchToSecond();
    }
    bool IsDone() const override { return !on_first_ && second_->IsDone(); }
    T* CurrentItem() override { return on_first_ ? first_->CurrentItem() : second_->CurrentItem(); }

  private:
    void SwitchToSecond() {
        on_first_ = false;
        second_->First();
    }

    std::unique_ptr<GenericIterator<T>> first_;
    std::unique_ptr<GenericIterator<T>> second_;
    bool on_first_ = true;
};

// The parameters of a list the owner keeps. Entries appended during the walk are reached; the
// list must outlive the iterator.
class it_parameter_list : public GenericIterator<generic_parameter> {
  public:
    explicit it_parameter_list(const std::vector<generic_parameter*>& list) : list_(list) {}

    void First() override { position_ = 0; }
    void Next() override { ++position_; }
    bool IsDone() const override { return position_ >= list_.size(); }
    generic_parameter* CurrentItem() override { return list_[position_]; }

  private:
    const std::vector<generic_parameter*>& list_;
    size_t position_ = 0;
};

using enum_list_entry = enum_entry;

// The items of an enumeration text (format in common/enum_list.h) in the iterator shape. A
// descending range yields the same items as its ascending twin.
class it_enum_list : public GenericIterator<enum_entry> {
  public:
    explicit it_enum_list(std::string text) : walker_(std::move(text)) {}

    void First() override { walker_.First(); }
    void Next() override { walker_.Next(); }
    bool IsDone() const override { return walker_.IsDone(); }
    enum_entry* CurrentItem() override { return walker_.CurrentItem(); }

    // First, then on until an entry has that value (or index); false, and done, when the walk
    // ends first. A range answers without stepping.
    bool SeekValue(int value) { return walker_.SeekValue(value); }
    bool SeekIndex(int index) { return walker_.SeekIndex(index); }

    // Range form: |high - low| + 1, capped at the int maximum. Item form: 1 + the number of ","
    // after the first character, so an empty text counts 1 although it yields nothing.
    int Count() const noexcept { return walker_.Count(); }

  private:
    EnumListWalker walker_;
};

// True when an item of the text has that value.
bool enum_list_contains_value(const std::string& text, int value);
// The value itself when an item has it; else the first item's value; 0 when there is no item.
int enum_list_value_or_first(const std::string& text, int value);

} // namespace kv
