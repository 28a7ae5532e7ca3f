/*
 * Widgets show a module's reading as a skin image or its value as text. Each observes its module's
 * notifier: a value change makes the image widget recompute its position and repaint if that
 * moved, while the text widget fetches new text. When the module ends or detaches, the widget
 * unsubscribes and clears its module pointer, which from then on tells the destructor to leave the
 * notifier alone. The installed service picks the widget by whether the module names an image.
 */
#include "panels/indicator_visuals.h"

#include "editors/editor_services.h"
#include "model/base/notifier.h"
#include "panels/skin.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kv {

// --- image ---------------------------------------------------------------------------------------

CMyIndicatorBmp::CMyIndicatorBmp(indicator_base& module, std::string image_name)
    : module_(&module), notifier_(&module.ModuleNotifier()), image_name_(std::move(image_name)) {
    module.ModuleNotifier().AddObserver(this);
    // Only the reading is kept for now; without an image there is no position to derive, so Open
    // does that.
    reading_ = module.GetReading();
}

CMyIndicatorBmp::~CMyIndicatorBmp() {
    // A null module means OnNotify has already unsubscribed, and the notifier may no longer exist.
    if (module_ != nullptr) notifier_->RemoveObserver(this);
}

// A NaN or infinite reading counts as 0, and others are held to 0 to 1, before any conversion to
// an integer.
int32_t CMyIndicatorBmp::ComputePosition(const CAnimBitmap& image, float reading) noexcept {
    const float n = std::isfinite(reading) ? std::clamp(reading, 0.0f, 1.0f) : 0.0f;
    const auto percent = static_cast<int32_t>(std::lround(n * 100.0f));
    switch (image.GetKind()) {
    case CAnimBitmap::kind_knob: {
        // Adding 50 before dividing by 100 rounds to the nearest frame. With last frame 10 and a
        // reading of 0.5 this is 550 / 100 = 5, so at a frame height of 20 the offset is 100.
        const int32_t frame = (std::max(image.GetLastFrame(), 0) * percent + 50) / 100;
        return frame * image.GetFrameHeight();
    }
    case CAnimBitmap::kind_bar_graph: {
        // A whole number of segments, each "second" pixels of the handle range long.
        const auto [first, second] = image.GetHandleRange();
        // The cast drops a partly reached segment: with 10 segments and a reading of 0.5, 11 * 0.5
        // gives 5. For a range of 3 and 4 the lit length is 5 * 4 + 3 - 1 = 22. The clamp catches
        // the -1 that a zero start gives at reading 0, and the extra segment at reading 1.
        const auto segments = static_cast<int32_t>(static_cast<float>(image.GetSegmentCount() + 1) * n);
        return std::clamp(segments * second + first - 1, 0, image.GetFrameHeight());
    }
    default:
        return 0;
    }
}

void CMyIndicatorBmp::TakeReading() {
    reading_ = module_ != nullptr ? module_->GetReading() : 0.0f;
    const int32_t position = image_ ? ComputePosition(*image_, reading_) : 0;
    // Small changes often land on the same frame or segment and then need no repaint. The reading
    // is stored all the same, for Open to use.
    if (position == position_) return;
    position_ = position;
    if (IsFlagSet(VF_OPEN)) InvalidateOwnRect();
}

void CMyIndicatorBmp::Open() {
    if (!image_) {
        if (SkinInfo* skin = GetSkin()) image_ = skin->GetImage(image_name_);
    }
    // Derives the position anew, since readings that came while there was no image left it at 0.
    position_ = image_ ? ComputePosition(*image_, reading_) : 0;
    CPaintObject::Open();
}

void CMyIndicatorBmp::Close() {
    CPaintObject::Close();
    image_.reset();
}

VisualSize CMyIndicatorBmp::GetPreferredSize() {
    // A layout may ask for the size before Open, so the image is fetched here too; Open then finds
    // it in place.
    if (!image_) {
        if (SkinInfo* skin = GetSkin()) image_ = skin->GetImage(image_name_);
    }
    if (!image_) return CPaintObject::GetPreferredSize();
    const platform::Size size = image_->GetPreferredSize();
    return {size.cx, size.cy};
}

void CMyIndicatorBmp::Draw(platform::DeviceContext& dc) {
    CPaintObject::Draw(dc);
    if (!image_) return;
    const platform::Point origin = image_->GetOrigin();
    const VisualRect client = GetClientRect();
    const int ox = client.left + origin.x;
    const int oy = client.top + origin.y;
    const int fw = image_->GetFrameWidth();
    const int fh = image_->GetFrameHeight();
    switch (image_->GetKind()) {
    case CAnimBitmap::kind_knob:
        // The frames lie one below another in the image, so the position serves directly as the
        // source row.
        image_->Blit(dc, ox, oy, fw, fh, 0, position_);
        break;
    case CAnimBitmap::kind_bar_graph: {
        // Frame 0 is the lit bar, frame 1 the unlit one; the bar grows upwards.
        const int lit = position_;
        // With 22 of 100 rows lit, the bottom 22 come from source row 78 of the lit frame, and the
        // 78 above them from row 100, where the unlit frame begins.
        image_->Blit(dc, ox, oy + fh - lit, fw, lit, 0, fh - lit);
        image_->Blit(dc, ox, oy, fw, fh - lit, 0, fh);
        break;
    }
    default:
        break;
    }
}

int CMyIndicatorBmp::OnNotify(Notifier* notifier, int code, intptr_t data) {
    if (module_ != nullptr && notifier == notifier_) {
        if (code == NOTIFY_VALUE_CHANGED) {
            TakeReading();
            return 0;
        }
        if (code == NOTIFY_ENDING || code == NOTIFY_DETACH) {
            // Unsubscribing has to happen now, while the notifier still exists; clearing the
            // module pointer keeps the destructor from trying again.
            notifier->RemoveObserver(this);
            module_ = nullptr;
            return 0;
        }
    }
    return CPaintObject::OnNotify(notifier, code, data);
}

// --- text readout --------------------------------------------------------------------------------

CMyIndicatorText::CMyIndicatorText(indicator_base& module)
    : CMyTextLabel(module.GetPatchValueText(0)), module_(&module), notifier_(&module.ModuleNotifier()) {
    // Light on black, whatever the skin's label style says.
    SetBackColourQuietly(platform::rgb(0, 0, 0));
    SetTextColourQuietly(platform::rgb(224, 224, 224));
    // In a CGroup this stretches the label, and with it the black background, over the whole
    // column.
    SetFlags(VF_FILL_WIDTH, true);
    module.ModuleNotifier().AddObserver(this);
}

CMyIndicatorText::~CMyIndicatorText() {
    if (module_ != nullptr) notifier_->RemoveObserver(this);
}

int CMyIndicatorText::OnNotify(Notifier* notifier, int code, intptr_t data) {
    if (module_ != nullptr && notifier == notifier_) {
        if (code == NOTIFY_VALUE_CHANGED) {
            SetText(module_->GetPatchValueText(0));
            return 0;
        }
        // The same parting as in the image widget: after it the last text stays on show and the
        // module is not called again.
        if (code == NOTIFY_ENDING || code == NOTIFY_DETACH) {
            notifier->RemoveObserver(this);
            module_ = nullptr;
            return 0;
        }
    }
    return CMyTextLabel::OnNotify(notifier, code, data);
}

// --- installation --------------------------------------------------------------------------------

void indicator_visuals::AddIndicatorWidget(indicator_base& module, CVisualOb& visual) {
    const std::string image = module.GetIndicatorImage();
    CVisualOb* widget = nullptr;
    if (image.empty())
        widget = new CMyIndicatorText(module);
    else
        widget = new CMyIndicatorBmp(module, image);
    widget->SetFlags(VF_READ_ONLY, true);
    visual.AddOwnedChild(widget, false);
}

// The services keep a bare pointer, so the object is static and outlives this call. Calling again
// stores the same address.
void install_indicator_visuals() {
    static indicator_visuals visuals;
    program_editor_services().indicator_visuals = &visuals;
}

} // namespace kv
