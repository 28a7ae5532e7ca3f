#pragma once
// The engine side of the modules whose value is set on a front panel (ug_control). Its document
// twin stores one value per patch of its container and hands them over in two of the ways
// protocol/snapshot_slot.h lists, never by being read: every patch's value as one immutable
// table in a slot the twin shares with this object (published on the GUI thread at each edit,
// read here at a program change and when the object starts), and each edit of the current patch
// as a "ctlv" message carrying the patch and the value. The control is also filed in its
// container under its MIDI controller (or NRPN/RPN number) and sends its normalised value to the
// container's automation output on every edit.
//
// Threads: plug lists, attach_values and open at build time. Everything else runs on the engine
// thread, except that an editor message or notification made while the engine is stopped runs at
// once on the GUI thread. get_value_text runs on the GUI thread and reads only atomics of the
// engine object.

#include "engine/ug_base.h"
#include "engine/ug_container.h"

#include "protocol/codec.h"
#include "protocol/message_stream.h"
#include "protocol/snapshot_slot.h"
#include "protocol/value_snapshot.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

// Buffers a published table brings for the engine's text storages: a text of the table that does
// not fit a storage swaps one in (keeping the storage's text), so no storage grows on the engine
// thread; the storage's old buffer stays here and is freed with the table on the GUI thread. Made
// on the GUI thread before the table is published; afterwards only the engine thread takes from
// it, inside a read of the table. A copy of the table starts with none.
class text_room {
  public:
    text_room() = default;
    text_room(const text_room&) noexcept {}
    text_room& operator=(const text_room&) noexcept { return *this; }
    // GUI thread, before publishing: `count` buffers with room for `bytes` each.
    void make(int32_t count, size_t bytes) { spares_.make(count, bytes); }
    // Engine thread: gives `storage` room for `needed` bytes, keeping its text. False, changing
    // nothing, when it has that room already or no spare large enough is left.
    bool grow(std::string& storage, size_t needed) const noexcept;

  private:
    mutable spare_buffers spares_;
};

// Every patch's value of one panel control, as the document stores them: list values in `ints`,
// numbers in `doubles`, and, for a text control, one text per patch. Immutable once published,
// but for the spare room of its texts.
struct control_patch_table {
    static constexpr int32_t patch_count = 128;
    std::array<int32_t, patch_count> ints{};
    std::array<double, patch_count> doubles{};
    std::vector<std::string> texts; // empty, or patch_count texts
    text_room room;
    // The length of the longest text.
    size_t longest_text() const noexcept;
};
using control_value_slot = snapshot_slot<control_patch_table>;

// A button appearance (4, 5, 6, 8, 9) outputs only whichever end of the range lies nearer the
// stored value (hi on a tie); other appearances the value itself.
double button_value(double stored, int32_t appearance, double lo, double hi) noexcept;

class ug_control : public ug_base, public controller_client {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t {
        plug_channel = 0,
        plug_midi_in,
        plug_midi_out,
        plug_midi_controller_id,
        plug_ignore_program_change,
        plug_midi_nrpn
    };
    // Notification codes of the document twin.
    static constexpr int32_t notify_value_changed = 1;
    static constexpr int32_t notify_created = 2;
    // Internal: a value that arrived in "ctlv" takes effect.
    static constexpr int32_t notify_value_arrived = 3;
    // Programs the twin stores.
    static constexpr int32_t program_count = 128;

    ug_control();
    // Build time: the slot of the document's patch table, and the patch current when the graph
    // was built. Voice copies share the slot.
    void attach_values(std::shared_ptr<control_value_slot> slot, int32_t current_patch);
    std::unique_ptr<ug_base> clone() override;
    // "Channel", "MIDI In", "MIDI Out" (placeholders), "MIDI Controller ID", "Ignore Program
    // Change", "MIDI NRPN": always plugs 0 to 5; subclasses append theirs.
    void list_plugs(InterfaceObjectArray& plugs) override;
    // Files the control under its controller and keeps room in the controller lists, so that a
    // later change of controller never allocates on the engine thread.
    void open() override;
    void handle_internal_event(int32_t code, int32_t value) noexcept override;
    void handle_event(ug_event* e) noexcept override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;
    // "ctlv": a value of the current patch reaches this object and its voice copies; a value of
    // another patch is left to the table.
    void on_message(int32_t id, my_input_stream& stream) noexcept override;
    // Loads the stored value of the program (clamped to the stored programs) unless program
    // changes are ignored.
    void on_program_change(int32_t channel, int32_t program) noexcept override;

    // controller_client
    int32_t get_midi_controller() const noexcept override { return midi_controller; }
    int32_t get_midi_parameter_number() const noexcept override { return get_midi_nrpn(); }
    float get_normalised_value() const noexcept override { return 0.0f; }

    int32_t get_midi_nrpn() const noexcept { return midi_nrpn; }
    // The slot of the document's patch table; null before attach_values.
    const std::shared_ptr<control_value_slot>& value_slot() const noexcept { return values_; }
    // Takes over the table's value of a patch (negative: the current patch; beyond the stored
    // patches: patch 0). Nothing before a table is attached.
    void apply_patch_value(int32_t patch, bool smooth) noexcept;
    // The patch whose value the control holds: the last program, or 0 when programs are ignored.
    int32_t current_patch() const noexcept { return ignore_program_change ? 0 : current_patch_; }
    // A MIDI controller value 0..1; true when the control's value changed.
    virtual bool on_controller_value(float /*x*/) noexcept { return false; }
    // GUI thread: the current value as the twin stores it.
    virtual std::string get_value_text() const { return {}; }

    int16_t midi_controller = -1;
    int16_t midi_nrpn = 0;
    bool ignore_program_change = false;

  protected:
    // Takes over a patch's value from the table (`patch` already in range).
    virtual void take_patch_value(const control_patch_table& /*table*/, int32_t /*patch*/,
                                  bool /*smooth*/) noexcept {}
    // Takes over a value that arrived in a message.
    virtual void take_value(const control_value& /*value*/) noexcept {}

  private:
    void file_controller() noexcept;
    void receive_value(const control_value& value) noexcept;

    std::shared_ptr<control_value_slot> values_;
    int32_t current_patch_ = 0;
    control_value arrived_;
    ug_container* container_ = nullptr; // found at open; null at the top
    int32_t filed_as_ = -1;             // the controller number the control is filed under
    // Placeholder storage of the plugs the engine object never reads.
    int16_t channel_placeholder_ = -1;
    midi_input midi_in_placeholder_;
    midi_output midi_out_placeholder_;
};

} // namespace kv
