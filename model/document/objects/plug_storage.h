#pragma once
// Compact holders for two things every plug keeps: its value text and its wires. A document
// holds one plug per connection point, so their size counts once for every plug; each takes one
// pointer's room and usually no block of its own.
//
//   plug_text        short texts (up to 7 bytes, the numbers most plugs hold) inside the word,
//                    longer ones in a string of their own (taken over without copying)
//   plug_wire_list   no wire, one wire inside the word, or a list of two or more on the heap
//
// Both rely on blocks from new being aligned to at least 2, so that the lowest bit of a held
// pointer is free to tell the forms apart.
//
// Not thread-safe; owned by one plug.

#include "model/base/pointer_set.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class CLine2;

class plug_text {
  public:
    plug_text() noexcept = default;
    explicit plug_text(std::string text) { assign(std::move(text)); }
    plug_text(const plug_text&) = delete;
    plug_text& operator=(const plug_text&) = delete;
    ~plug_text() { release(); }

    std::string_view view() const noexcept {
        if (is_inline())
            return {reinterpret_cast<const char*>(bytes_.data()) + 1, static_cast<size_t>(bytes_[0] >> 1)};
        return *heap();
    }
    std::string str() const { return std::string(view()); }
    bool operator==(std::string_view text) const noexcept { return view() == text; }

    void assign(std::string text) {
        if (text.size() <= inline_capacity) {
            release();
            set_inline(text);
            return;
        }
        if (!is_inline()) {
            *heap() = std::move(text);
            return;
        }
        bytes_ = std::bit_cast<word>(new std::string(std::move(text)));
    }

  private:
    static_assert(std::endian::native == std::endian::little,
                  "the form bit is the lowest bit of a held pointer's first byte");
    static constexpr size_t inline_capacity = sizeof(void*) - 1;

    bool is_inline() const noexcept { return (bytes_[0] & 1u) != 0; }
    std::string* heap() const noexcept { return std::bit_cast<std::string*>(bytes_); }
    void set_inline(std::string_view text) noexcept {
        bytes_ = word{};
        bytes_[0] = static_cast<unsigned char>((text.size() << 1) | 1u);
        std::copy(text.begin(), text.end(), bytes_.begin() + 1);
    }
    void release() noexcept {
        if (is_inline()) return;
        delete heap();
        bytes_[0] = 1; // empty
    }

    // Inline: byte 0 holds (length << 1) | 1, the characters follow. Else a std::string*.
    using word = std::array<unsigned char, sizeof(std::string*)>;
    alignas(std::string*) word bytes_ = {1};
};

// The wires of a plug as a range; converts to a vector for a walk during which wires come and go.
class plug_wire_span : public std::span<CLine2* const> {
  public:
    using std::span<CLine2* const>::span;
    operator std::vector<CLine2*>() const { return std::vector<CLine2*>(begin(), end()); }
};

class plug_wire_list {
  public:
    plug_wire_list() noexcept = default;
    plug_wire_list(const plug_wire_list&) = delete;
    plug_wire_list& operator=(const plug_wire_list&) = delete;
    ~plug_wire_list() { delete many(); }

    plug_wire_span view() const noexcept {
        if (const many_wires* m = many()) return {m->list.data() + m->head, m->list.size() - m->head};
        return {&one_, one_ != nullptr ? size_t{1} : size_t{0}};
    }
    size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return one_ == nullptr; }
    CLine2* front() const noexcept { return view().front(); }
    CLine2* const* begin() const noexcept { return view().data(); }
    CLine2* const* end() const noexcept { return view().data() + view().size(); }
    bool contains(const CLine2* wire) const noexcept {
        if (const many_wires* m = many(); m != nullptr && !m->index.empty()) return m->index.contains(wire);
        for (CLine2* each : view())
            if (each == wire) return true;
        return false;
    }

    void push_back(CLine2* wire) {
        if (one_ == nullptr) {
            one_ = wire;
            return;
        }
        many_wires* m = many();
        if (m == nullptr) {
            m = new many_wires{{one_, wire}, {}, 0, 0};
            one_ = tag(m);
            return;
        }
        m->list.push_back(wire);
        if (!m->index.empty()) {
            if (!m->index.insert(wire)) ++m->repeats;
        } else if (m->list.size() - m->head >= indexed_from) {
            for (auto it = m->list.begin() + static_cast<std::ptrdiff_t>(m->head); it != m->list.end(); ++it)
                if (!m->index.insert(*it)) ++m->repeats;
        }
    }
    // Takes out the first entry equal to the wire; false when there is none. A list back at one
    // wire goes back into the word.
    bool erase(const CLine2* wire) {
        many_wires* m = many();
        if (m == nullptr) {
            if (one_ == nullptr || one_ != wire) return false;
            one_ = nullptr;
            return true;
        }
        std::vector<CLine2*>& list = m->list;
        const auto first = list.begin() + static_cast<std::ptrdiff_t>(m->head);
        const auto it = std::find(first, list.end(), wire);
        if (it == list.end()) return false;
        // The index holds each wire once: it stays while the list still holds it again. Only a
        // list that ever held a wire twice needs the walk to tell.
        if (!m->index.empty()) {
            if (m->repeats == 0 || std::find(std::next(it), list.end(), wire) == list.end()) {
                m->index.erase(wire);
            } else {
                --m->repeats;
            }
        }
        // A plug lets go of its wires oldest first when it dies: taking the front out by moving
        // every later wire down would cost the length of the list for each.
        if (it == first) {
            ++m->head;
            if (2 * m->head >= list.size()) {
                list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(m->head));
                m->head = 0;
            }
        } else {
            list.erase(it);
        }
        if (list.size() - m->head == 1) {
            one_ = list[m->head];
            delete m;
        }
        return true;
    }

  private:
    // Two or more wires. A plug that thousands of wires end at (a mixer's input) is asked for each
    // wire read or listed whether it holds it already: past a few wires an index answers.
    struct many_wires {
        std::vector<CLine2*> list;       // the wires from list[head] on
        pointer_set<const CLine2> index; // empty until the list reaches indexed_from
        size_t head = 0;                 // entries taken from the front, not yet moved out
        size_t repeats = 0;              // entries the index found there already
    };
    static constexpr size_t indexed_from = 16;

    // The list's address with the lowest bit set, stored where a wire's address would be; it is
    // only ever turned back into the list's address, never read as a wire.
    static CLine2* tag(many_wires* list) noexcept {
        return reinterpret_cast<CLine2*>(reinterpret_cast<uintptr_t>(list) | 1u);
    }
    many_wires* many() const noexcept {
        const auto word = reinterpret_cast<uintptr_t>(one_);
        return (word & 1u) != 0 ? reinterpret_cast<many_wires*>(word & ~uintptr_t{1}) : nullptr;
    }

    CLine2* one_ = nullptr; // the one wire, or the tagged list of two or more
};

} // namespace kv
