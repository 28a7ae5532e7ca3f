#pragma once
// The editor of the multistage envelope ("Multistage Env"): the envelope drawn as a line through
// points on a time axis, whose points the user drags, whose view zooms and pans, and one of whose
// points may be the sustain point.
//
// The points of every patch are kept as that patch's text, "(time,level)" per point with "S"
// before the sustain point's item: the control's per-patch texts. The picture shows the points
// parsed from the current patch plus the edits made since; only the release of a press on a point
// writes them back, and only when they differ from what was parsed. An envelope holds at most as
// many points as the engine's table (ms_point_table::max_points): a longer text keeps its first
// ones, and a full envelope takes no inserted point.
//
// The engine twin never sees these points. Every edit that should be heard becomes a finished
// segment table (level, rate, kind per point), published whole to the twin and announced to it
// and its voice copies with code 7; each copy takes the newest table at its next event and heads
// for the new points from where it stands. A replaced table is freed here, on the GUI thread,
// once no engine read of it is in progress (modules/sound/snapshot_slot.h): the engine copies
// what it reads, so no table outlives a read and the newest is never freed.
//
// Repeating actions (a held magnifier, a point dragged to the picture's edge) run on the
// application's idle pass, every 50 ms.
//
// GUI thread only.

#include "editors/self_drawing.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class ModuleFactory;
class generic_parameter;
struct ms_point_table;

// A point of the envelope.
struct env_seg {
    float level = 0.0f; // sample units (1.0 = 10 V), -1 .. 1 once edited
    float time = 0.0f;  // seconds from the envelope's start
};

// The points as a patch text stores them, and back. Parsing stops at the first item it cannot
// read and keeps the ones before; a number that does not read as one (or is not finite) is 0.
// sustain is an index into points, -1 for none; a later "S" wins over an earlier one.
namespace envelope_text {
inline constexpr const char* default_text = "(0.1,1.0)S(0.4,0.8)(1.0,0.0)";
std::string format(const std::vector<env_seg>& points, int sustain);
void parse(const std::string& text, std::vector<env_seg>& points, int& sustain, size_t max_points);
} // namespace envelope_text

// The table the engine plays: one entry per point and a closing one. A rate that would not fit a
// float becomes the largest one.
std::unique_ptr<ms_point_table> make_segment_table(const std::vector<env_seg>& points, int sustain);

class Ctl_Env_Edit : public Ctl_SelfDrawing {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    enum : int { ID_DELETE_POINT = 34985, ID_INSERT_POINT = 34986, ID_TOGGLE_SUSTAIN = 34987 };
    enum repeat_mode : int { repeat_none = 0, zoom_out = 1, zoom_in = 2, creep_earlier = 3, creep_later = 4 };
    // Seconds a point may reach at most; a view never starts more than 10 pixels right of time 0.
    static constexpr float latest_time = 999.0f;
    static constexpr int pan_margin = 10;

    explicit Ctl_Env_Edit(Module_Info* record = nullptr);
    ~Ctl_Env_Edit() override;

    // --- module ---
    // The control's block; a read one shows the current patch's points.
    void Serialize(platform::Archive& ar) override;
    // A read module, now in its container, shows the points of the container's current patch.
    void Initialise(bool loaded) override;
    // The current patch's points are shown (an empty patch first takes the default text) and,
    // with a twin, heard.
    void ReloadCurrentValue(bool from_edit) override;
    void SendValueToEngine() override;
    // The twin starts with the points shown.
    std::unique_ptr<engine_module> CreateDspObject() override;
    CVisualOb* CreateVisual(int view_kind) override;
    // The picture, then under it a row: the selected point's number, "T" and its time since the
    // point before, "L" and its level, each an edit box watching its parameter.
    void BuildVisual(CVisualOb* visual) override;
    bool OnIdle() override;
    void OnMenuCommand(int view_kind, int command_id) override;

    // --- picture ---
    void OnOwnerDrawnLButtonDown(owner_drawn_host& host, unsigned flags, int x, int y) override;
    void OnOwnerDrawnLButtonUp(owner_drawn_host& host, unsigned flags, int x, int y) override;
    void OnOwnerDrawnMouseMove(owner_drawn_host& host, unsigned flags, int x, int y) override;
    void OnOwnerDrawnKeyDown(owner_drawn_host& host, unsigned key, unsigned repeat, unsigned flags) override;
    void OnOwnerDrawnPaint(owner_drawn_host& host, owner_drawn_surface& surface) override;
    void OnOwnerDrawnContextMenu(owner_drawn_host& host, std::vector<platform::PopupMenuItem>& menu, int x,
                                 int y) override;
    void OnOwnerDrawnClose(owner_drawn_host& host) override;
    platform::Size GetOwnerDrawnSize() override { return {100, 50}; }

    // The point drawn under the pixel of a picture of that size (the first in list order), or -1.
    int HitTest(int x, int y, platform::Size size) const;

    // --- state, for the picture's owners and tests ---
    const std::vector<env_seg>& GetPoints() const noexcept { return points_; }
    int GetSelected() const noexcept { return selected_; }
    int GetSustain() const noexcept { return sustain_; }
    float GetSpan() const noexcept { return span_; }
    float GetOffset() const noexcept { return offset_; }
    int GetRepeatMode() const noexcept { return repeat_; }
    // Tables handed to the twin since the module was made.
    int GetTablesSent() const noexcept { return tables_sent_; }

    // --- the three parameters ("Cur Segment", "Segment Rate", "Segment Level") ---
    int GetCurSegment();
    void SetCurSegment(int index);
    // Seconds since the previous point (since 0 for the first).
    float GetSegmentRate();
    void SetSegmentRate(float seconds);
    // Volts.
    float GetSegmentLevel();
    void SetSegmentLevel(float volts);

  private:
    void ParseCurrentText();
    // Moves the selected point by dt seconds and dl levels (downwards), within its neighbours'
    // times and -1 .. 1 (the last point stays at level 0).
    void MoveSelected(float dt, float dl);
    float PreviousTime(int index) const;
    float NextTime(int index) const;
    void RefreshParameters();
    void SetRepeat(int mode);
    bool HasCapture(const owner_drawn_host& host) const noexcept { return captured_by_ == &host; }

    std::vector<env_seg> points_;
    int selected_ = -1;
    int sustain_ = -1;
    // The points as last parsed: a release writes only points that differ from them.
    std::string parsed_form_;
    bool modified_ = false; // a press on a point is in progress
    float span_ = 3.0f;     // seconds across the picture
    float offset_ = 0.0f;   // seconds added to every time before drawing
    int repeat_ = repeat_none;
    int last_x_ = 0;
    int last_y_ = 0;
    float creep_step_ = 0.0f; // seconds a dragged point creeps per idle call at the picture's edge
    int tables_sent_ = 0;
    owner_drawn_host* captured_by_ = nullptr; // the host a press started in, until the release
    generic_parameter* cur_segment_ = nullptr;
    generic_parameter* segment_rate_ = nullptr;
    generic_parameter* segment_level_ = nullptr;
};

// Lets documents holding envelope editors be read and gives "Multistage Env" its editor. Runs
// after the sound modules have registered their engine factories.
void register_envelope_editor(ModuleFactory& catalogue);

} // namespace kv
