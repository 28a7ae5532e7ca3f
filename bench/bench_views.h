#pragma once
// Views of one document in a frame of their own, for the benchmarks that open and paint them;
// closed views are deleted at once (no event is on the stack here). GUI thread only.

#include "model/document/document.h"
#include "platform/gui/mdi_frame.h"
#include "shell/views.h"

#include <memory>
#include <string>
#include <vector>

namespace kv::bench {

class bench_views final : public view_host {
  public:
    platform::MdiFrame& GetMdiFrame() override { return frame; }
    int GetGridSize() override { return 8; }
    void ViewClosed(CKorvantisView& view) override {
        for (auto& v : views)
            if (v.get() == &view) closed.push_back(std::move(v));
        std::erase(views, nullptr);
    }
    CKorvantisView& Open(CDocOb& object, int kind) {
        views.push_back(std::make_unique<CKorvantisView>(*this, object, kind, child_frame_style{}));
        views.back()->Create(object.GetTitle());
        return *views.back();
    }
    void Clear() {
        views.clear();
        closed.clear();
    }

    platform::MdiFrame frame;
    std::vector<std::unique_ptr<CKorvantisView>> views;
    std::vector<std::unique_ptr<CKorvantisView>> closed;
};

// A document whose windows open as views of host.
inline std::unique_ptr<CKorvantisDocBase> make_document(bench_views& host) {
    return std::make_unique<CKorvantisDoc>(
        [&host](CDocOb& object, int kind, const std::string&, int) { host.Open(object, kind); },
        [](intptr_t, CDocOb*) {});
}

} // namespace kv::bench
