/*
 * Turns a patch's text into a list of points, lets mouse, keys, menu commands and the three
 * parameters change that list, and hands the engine a finished table built from it.
 * ReloadCurrentValue is the way in: it parses the text, sends a table and refreshes parameters and
 * picture. A press decides what the following moves, idle calls and release do, through modified_,
 * captured_by_ and repeat_. HitTest, the drag and the paint code share one mapping, x = (time +
 * offset_) * width / span_ and y = mid - level * mid, so a change to one must be made in the
 * others.
 */
#include "editors/envelope_editor.h"

#include "common/helpers.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/document/objects/doc_services.h"
#include "model/document/parameter_adapters.h"
#include "modules/sound/multistage_envelope.h"
#include "platform/gui/input.h"
#include "platform/gui/system.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

namespace kv {

KV_IMPLEMENT_SERIAL(Ctl_Env_Edit, Ctl_SelfDrawing, 1);

namespace {

constexpr float shortest_segment = 0.0001f; // seconds a rate is worked out over at least
constexpr float zoom_factor = 1.1f;
// The reciprocal of zoom_factor, so one step in undoes one step out apart from rounding and the
// span's limits.
constexpr float zoom_in_factor = 0.9090909f;
// The span stays where the picture's arithmetic holds: a millisecond to some hours across it.
constexpr float narrowest_span = 0.001f;
constexpr float widest_span = 10000.0f;
constexpr int zoom_box_height = 12;
constexpr int zoom_box_width = 24;
constexpr int edge_zone = 10; // pixels at either side where a dragged point makes the view creep
constexpr int grip = 3;       // half the side of a point's square

int px(double v) noexcept {
    // A plain cast of a value outside int's range is undefined in C++, and a time read from text
    // can be huge against a narrow span, so the conversion goes through a limit of 1.0e8.
    return clamped_pixel(v, 1.0e8);
}

float read_number(std::string_view text) {
    const double v = cstring_to_double(text);
    // The range is tested while the number is still a double, because narrowing one that float
    // cannot hold is undefined. A value such as 1e60 therefore becomes 0.
    if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()))
        return 0.0f;
    return static_cast<float>(v);
}

} // namespace

// --- Points as text ------------------------------------------------------------------------------

namespace envelope_text {

// Equal points with an equal sustain index give equal text, which is what lets a release compare
// two texts to find out whether anything changed. A sustain of -1 matches no index, so no "S" is
// written.
std::string format(const std::vector<env_seg>& points, int sustain) {
    std::string text;
    for (size_t i = 0; i < points.size(); ++i) {
        if (static_cast<int>(i) == sustain) text += 'S';
        text += '(';
        text += float_to_text(points[i].time, 6);
        text += ',';
        text += float_to_text(points[i].level, 6);
        text += ')';
    }
    return text;
}

void parse(const std::string& text, std::vector<env_seg>& points, int& sustain, size_t max_points) {
    points.clear();
    sustain = -1;
    std::string_view rest = text;
    // Each pass consumes the text up to and including its first ")". With "S(0.4,0.8)(1.0,0.0)"
    // left, "(" is at 1, "," at 5 and ")" at 9, so the time is read from 2 to 5 as 0.4 and the
    // level from 6 to 9 as 0.8.
    while (!rest.empty() && points.size() < max_points) {
        const size_t open = rest.find('(');
        const size_t comma = rest.find(',');
        const size_t close = rest.find(')');
        // Without a closing bracket the remainder is dropped, and a ")" at the very front ends the
        // parsing too.
        if (close == std::string_view::npos || close == 0) break;
        // A missing "(" or "," starts its number at the beginning of the text.
        const size_t time_from = open == std::string_view::npos ? 0 : open + 1;
        const size_t time_to = comma == std::string_view::npos ? 0 : comma;
        const size_t level_from = comma == std::string_view::npos ? 0 : comma + 1;
        env_seg p;
        // The comparisons keep the unsigned subtractions from wrapping round. If the first ","
        // lies behind this item's ")", level_from is past close and the level is 0.
        p.time = time_to > time_from ? read_number(rest.substr(time_from, time_to - time_from)) : 0.0f;
        p.level = close > level_from ? read_number(rest.substr(level_from, close - level_from)) : 0.0f;
        points.push_back(p);
        // Only an "S" that is the very first character left counts, so a space before it hides it.
        // The point has already been added, hence size minus one.
        if (rest.front() == 'S') sustain = static_cast<int>(points.size()) - 1;
        // close is a found index of at least 1, so the cut stays inside the text and every pass
        // shortens it, which ends the loop.
        rest.remove_prefix(close + 1);
    }
}

} // namespace envelope_text

std::unique_ptr<ms_point_table> make_segment_table(const std::vector<env_seg>& points, int sustain) {
    auto table = std::make_unique<ms_point_table>();
    table->points.reserve(points.size() + 1);
    // Starts at level 0, time 0, the same origin from which the picture draws its curve.
    env_seg previous;
    for (size_t i = 0; i < points.size(); ++i) {
        const env_seg& p = points[i];
        const double rise = std::fabs(static_cast<double>(p.level) - previous.level);
        // Two points at the same time would divide by zero. With the floor, a jump from 0 to 1
        // gets the rate 1 / 0.0001 = 10000.
        const double duration = std::max(std::fabs(static_cast<double>(p.time) - previous.time),
                                         static_cast<double>(shortest_segment));
        // The limit is applied in double, before the cast, since converting a value beyond float's
        // range is undefined.
        const auto rate = static_cast<float>(
            std::min(rise / duration, static_cast<double>(std::numeric_limits<float>::max())));
        // Being last outranks being the sustain point: a final point marked as sustain still gets
        // the kind end.
        ms_point_kind kind = ms_point_kind::ordinary;
        if (i + 1 == points.size())
            kind = ms_point_kind::end;
        else if (static_cast<int>(i) == sustain)
            kind = ms_point_kind::sustain;
        table->points.push_back({p.level, rate, kind});
        previous = p;
    }
    // Thanks to this entry the table holds something even for an empty list of points.
    table->points.push_back({0.0f, 10.0f, ms_point_kind::end});
    return table;
}

// --- The module ----------------------------------------------------------------------------------

Ctl_Env_Edit::Ctl_Env_Edit(Module_Info* record) : Ctl_SelfDrawing(record) {
    SetValueDatatype(dt_text);
    using parameter = parameter_cug_xtra2<Ctl_Env_Edit>;
    auto cur = std::make_unique<parameter>(*this, "Cur Segment", &Ctl_Env_Edit::SetCurSegment,
                                           &Ctl_Env_Edit::GetCurSegment, std::string());
    auto rate = std::make_unique<parameter>(*this, "Segment Rate", &Ctl_Env_Edit::SetSegmentRate,
                                            &Ctl_Env_Edit::GetSegmentRate);
    auto level = std::make_unique<parameter>(*this, "Segment Level", &Ctl_Env_Edit::SetSegmentLevel,
                                             &Ctl_Env_Edit::GetSegmentLevel);
    // The plain pointers are taken before the moves below, which leave cur, rate and level null.
    cur_segment_ = cur.get();
    segment_rate_ = rate.get();
    segment_level_ = level.get();
    AddOwnParameter(std::move(cur));
    AddOwnParameter(std::move(rate));
    AddOwnParameter(std::move(level));
    SetAllPatches({});
    // In a constructor this virtual call runs this class's own version, even when the object being
    // made is of a derived class.
    ReloadCurrentValue(false);
}

// A module that dies while a held button has put it on the idle list (where it stays until the
// next idle pass after the repeat ends) leaves the list here. The document that holds it may
// itself be going, so the list is asked directly.
Ctl_Env_Edit::~Ctl_Env_Edit() {
    get_idle_list().RemoveFromIdleList(*this);
}

void Ctl_Env_Edit::Serialize(platform::Archive& ar) {
    Ctl_SelfDrawing::Serialize(ar);
    // Storing must not parse: that would replace the points by those of the patch text and lose
    // edits not yet written to it.
    if (!ar.IsStoring()) ParseCurrentText();
}

void Ctl_Env_Edit::Initialise(bool loaded) {
    Ctl_SelfDrawing::Initialise(loaded);
    // Serialize has only parsed the text. This call also fills an empty patch with the default and
    // sends a table if there is a twin.
    if (loaded) ReloadCurrentValue(false);
}

void Ctl_Env_Edit::ParseCurrentText() {
    // With nothing selected the first point is taken, so after a parse there is a selection unless
    // the remembered index no longer exists. Index 4 with three points left becomes -1.
    const int remembered = selected_ < 0 ? 0 : selected_;
    envelope_text::parse(GetPatchValueText(-1), points_, sustain_, ms_point_table::max_points);
    selected_ = remembered < static_cast<int>(points_.size()) ? remembered : -1;
    // The points are formatted again instead of keeping the patch's text, so a mere difference in
    // spelling, such as 1.0 against 1, does not count as an edit when a press is released.
    parsed_form_ = envelope_text::format(points_, sustain_);
}

// A patch switched to is shown and heard at once: the twin reads no patch texts, so without a
// new table it would go on playing the points of the patch before.
void Ctl_Env_Edit::ReloadCurrentValue(bool from_edit) {
    if (GetPatchValueText(-1).empty()) {
        // The default goes into the patch itself, not just into points_, so that the parse below
        // reads it back. A negative current index falls back to patch 0.
        const int32_t current = GetCurrentPatchIndex();
        SetPatchValueRaw(current < 0 ? 0 : current, envelope_text::default_text);
    }
    ParseCurrentText();
    CControl::ReloadCurrentValue(from_edit);
    if (!from_edit) SendValueToEngine();
    RefreshParameters();
    RequestOwnerDrawnRepaint();
}

void Ctl_Env_Edit::SendValueToEngine() {
    auto* twin = dynamic_cast<ug_envelope_ms*>(GetDspObject());
    // Without a twin nothing is sent and the count stays as it is; CreateDspObject sends the
    // points once there is one.
    if (twin == nullptr) return;
    // The table is finite and ends within the twin's limit by construction, so it is never
    // refused. Publishing also frees the replaced tables no engine read holds any more.
    twin->publish(make_segment_table(points_, sustain_));
    ++tables_sent_;
    // The announcement must follow the publishing: a copy told earlier could pick up the table
    // that is being replaced.
    SendToDspClones(ug_envelope_ms::reload_code, 0);
}

// The twin is no panel control: it is told of its table (code 7), never of a control value.
std::unique_ptr<engine_module> Ctl_Env_Edit::CreateDspObject() {
    std::unique_ptr<engine_module> twin = CUG::CreateDspObject(); // NOLINT(bugprone-parent-virtual-call)
    // SendValueToEngine reaches the twin through GetDspObject, not through this local pointer, so
    // it depends on CUG::CreateDspObject having recorded the twin by now.
    if (twin) SendValueToEngine();
    return twin;
}

CVisualOb* Ctl_Env_Edit::CreateVisual(int view_kind) {
    CVisualOb* visual = Ctl_SelfDrawing::CreateVisual(view_kind);
    if (visual != nullptr) get_owner_drawn_visual_services().SetSizeGrip(*visual);
    return visual;
}

// What the drawn base builds, keeping the picture's host to place the row under it.
void Ctl_Env_Edit::BuildVisual(CVisualOb* visual) {
    CControl::BuildVisual(visual); // NOLINT(bugprone-parent-virtual-call)
    CVisualOb* host = CreateOwnerDrawnVisual(visual);
    // The host is created even for a null visual; only the edit row needs a visual to go into.
    if (visual == nullptr) return;
    using cell = owner_drawn_visual_services::edit_row_cell;
    const cell row[] = {
        {FindParameter("Cur Segment", false), {}, 2},   {nullptr, "T", 0},
        {FindParameter("Segment Rate", false), {}, 0},  {nullptr, "L", 0},
        {FindParameter("Segment Level", false), {}, 0},
    };
    get_owner_drawn_visual_services().AddEditRow(*visual, host, row);
}

// --- Geometry ------------------------------------------------------------------------------------

// Pixel arithmetic is done in floats, as the picture is drawn: a level of 0.8 on a picture 50 high
// lies on row 5, not on row 4 that a wider product would give.
int Ctl_Env_Edit::HitTest(int x, int y, platform::Size size) const {
    const auto w = static_cast<float>(size.cx);
    const int half_height = size.cy / 2;
    const auto mid = static_cast<float>(half_height);
    // The mouse position is shifted back by the pan once, instead of shifting each point. With an
    // offset of 0.3 s, 3 s across and 100 pixels, x = 20 is tested as 10.
    const int mx = px(static_cast<float>(x) - offset_ / span_ * w);
    for (size_t i = 0; i < points_.size(); ++i) {
        const env_seg& p = points_[i];
        const int bx = px(p.time / span_ * w - static_cast<float>(grip));
        const int by = px(mid - p.level * mid - static_cast<float>(grip));
        // Both edges count, so the target is seven pixels each way. On a 100 by 50 picture
        // spanning 3 s, the point (0.4, 0.8) answers to columns 10 to 16 and rows 2 to 8.
        if (mx >= bx && mx <= bx + 2 * grip && y >= by && y <= by + 2 * grip) return static_cast<int>(i);
    }
    return -1;
}

float Ctl_Env_Edit::PreviousTime(int index) const {
    return index > 0 ? points_[static_cast<size_t>(index - 1)].time : 0.0f;
}

float Ctl_Env_Edit::NextTime(int index) const {
    // Only the last point is held by latest_time directly; the others are held by the point after
    // them.
    return index + 1 < static_cast<int>(points_.size()) ? points_[static_cast<size_t>(index) + 1].time
                                                        : latest_time;
}

void Ctl_Env_Edit::MoveSelected(float dt, float dl) {
    if (selected_ < 0) return;
    env_seg& p = points_[static_cast<size_t>(selected_)];
    const bool last = selected_ + 1 == static_cast<int>(points_.size());
    // dl counts downwards like pixel rows, hence the subtraction: 0.04 takes a level of 0.8 to
    // 0.76. The last point is forced to 0 whatever dl is.
    float level = last ? 0.0f : p.level - dl;
    float time = std::min(p.time + dt, NextTime(selected_));
    // The lower bound comes second, so the previous point's time wins if the text held neighbours
    // out of order.
    time = std::max(time, PreviousTime(selected_));
    level = std::clamp(level, -1.0f, 1.0f);
    // std::min, std::max and std::clamp can let a NaN through, so a result that is not finite
    // leaves the old value in place.
    if (std::isfinite(time)) p.time = time;
    if (std::isfinite(level)) p.level = level;
    RefreshParameters();
}

void Ctl_Env_Edit::RefreshParameters() {
    // The pointers are null until the constructor has set them.
    for (generic_parameter* p : {cur_segment_, segment_rate_, segment_level_})
        if (p != nullptr) p->notify_value_changed();
}

void Ctl_Env_Edit::SetRepeat(int mode) {
    repeat_ = mode;
    // Only starting a repeat touches the idle list. With repeat_none, OnIdle answers false.
    if (mode != repeat_none) AddToIdleList();
}

// --- Mouse and keys ------------------------------------------------------------------------------

void Ctl_Env_Edit::OnOwnerDrawnLButtonDown(owner_drawn_host& host, unsigned, int x, int y) {
    const platform::Size size = host.GetClientSize();
    repeat_ = repeat_none;
    // The moves measure their deltas from this position, so it is set on every press, whatever the
    // press hits.
    last_x_ = x;
    last_y_ = y;
    modified_ = false;
    host.SetCapture();
    captured_by_ = &host;
    const int hit = HitTest(x, y, size);
    if (hit >= 0) {
        // Set by the press alone, before any movement. A plain click still writes nothing, because
        // the release compares the texts first.
        modified_ = true;
        if (hit != selected_) {
            selected_ = hit;
            RefreshParameters();
            RequestOwnerDrawnRepaint();
        }
        // Five pixels' worth of time: 3 s across 100 pixels gives 0.15 s per idle call.
        creep_step_ = size.cx > 0 ? span_ * 5.0f / static_cast<float>(size.cx) : 0.0f;
        return;
    }
    // Points were tested first, so one lying under a magnifier wins. On a picture 100 wide,
    // columns 77 to 88 zoom in and those from 89 on zoom out. The first step happens here at once
    // and OnIdle repeats it.
    if (y < zoom_box_height && x > size.cx - zoom_box_width) {
        const bool out = x > size.cx - zoom_box_width / 2;
        span_ = std::clamp(span_ * (out ? zoom_factor : zoom_in_factor), narrowest_span, widest_span);
        RequestOwnerDrawnRepaint();
        SetRepeat(out ? zoom_out : zoom_in);
    }
}

void Ctl_Env_Edit::OnOwnerDrawnMouseMove(owner_drawn_host& host, unsigned, int x, int y) {
    if (!HasCapture(host)) return;
    const platform::Size size = host.GetClientSize();
    // A height of 1 would make half_height 0 below, and the level change is divided by it.
    if (size.cx <= 0 || size.cy <= 1) return;
    const float w = static_cast<float>(size.cx);
    // With no point held the drag pans: ten pixels to the right, at 3 s across 100 pixels, add 0.3
    // s to the offset.
    if (!modified_) {
        // Time 0 may come at most ten pixels right of the left edge; leftwards there is no limit.
        offset_ = std::min(offset_ - static_cast<float>(last_x_ - x) * span_ / w,
                           span_ * static_cast<float>(pan_margin) / w);
        RequestOwnerDrawnRepaint();
        last_x_ = x;
        last_y_ = y;
        return;
    }
    // Creeping starts on crossing into an edge zone, not on being there, so a point pressed inside
    // the zone does not run off by itself. On a picture 100 wide it starts below column 10 or
    // above 90 and stops between 11 and 90; column 10 leaves the mode as it is.
    if (x < edge_zone && last_x_ > edge_zone - 1)
        SetRepeat(creep_earlier);
    else if (x > size.cx - edge_zone && last_x_ < size.cx - edge_zone + 1)
        SetRepeat(creep_later);
    else if (x > edge_zone && x < size.cx - edge_zone + 1)
        repeat_ = repeat_none;
    if (selected_ >= 0) {
        const int half_height = size.cy / 2;
        const auto mid = static_cast<float>(half_height);
        // Time follows the mouse's absolute position, the inverse of the drawing formula: column
        // 50 of 100 with 3 s across and no offset is 1.5 s. A point stopped by a neighbour is thus
        // back under the mouse once the mouse returns. The level instead moves by the difference
        // since the last event.
        const float dt =
            static_cast<float>(x) * span_ / w - offset_ - points_[static_cast<size_t>(selected_)].time;
        MoveSelected(dt, static_cast<float>(y - last_y_) / mid);
    }
    RequestOwnerDrawnRepaint();
    last_x_ = x;
    last_y_ = y;
    SendValueToEngine();
    RefreshParameters();
}

void Ctl_Env_Edit::OnOwnerDrawnLButtonUp(owner_drawn_host& host, unsigned, int, int) {
    if (HasCapture(host)) {
        host.ReleaseCapture();
        captured_by_ = nullptr;
    }
    repeat_ = repeat_none;
    RemoveFromIdleList();
    // A pan or a zoom ends here, as neither changes points.
    if (!modified_) return;
    modified_ = false;
    RequestOwnerDrawnRepaint();
    // Only points that changed since they were read reach the patch (and mark the document).
    const std::string text = envelope_text::format(points_, sustain_);
    if (text != parsed_form_) SetPatchValueText(-1, text);
}

void Ctl_Env_Edit::OnOwnerDrawnClose(owner_drawn_host& host) {
    // Another host closing leaves the press alone. When it is the press's own host, the pointer
    // must not outlive it, and a running creep or zoom would get no release to end it.
    if (captured_by_ != &host) return;
    captured_by_ = nullptr;
    modified_ = false;
    repeat_ = repeat_none;
    RemoveFromIdleList();
}

void Ctl_Env_Edit::OnOwnerDrawnKeyDown(owner_drawn_host& host, unsigned key, unsigned, unsigned flags) {
    // Key-downs produced by holding a key are ignored, so each press gives one step.
    if ((flags & platform::kf_repeat) != 0) return;
    const platform::Size size = host.GetClientSize();
    if (size.cx <= 0 || size.cy <= 1) return;
    const bool backwards = (flags & (platform::mk_shift | platform::mk_control)) != 0;
    // An arrow key moves the point by one pixel: on a 100 by 50 picture spanning 3 s that is 0.03
    // s, or a level of 0.04.
    const float pixel_time = span_ / static_cast<float>(size.cx);
    const int half_height = size.cy / 2;
    const float pixel_level = 1.0f / static_cast<float>(half_height);
    switch (key) {
    case platform::vk_tab: {
        if (selected_ < 0) return;
        const int next = selected_ + (backwards ? -1 : 1);
        // Tab stops at either end of the list; it does not wrap round.
        if (next < 0 || next >= static_cast<int>(points_.size())) return;
        selected_ = next;
        RequestOwnerDrawnRepaint();
        RefreshParameters();
        return;
    }
    case platform::vk_left:
        MoveSelected(-pixel_time, 0.0f);
        break;
    case platform::vk_right:
        MoveSelected(pixel_time, 0.0f);
        break;
    case platform::vk_up:
        // Up is negative because MoveSelected takes its level change downwards. Without a
        // selection MoveSelected does nothing.
        MoveSelected(0.0f, -pixel_level);
        break;
    case platform::vk_down:
        MoveSelected(0.0f, pixel_level);
        break;
    default:
        return;
    }
    RequestOwnerDrawnRepaint();
}

void Ctl_Env_Edit::OnOwnerDrawnContextMenu(owner_drawn_host& host, std::vector<platform::PopupMenuItem>& menu,
                                           int x, int y) {
    const int hit = HitTest(x, y, host.GetClientSize());
    if (hit < 0) return;
    // The menu commands carry no point of their own and act on selected_, so the point clicked has
    // to be selected here.
    selected_ = hit;
    const auto item = [&menu](int id, const char* text, bool checked) {
        platform::PopupMenuItem entry;
        entry.id = id;
        entry.text = text;
        entry.checked = checked;
        menu.push_back(std::move(entry));
    };
    if (hit + 1 < static_cast<int>(points_.size())) item(ID_DELETE_POINT, "Del Segment", false);
    item(ID_INSERT_POINT, "Ins Segment", false);
    item(ID_TOGGLE_SUSTAIN, "Sustain Seg", hit == sustain_);
}

void Ctl_Env_Edit::OnMenuCommand(int view_kind, int command_id) {
    if (command_id != ID_DELETE_POINT && command_id != ID_INSERT_POINT && command_id != ID_TOGGLE_SUSTAIN) {
        Ctl_SelfDrawing::OnMenuCommand(view_kind, command_id);
        return;
    }
    // The list or the selection may have changed while the menu was open, and the iterator below
    // needs a valid index.
    if (selected_ < 0 || selected_ >= static_cast<int>(points_.size())) return;
    const auto at = points_.begin() + selected_;
    switch (command_id) {
    case ID_DELETE_POINT:
        // The last point ends the envelope: it is never removed.
        if (selected_ + 1 == static_cast<int>(points_.size())) return;
        // The sustain mark stays with its point: with sustain at 3, deleting point 1 makes it 2,
        // and deleting point 3 clears it.
        if (sustain_ == selected_)
            sustain_ = -1;
        else if (sustain_ > selected_)
            --sustain_;
        points_.erase(at);
        selected_ = -1;
        SendValueToEngine();
        RequestOwnerDrawnRepaint();
        break;
    case ID_INSERT_POINT: {
        if (points_.size() >= ms_point_table::max_points) return;
        // The new point goes halfway between the selected one and its predecessor, or the origin
        // for the first. Between (0.1, 1.0) and (0.4, 0.8) that is time 0.25, level 0.9, on the
        // existing line, so the curve keeps its shape.
        const env_seg before = selected_ > 0 ? points_[static_cast<size_t>(selected_ - 1)] : env_seg{};
        // Computed in full before the insertion, which may invalidate the iterator it reads from.
        const env_seg p{(before.level + at->level) * 0.5f, (before.time + at->time) * 0.5f};
        points_.insert(at, p);
        // Everything from the insertion place on has moved up by one, so both indices follow their
        // old points: sustain 1 and selection 1 both become 2.
        if (sustain_ >= selected_) ++sustain_;
        ++selected_;
        SendValueToEngine();
        RequestOwnerDrawnRepaint();
        break;
    }
    default:
        // Only the toggle command gets here, given the test at the top. A single index holds the
        // mark, so setting it on one point takes it from another.
        sustain_ = sustain_ == selected_ ? -1 : selected_;
        RequestOwnerDrawnRepaint();
        SendValueToEngine();
        break;
    }
}

// --- Repeating actions ---------------------------------------------------------------------------

bool Ctl_Env_Edit::OnIdle() {
    switch (repeat_) {
    case zoom_out:
    case zoom_in:
        span_ = std::clamp(span_ * (repeat_ == zoom_out ? zoom_factor : zoom_in_factor), narrowest_span,
                           widest_span);
        RequestOwnerDrawnRepaint();
        return true;
    case creep_earlier:
    case creep_later: {
        // Nothing to creep, yet the repeat counts as running until a release or a move ends it.
        if (selected_ < 0) return true;
        float& time = points_[static_cast<size_t>(selected_)].time;
        // The view scrolls with the point, which stays under the mouse.
        if (repeat_ == creep_earlier) {
            // The step is cut at the neighbour. Once the point has reached it, c equals time and
            // the view stops as well. Otherwise both change by the same amount: 1.0 s less 0.15 s
            // becomes 0.85 s while the offset grows by 0.15 s.
            const float c = std::max(time - creep_step_, PreviousTime(selected_));
            if (c < time) {
                offset_ += time - c;
                time = c;
                RequestOwnerDrawnRepaint();
            }
        } else {
            const float c = std::min(time + creep_step_, NextTime(selected_));
            if (c > time) {
                offset_ -= c - time;
                time = c;
                RequestOwnerDrawnRepaint();
            }
        }
        return true;
    }
    default:
        // No repeat is running, so there is no more idle work.
        return false;
    }
}

// --- Parameters ----------------------------------------------------------------------------------

int Ctl_Env_Edit::GetCurSegment() {
    // No selection reads as 0, the same as the first point.
    return selected_ < 0 ? 0 : selected_;
}

void Ctl_Env_Edit::SetCurSegment(int index) {
    // An index outside the list is ignored and the selection stays.
    if (index < 0 || index >= static_cast<int>(points_.size())) return;
    selected_ = index;
    RefreshParameters();
    RequestOwnerDrawnRepaint();
}

float Ctl_Env_Edit::GetSegmentRate() {
    if (selected_ < 0) return 0.0f;
    // Despite the name this is a duration in seconds; the slope the engine gets is worked out in
    // make_segment_table.
    return points_[static_cast<size_t>(selected_)].time - PreviousTime(selected_);
}

// A typed duration is heard at once, and like a drag it cannot carry a point past a neighbour.
void Ctl_Env_Edit::SetSegmentRate(float seconds) {
    if (selected_ < 0 || !std::isfinite(seconds)) return;
    float& time = points_[static_cast<size_t>(selected_)].time;
    // Only this point moves; later ones keep their times. With the default points, typing 5 for
    // the second gives 1.0 s, the third point's time.
    time = std::clamp(PreviousTime(selected_) + seconds, PreviousTime(selected_), NextTime(selected_));
    SendValueToEngine();
    RequestOwnerDrawnRepaint();
}

float Ctl_Env_Edit::GetSegmentLevel() {
    if (selected_ < 0) return 0.0f;
    return points_[static_cast<size_t>(selected_)].level * 10.0f;
}

void Ctl_Env_Edit::SetSegmentLevel(float volts) {
    // The last point takes no level, in keeping with MoveSelected, which holds it at 0.
    if (selected_ < 0 || selected_ + 1 == static_cast<int>(points_.size()) || !std::isfinite(volts)) return;
    // Ten volts are level 1.0, so typing 12 ends at 1.0.
    points_[static_cast<size_t>(selected_)].level = std::clamp(volts * 0.1f, -1.0f, 1.0f);
    SendValueToEngine();
    RequestOwnerDrawnRepaint();
}

// --- Picture -------------------------------------------------------------------------------------

void Ctl_Env_Edit::OnOwnerDrawnPaint(owner_drawn_host&, owner_drawn_surface& surface) {
    const platform::Size size = surface.GetSize();
    const int w = size.cx;
    const int h = size.cy;
    if (w <= 0 || h <= 0) return;
    const int mid = h / 2;
    const float mid_f = static_cast<float>(mid);
    // Pixels per second: 100 pixels for 3 s give about 33.3.
    const float pps = static_cast<float>(w) / span_;

    const owner_drawn_colour axis = platform::rgb(0, 100, 0);
    surface.DrawLine({0, mid}, {w, mid}, axis);
    surface.DrawLine({w / 2, 0}, {w / 2, h}, axis);

    surface.SelectTextStyle("tty");
    const int font_height = surface.GetTextExtent("0").cy;

    // Time ticks, labelled about every 50 pixels at a multiple of five ticks.
    const bool fine = pps > 400.0f;
    const float step = fine ? 0.01f : 0.1f;
    const float tick_width = step * pps;
    // Ticks closer together than a pixel would merge into a bar and make the loop very long, so
    // none are drawn.
    if (tick_width >= 1.0f) {
        // Ticks per label, rounded to a multiple of five. At 33.3 pixels per second a tick is 3.33
        // wide, about 15 fit into 50 pixels, and (15 + 3) / 5 * 5 labels every 15th, or each 1.5
        // s. Wide ticks round down to 0, which the next line turns into a label on each tick.
        int64_t k = 5 * ((static_cast<int64_t>(50.0f / tick_width) + 3) / 5);
        if (k < 2) k = 1;
        // Ticks left of the picture are skipped rather than walked.
        const int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::floor(-offset_ / step)) - 1);
        for (int64_t i = first;; ++i) {
            const int x = px((static_cast<float>(i) * step + offset_) * pps);
            if (x >= w) break;
            const int half = i % 10 == 0 ? 4 : 2;
            if (i % k == 0)
                surface.DrawText(
                    x, mid - half - font_height,
                    float_to_text(static_cast<double>(static_cast<float>(i) * step), fine ? 2 : 1),
                    owner_drawn_surface::align::centre);
            surface.DrawLine({x, mid + half}, {x, mid - half}, axis);
        }
    }

    const int half_font = font_height / 2;
    // Volts, with 10 at the top: 5 on a picture 50 high lies 5 * 50 * 0.05 = 12.5 pixels above the
    // middle.
    for (const int v : {-10, -5, 0, 5, 10})
        surface.DrawText(w / 2 + 2,
                         px(mid_f - static_cast<float>(v) * (static_cast<float>(h) * 0.05f) -
                            static_cast<float>(half_font)),
                         float_to_text(v, 1));

    // The curve from time 0, level 0; the segment ending at the selected point is white.
    const owner_drawn_colour green = platform::rgb(0, 255, 0);
    const owner_drawn_colour white = platform::rgb(255, 255, 255);
    platform::Point from{px(offset_ * pps), mid};
    for (size_t i = 0; i < points_.size(); ++i) {
        const env_seg& p = points_[i];
        const owner_drawn_colour pen = static_cast<int>(i) == selected_ ? white : green;
        const platform::Point at{px((p.time + offset_) * pps), px(mid_f - p.level * mid_f)};
        surface.DrawLine(from, at, pen);
        surface.FrameRect({at.x - grip, at.y - grip, at.x + grip, at.y + grip}, pen);
        if (static_cast<int>(i) == sustain_) {
            // The mark sits above the square unless it would leave the picture. A point on row 5
            // has its square top at 2, so the mark starts at row 10, below the square.
            const int square_top = at.y - grip;
            const int top = square_top < 7 ? square_top + 8 : square_top - 8;
            const int l = at.x - grip;
            const int r = at.x + grip - 1;
            // Six corners trace the letter S, from its top right to its bottom left.
            const platform::Point s[] = {{r, top},     {l, top},     {l, top + 2},
                                         {r, top + 3}, {r, top + 5}, {l - 1, top + 5}};
            surface.Polyline(s, pen, 1);
        }
        from = at;
    }

    // The magnifiers: "+" narrows the span, "-" widens it.
    const owner_drawn_colour glass = platform::rgb(200, 200, 200);
    for (const bool plus : {true, false}) {
        // The places must match the press zones in OnOwnerDrawnLButtonDown: each glass has half of
        // zoom_box_width, "+" on the left.
        const int l = w - 25 + (plus ? 0 : zoom_box_width / 2);
        surface.FrameRect({l + 1, 1, l + 9, 9}, glass);
        surface.DrawLine({l + 8, 8}, {l + 12, 12}, glass);
        surface.DrawLine({l + 3, 5}, {l + 7, 5}, glass);
        if (plus) surface.DrawLine({l + 5, 3}, {l + 5, 8}, glass);
    }
}

void register_envelope_editor(ModuleFactory& catalogue) {
    platform::RegisterRuntimeClass(Ctl_Env_Edit::runtime_class);
    static constexpr module_row rows[] = {{"Multistage Env", nullptr, editor_factory<Ctl_Env_Edit>()}};
    register_module_rows(catalogue, rows);
}

} // namespace kv
