#pragma once
// A host as a drawn module sees it: a picture of a size in a view of a kind, that may hold the
// mouse; it draws nothing and maps points one to one. For driving drawn editors by their mouse and
// key handlers without a window.

#include "model/document/objects/doc_ob.h"
#include "model/document/objects/owner_drawn_services.h"

namespace kv::test {

class fake_drawn_host final : public owner_drawn_host {
  public:
    explicit fake_drawn_host(platform::Size size = {100, 50}, int view_type = VIEW_PANEL)
        : size_(size), view_type_(view_type) {}
    CVisualOb* GetVisual() override { return nullptr; }
    int GetViewType() override { return view_type_; }
    bool InEditMode() override { return false; }
    platform::Size GetClientSize() override { return size_; }
    void InvalidateRect(const platform::Rect&) override {}
    platform::Point MapPointTo(CVisualOb*, platform::Point p) override { return p; }
    platform::Point LocalToWindow(platform::Point p) override { return p; }
    void SetCapture() override { captured = true; }
    void ReleaseCapture() override { captured = false; }
    bool captured = false;
    void MarkSelected() override { selected = true; }
    bool selected = false;

  private:
    platform::Size size_;
    int view_type_;
};

} // namespace kv::test
