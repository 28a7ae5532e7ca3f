#pragma once
// The on-screen keyboard ("KeyBoard"): a piano keyboard that plays notes when clicked, dragged
// over or played from the computer keyboard, and whose host takes the keys that other visuals
// receive. A latch ("hold") mode, switched in the top-left corner, keeps notes sounding until
// they are clicked again.
//
// Notes reach the engine twin as notifications (3 note-on, 4 note-off, with the note number);
// the twin makes the MIDI messages. Without a twin (no engine running) nothing is sent and no
// note changes state; releasing the mouse over the keyboard then starts the engine. When the
// engine graph goes away, every note is off again without note-offs: the engine that would
// receive them is gone.
//
// Note states are not stored: a loaded keyboard starts silent with hold off.
//
// GUI thread only.

#include "editors/self_drawing.h"

#include <array>
#include <cstdint>

namespace kv {

class ModuleFactory;

// The keyboard's geometry, for a picture of width x height pixels.
namespace keyboard_layout {
// Width of a white key.
int white_key_width(int width) noexcept;
// The note under a pixel: white keys from note 36 at the left, black keys in the upper half;
// clamped to 0..127.
int note_at(int x, int y, int width, int height) noexcept;
// The note a computer key plays (two rows from note 48 and 60), or -1.
int note_for_key(unsigned key) noexcept;
// The top-left corner that switches hold.
inline constexpr int hold_box = 11;
} // namespace keyboard_layout

class Ctl_Keyboard2 : public Ctl_SelfDrawing2 {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    enum : int { notify_note_on = 3, notify_note_off = 4 };

    explicit Ctl_Keyboard2(Module_Info* record = nullptr);

    // The engine graph is gone: every note is off, without note-offs.
    void ClearDspObject() override;

    void OnOwnerDrawnLButtonDown(owner_drawn_host& host, unsigned flags, int x, int y) override;
    void OnOwnerDrawnLButtonUp(owner_drawn_host& host, unsigned flags, int x, int y) override;
    void OnOwnerDrawnMouseMove(owner_drawn_host& host, unsigned flags, int x, int y) override;
    void OnOwnerDrawnKeyDown(owner_drawn_host& host, unsigned key, unsigned repeat, unsigned flags) override;
    void OnOwnerDrawnKeyUp(owner_drawn_host& host, unsigned key, unsigned repeat, unsigned flags) override;
    void OnOwnerDrawnPaint(owner_drawn_host& host, owner_drawn_surface& surface) override;
    void OnOwnerDrawnClose(owner_drawn_host& host) override;
    platform::Size GetOwnerDrawnSize() override { return {120, 19}; }

    bool IsHoldOn() const noexcept { return hold_; }
    bool IsNoteOn(int note) const noexcept {
        return note >= 0 && note < 128 && notes_[static_cast<size_t>(note)];
    }
    int GetCurrentNote() const noexcept { return current_; }

  protected:
    // The host becomes the program's key target; the module's visual may be sized.
    void OnOwnerDrawnVisualBuilt(CVisualOb& module_visual, CVisualOb* host) override;

  private:
    bool HasTwin() const noexcept { return GetDspObject() != nullptr; }
    void NoteOn(int note);
    void NoteOff(int note);
    // A press or key: toggles the note with hold, else sounds it.
    void Strike(int note);
    void ReleaseAllNotes();

    bool hold_ = false;
    int current_ = -1;
    std::array<bool, 128> notes_{};
    owner_drawn_host* captured_by_ = nullptr; // the host a press started in, until the release
};

// Lets documents holding drawn modules be read and gives the keyboard and scope rows their
// document modules. Runs after the control modules have registered their engine factories.
void register_drawn_editor_modules(ModuleFactory& catalogue);

} // namespace kv
