/*
 * Turns mouse and computer-key input on a drawn piano into note notifications for the engine twin,
 * and paints the notes that sound. The geometry functions map pixels and keys to note numbers,
 * which the handlers pass to Strike or NoteOff. notes_ records what is sounding and current_ the
 * note struck last, or -1; both are updated beside each send, followed by a repaint request. The
 * handlers test HasTwin first, because NoteOn and NoteOff send nothing without a twin.
 */
#include "editors/keyboard.h"

#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "platform/gui/input.h"
#include "platform/gui/system.h"

#include <algorithm>

namespace kv {

KV_IMPLEMENT_SERIAL(Ctl_Keyboard2, Ctl_SelfDrawing2, 1);

// --- Geometry ------------------------------------------------------------------------------------

namespace keyboard_layout {

namespace {
constexpr int lowest_white_note = 36;
// Positions in an octave of 14 steps: even ones are white keys, odd ones the gaps between them,
// where black keys sit except after E (5) and after B (13, which counts as B).
constexpr int steps_per_octave = 14;
} // namespace

int white_key_width(int width) noexcept {
    // The 4 pixels added keep the width above zero for a tiny picture; note_at divides by it and
    // the painter advances by it. A picture 120 pixels wide gives 120 / 50 + 4 = 6.
    return width / 50 + 4;
}

int note_at(int x, int y, int width, int height) noexcept {
    const int kw = white_key_width(width);
    int step = 2 * (x / kw);
    if (y < height / 2) {
        // The black key at the nearest white-key boundary, where there is one.
        const int boundary = 2 * ((x + kw / 2) / kw) - 1;
        // At x = 5 with 6-pixel keys the nearest boundary is the first one, step 1, which becomes
        // note 37. Step 5 has no black key, so there the white key under the pixel stays chosen.
        const int in_octave = boundary % steps_per_octave;
        if (in_octave != 0 && in_octave != 5) step = boundary;
    }
    int r = step % steps_per_octave;
    const int octave = step / steps_per_octave;
    if (r > 4) --r; // no black key between E and F
    if (r > 11) --r;
    const int note = r + 12 * octave + lowest_white_note;
    // A captured drag can report pixels outside the picture; the clamp keeps the result a valid
    // index into notes_.
    return std::clamp(note, 0, 127);
}

int note_for_key(unsigned key) noexcept {
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    // Each string lists its keys in semitone order, so the index is the distance from the row's
    // first note: S is 49, M is 59, and P in the upper row is 76.
    constexpr char lower_row[] = "ZSXDCVGBHNJM";
    constexpr char upper_row[] = "Q2W3ER5T6Y7UI9O0P";
    for (int i = 0; lower_row[i] != '\0'; ++i)
        if (static_cast<unsigned>(lower_row[i]) == key) return 48 + i;
    for (int i = 0; upper_row[i] != '\0'; ++i)
        if (static_cast<unsigned>(upper_row[i]) == key) return 60 + i;
    return -1;
}

} // namespace keyboard_layout

// --- The module ----------------------------------------------------------------------------------

Ctl_Keyboard2::Ctl_Keyboard2(Module_Info* record) : Ctl_SelfDrawing2(record) {}

void Ctl_Keyboard2::OnOwnerDrawnVisualBuilt(CVisualOb& module_visual, CVisualOb* host) {
    owner_drawn_visual_services& visuals = get_owner_drawn_visual_services();
    if (host != nullptr) visuals.MakeKeyTarget(*host);
    visuals.SetSizeGrip(module_visual);
}

void Ctl_Keyboard2::ClearDspObject() {
    notes_.fill(false);
    RequestOwnerDrawnRepaint();
    Ctl_SelfDrawing2::ClearDspObject();
}

void Ctl_Keyboard2::NoteOn(int note) {
    if (engine_module* twin = GetDspObject())
        get_engine_link().SendNotify(*twin, notify_note_on, note, false);
}

void Ctl_Keyboard2::NoteOff(int note) {
    if (engine_module* twin = GetDspObject())
        get_engine_link().SendNotify(*twin, notify_note_off, note, false);
}

// Callers check HasTwin first, because the note is marked as sounding whether or not NoteOn could
// send. The note indexes notes_ directly here, so it must lie in 0..127.
void Ctl_Keyboard2::Strike(int note) {
    if (hold_ && IsNoteOn(note)) {
        NoteOff(note);
        notes_[static_cast<size_t>(note)] = false;
        current_ = -1;
    } else {
        current_ = note;
        notes_[static_cast<size_t>(note)] = true;
        NoteOn(note);
    }
    RequestOwnerDrawnRepaint();
}

void Ctl_Keyboard2::ReleaseAllNotes() {
    for (int note = 0; note < 128; ++note) {
        if (!IsNoteOn(note) || !HasTwin() || hold_) continue;
        NoteOff(note);
        notes_[static_cast<size_t>(note)] = false;
        current_ = -1;
        RequestOwnerDrawnRepaint();
    }
}

void Ctl_Keyboard2::OnOwnerDrawnLButtonDown(owner_drawn_host& host, unsigned, int x, int y) {
    if (x < keyboard_layout::hold_box && y < keyboard_layout::hold_box) {
        hold_ = !hold_;
        // ReleaseAllNotes skips every note while hold is on, so the latch has to be cleared before
        // the call.
        if (!hold_) ReleaseAllNotes();
        RequestOwnerDrawnRepaint();
        return;
    }
    const platform::Size size = host.GetClientSize();
    const int note = keyboard_layout::note_at(x, y, size.cx, size.cy);
    // Capture comes before the twin check, so that the release reaches this host even when no note
    // could be struck; the release is what starts a stopped engine.
    host.SetCapture();
    captured_by_ = &host;
    if (!HasTwin()) return;
    Strike(note);
}

void Ctl_Keyboard2::OnOwnerDrawnMouseMove(owner_drawn_host& host, unsigned, int x, int y) {
    if (captured_by_ != &host) return;
    const platform::Size size = host.GetClientSize();
    const int note = keyboard_layout::note_at(x, y, size.cx, size.cy);
    if (note == current_) return;
    // Strike overwrites current_, so the key being left is remembered first. The new note starts
    // before the old one stops.
    const int previous = current_;
    if (HasTwin()) Strike(note);
    // Without hold, leaving a key stops it: a drag plays a glissando.
    if (!hold_ && previous != -1 && IsNoteOn(previous) && HasTwin()) {
        NoteOff(previous);
        notes_[static_cast<size_t>(previous)] = false;
        RequestOwnerDrawnRepaint();
    }
    // With hold, Strike sets current_ to -1 when it turns a note off. Putting the note back keeps
    // further moves within the same key from toggling it on again.
    current_ = note;
}

void Ctl_Keyboard2::OnOwnerDrawnLButtonUp(owner_drawn_host& host, unsigned, int, int) {
    if (captured_by_ == &host) {
        host.ReleaseCapture();
        captured_by_ = nullptr;
    }
    // Playing a note should be heard: a stopped engine starts on the document.
    engine_link& engine = get_engine_link();
    if (!engine.IsAudioRunning()) engine.PlayActiveDocument();
    if (!HasTwin() || hold_) return;
    if (current_ != -1 && IsNoteOn(current_)) {
        NoteOff(current_);
        notes_[static_cast<size_t>(current_)] = false;
        current_ = -1;
        RequestOwnerDrawnRepaint();
    }
}

void Ctl_Keyboard2::OnOwnerDrawnKeyDown(owner_drawn_host&, unsigned key, unsigned, unsigned flags) {
    // An automatic repeat would strike the note again, and with hold it would toggle on and off
    // while the key is down.
    if ((flags & (platform::kf_repeat | platform::mk_shift | platform::mk_control)) != 0) return;
    const int note = keyboard_layout::note_for_key(key);
    if (note < 0 || !HasTwin()) return;
    Strike(note);
}

void Ctl_Keyboard2::OnOwnerDrawnKeyUp(owner_drawn_host&, unsigned key, unsigned, unsigned flags) {
    if ((flags & (platform::mk_shift | platform::mk_control)) != 0) return;
    const int note = keyboard_layout::note_for_key(key);
    if (note < 0 || !HasTwin() || hold_) return;
    if (!IsNoteOn(note)) return;
    NoteOff(note);
    notes_[static_cast<size_t>(note)] = false;
    current_ = -1;
    RequestOwnerDrawnRepaint();
}

void Ctl_Keyboard2::OnOwnerDrawnClose(owner_drawn_host& host) {
    // A host that closes during a press must not stay in captured_by_, which is a plain pointer to
    // it.
    if (captured_by_ == &host) captured_by_ = nullptr;
}

void Ctl_Keyboard2::OnOwnerDrawnPaint(owner_drawn_host&, owner_drawn_surface& surface) {
    constexpr owner_drawn_colour white = 0xFFFFFF;
    constexpr owner_drawn_colour black = 0x000000;
    constexpr owner_drawn_colour sounding = 0x0000FF; // red (red in the lowest byte)
    const platform::Size size = surface.GetSize();
    const int width = size.cx;
    const int height = size.cy;
    const int kw = keyboard_layout::white_key_width(width);
    surface.FillRect({0, 0, width, height}, white);

    int note = 36;
    for (int x = 0; x < width; x += kw) {
        surface.DrawLine({x, 0}, {x, height}, black);
        if (IsNoteOn(note)) surface.FillRect({x, 0, x + kw, height}, sounding);
        const int next = (note + 2) % 12;
        note += next == 1 || next == 6 ? 1 : 2; // E-F and B-C are a semitone apart
    }

    // Two thirds of a white key, with the first one starting at bw, centres each black key on its
    // boundary: with kw = 6 the first spans 4 to 8 around 6.
    const int bw = 2 * kw / 3;
    note = 37;
    int boundary = 1;
    for (int left = bw; left < width; left += kw, ++boundary) {
        // A skipped boundary leaves note alone: the step of 3 semitones taken just before, as from
        // 39 to 42, has already passed over the gap.
        if (boundary % 7 == 0 || boundary % 7 == 3) continue; // after E and after B
        surface.FillRect({left, 0, left + bw, height / 2}, IsNoteOn(note) ? sounding : black);
        const int next = (note + 2) % 12;
        note += next == 0 || next == 5 ? 3 : 2;
    }

    // The hold switch; its text sits on an opaque background.
    surface.SelectTextStyle("tty");
    surface.SetTextColour(hold_ ? platform::rgb(0, 240, 0) : platform::rgb(100, 100, 100));
    const platform::Size text = surface.GetTextExtent("T");
    surface.FillRect({0, 0, text.cx, text.cy}, white);
    surface.DrawText(0, 0, "T");
}

void register_drawn_editor_modules(ModuleFactory& catalogue) {
    for (const platform::RuntimeClass* c :
         {&Ctl_SelfDrawing::runtime_class, &Ctl_SelfDrawing2::runtime_class, &Ctl_Keyboard::runtime_class,
          &Ctl_Scope::runtime_class, &Ctl_Keyboard2::runtime_class})
        platform::RegisterRuntimeClass(*c);
    static constexpr module_row rows[] = {{"KeyBoard", nullptr, editor_factory<Ctl_Keyboard2>()},
                                          {"Scope", nullptr, editor_factory<Ctl_Scope>()}};
    register_module_rows(catalogue, rows);
}

} // namespace kv
