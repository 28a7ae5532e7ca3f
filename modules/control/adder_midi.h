#pragma once
// The MIDI adder merges the MIDI of every wire on its input into one stream: the engine puts one
// in wherever a polyphonic MIDI output meets a module that is not polyphonic.
//
// It works as the MIDI device modules do (it sleeps between messages and handles each message as
// it arrives) but stands on ug_base directly until that base class exists.
//
// Threads: build time for construction and wiring; messages on the engine thread, without
// allocating.

#include "engine/engine_interfaces.h"
#include "engine/ug_base.h"
#include "engine/uplug.h"

#include <memory>

namespace kv {

class ug_adder_midi : public ug_module<ug_adder_midi> {
  public:
    // Plug numbers, in plug-list order.
    // A container wires its adders by these places.
    enum : int32_t { plug_out = engine_container::adder_out, plug_in = engine_container::adder_in };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void handle_event(ug_event* e) noexcept override;
    // Sends the message on "Out" unchanged at its time.
    void on_midi(sample_time time, int32_t midi) noexcept;

  private:
    midi_input midi_in_; // listens on every channel
    midi_output midi_out_;
};

} // namespace kv
