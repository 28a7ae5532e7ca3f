#include "panels/my_view_base.h"

#include "model/document/container.h"
#include "model/document/ug.h"
#include "panels/control_frame.h"
#include "platform/gui/input.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace kv {

namespace {

bool deferred_selection = false;
// Set while the arrow keys nudge: the move must not be floored away by the grid.
bool nudging = false;

} // namespace

CMyView_base::CMyView_base(CContainer* container) : container_(container) {
    if (container_ != nullptr) container_->AddObserver(this);
}

CMyView_base::~CMyView_base() {
    CPaintObject::Close();
    StopObservingContainer();
}

void CMyView_base::StopObservingContainer() {
    if (container_ != nullptr) container_->RemoveObserver(this);
    container_ = nullptr;
}

bool CMyView_base::GetDeferredSelection() noexcept {
    return deferred_selection;
}

std::unique_ptr<it_visual_ob> CMyView_base::CreateChildIterator() {
    return std::make_unique<it_visual_ob_list>(children_);
}

void CMyView_base::AddVisualFor(CDocOb* object) {
    if (object == nullptr) return;
    CVisualOb* visual = object->CreateVisual(GetViewType());
    if (visual == nullptr) return;
    visual->SetFlags(VF_OWNED, true);
    AddChild(visual, false);
    visual->Open();
}

void CMyView_base::Open() {
    if (IsOpen()) return;
    if (container_ != nullptr && children_.empty()) {
        // Every visual is in place before the first one opens: a visual that shows some of its
        // siblings' objects inside itself (a tab box) takes their visuals off this list as it
        // opens, wherever they stand in it.
        std::vector<CVisualOb*> made;
        for (CDocOb* child : container_->GetChildren()) {
            CVisualOb* visual = child != nullptr ? child->CreateVisual(GetViewType()) : nullptr;
            if (visual == nullptr) continue;
            visual->SetFlags(VF_OWNED, true);
            AddChild(visual, false);
            made.push_back(visual);
        }
        std::unordered_set<CVisualOb*> waiting(made.begin(), made.end());
        opening_ = &waiting;
        for (CVisualOb* visual : made)
            if (waiting.erase(visual) != 0 && !visual->IsOpen()) visual->Open();
        opening_ = nullptr;
    }
    CPaintObject::Open();
}

void CMyView_base::RemoveChild(CVisualOb* child) {
    if (opening_ != nullptr) opening_->erase(child);
    CPaintObject::RemoveChild(child);
}

CVisualOb* CMyView_base::FindVisualOf(const CUG* object) {
    // A panel item's grab shows the same object, but it belongs to the item's frame.
    for (CVisualOb* child : children_)
        if (object != nullptr && child->GetDocObject() == object &&
            dynamic_cast<control_frame_grab*>(child) == nullptr)
            return child;
    return nullptr;
}

int CMyView_base::OnNotify(Notifier* notifier, int code, intptr_t data) {
    const bool from_container = container_ != nullptr && notifier == static_cast<Notifier*>(container_);
    if (!from_container) return CPaintObject::OnNotify(notifier, code, data);
    switch (code) {
    case NOTIFY_ENDING:
    case NOTIFY_DETACH:
        StopObservingContainer();
        return 0;
    case NOTIFY_CHILD_CHANGED: {
        if (CVisualOb* old = FindVisualOf(reinterpret_cast<CUG*>(data))) DestroyChild(old);
        if (IsOpen()) AddVisualFor(reinterpret_cast<CDocOb*>(data));
        return 0;
    }
    case NOTIFY_PLUGS_CHANGED:
        if (CVisualOb* visual = FindVisualOf(reinterpret_cast<CUG*>(data));
            visual != nullptr && visual->IsOpen()) {
            visual->Close();
            visual->Open();
            visual->BringToFront();
        }
        return 0;
    case NOTIFY_CHILD_ADDED: {
        if (!IsOpen()) return 0;
        auto* object = reinterpret_cast<CDocOb*>(data);
        // An object shown again (items a tab box gives back) keeps the one visual it has here.
        if (object == nullptr || FindVisualOf(dynamic_cast<CUG*>(object)) != nullptr) return 0;
        CVisualOb* visual = object->CreateVisual(GetViewType());
        if (visual == nullptr) return 0;
        visual->SetFlags(VF_OWNED, true);
        AddChild(visual, false);
        visual->Open();
        KeepChildInside(visual);
        return 0;
    }
    case NOTIFY_SKIN_CHANGED: {
        std::vector<CVisualOb*> open;
        for (CVisualOb* child : children_)
            if (child->IsOpen()) open.push_back(child);
        for (CVisualOb* child : open) {
            // Closing a frame destroys its grab, which may stand later in the list.
            if (std::find(children_.begin(), children_.end(), child) == children_.end()) continue;
            child->Close();
            child->Open();
        }
        Invalidate(true);
        return 0;
    }
    default:
        return CPaintObject::OnNotify(notifier, code, data);
    }
}

int CMyView_base::GetGridSize() {
    if (nudging) return 1;
    CVisualOb* parent = GetParent();
    return parent != nullptr ? parent->GetGridSize() : 1;
}

void CMyView_base::ActivateChild(CVisualOb* child, bool focus) {
    if (child == nullptr) return;
    if (focus) {
        if (child->WantsFocus())
            child->SetFocus();
        else
            SetFocus();
    }
    SetMoved(false);
    if (!InEditMode()) {
        CPaintObject::ActivateChild(child, false);
        return;
    }
    CUG* object = child->GetDocObject();
    if (object == nullptr) return;
    const unsigned keys = GetKeyFlags();
    const bool ctrl = (keys & platform::mk_control) != 0;
    const bool shift = (keys & platform::mk_shift) != 0;
    const bool select = !(ctrl && object->IsSelected());
    // The flag belongs to this press: a press with Shift or Ctrl never selects alone.
    deferred_selection = !shift && !ctrl;
    bool exclusive = false;
    if (!object->IsSelected() && deferred_selection) {
        exclusive = true;
        deferred_selection = false;
    }
    object->SetSelected(select, exclusive);
}

CKorvantisDocBase* CMyView_base::GetDocument() {
    if (container_ != nullptr)
        if (CKorvantisDocBase* document = container_->GetDocument()) return document;
    return CPaintObject::GetDocument();
}

void CMyView_base::OnChildButtonUp(CVisualOb* child) {
    if (child == nullptr) return;
    CUG* object = child->GetDocObject();
    if (object != nullptr && deferred_selection && !GetMoved())
        object->SetSelected(object->IsSelected(), true);
}

void CMyView_base::DoKeyDown(unsigned key, unsigned repeat, unsigned flags) {
    VisualPoint step{};
    switch (key) {
    case platform::vk_left:
        step = {-1, 0};
        break;
    case platform::vk_up:
        step = {0, -1};
        break;
    case platform::vk_right:
        step = {1, 0};
        break;
    case platform::vk_down:
        step = {0, 1};
        break;
    default:
        break;
    }
    if (step.x != 0 || step.y != 0) {
        nudging = true;
        SnapSelectedToGrid(step);
        nudging = false;
    }
    CPaintObject::DoKeyDown(key, repeat, flags);
}

void CMyView_base::InvalidateRect(const VisualRect& rect) {
    if (rect.empty()) return;
    invalid_bounds_ = invalid_count_ == 0 ? rect : invalid_bounds_.unite(rect);
    ++invalid_count_;
    CPaintObject::InvalidateRect(invalid_count_ <= areas_kept_apart ? rect : invalid_bounds_);
}

void CMyView_base::Paint(platform::DeviceContext& dc) {
    invalid_count_ = 0;
    invalid_bounds_ = {};
    CPaintObject::Paint(dc);
}

} // namespace kv
