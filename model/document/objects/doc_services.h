#pragma once
// What document objects call of the parts built above them or beside them: the document that
// holds them, the application's idle pass and the views' panes. Each implementer puts its part in
// the program's services record (common/app_services.h) at start-up; until then the defaults do
// nothing, so a headless program (tests, the engine, an exported plug-in) needs none
// of them. Help pages and pop-up menus go through platform/framework/user_services.h.
//
// Each interface has a recording fake here for the tests of every subsystem.
//
// GUI thread only.

#include <string>
#include <vector>

#include "model/base/model_services.h"

namespace kv {

class CDocOb;
class CKorvantisDocBase;
class CVisualOb;

// The document operations a document object uses.
class document_link {
  public:
    virtual ~document_link() = default;
    // Sets or clears the document's modified flag.
    virtual void SetModifiedFlag(CKorvantisDocBase& /*document*/, bool /*modified*/) {}
    // Opens a window on the object: view kind (128 panel, 256 structure, 512 properties, 2048
    // automation), caption, window kind (-1 the default).
    virtual void OpenWindow(CKorvantisDocBase& /*document*/, CDocOb& /*object*/, int /*view_kind*/,
                            const std::string& /*caption*/, int /*window_kind*/) {}
    // A module of the document asks to start a program with this command line. The default
    // starts nothing: only a program that asks its user first installs a link that runs it.
    virtual void RunCommand(CKorvantisDocBase& /*document*/, const std::string& /*command_line*/) {}
};

// The application's idle pass: listed objects get OnIdle calls while they answer true.
class idle_list {
  public:
    virtual ~idle_list() = default;
    virtual void AddToIdleList(CDocOb& /*object*/) {}
    virtual void RemoveFromIdleList(CDocOb& /*object*/) {}
};

// Panes of the property and automation views.
class pane_factory {
  public:
    virtual ~pane_factory() = default;
    // The view kind a visual belongs to (128, 256, 512, 2048); 0 when unknown.
    virtual int GetViewType(CVisualOb& /*visual*/) { return 0; }
    // Builds a scrolling frame inside the host, sized by the frame (sizing mode 3, tab index 0),
    // owned by the host. pane_kind 512 puts the object's properties pane in it, 2048 its
    // automation pane, 0 no pane.
    virtual void BuildScrollFrame(CVisualOb& /*host*/, CDocOb& /*object*/, int /*pane_kind*/) {}
};

// The services of the record (common/app_services.h), or ones that do nothing.
inline document_link& get_document_link() {
    return installed_or_default(program_model_services().document_links);
}
inline idle_list& get_idle_list() {
    return installed_or_default(program_model_services().idle);
}
inline pane_factory& get_pane_factory() {
    return installed_or_default(program_model_services().panes);
}

// Recording fakes: each call is logged as text ("modified 1", "open 512 Osc -1", "exec LINE",
// "idle+", "idle-", "frame 512") together with the object it named.
class RecordingDocServices : public document_link, public idle_list, public pane_factory {
  public:
    struct Call {
        std::string what;
        const void* subject = nullptr; // the document, or the object
    };

    void SetModifiedFlag(CKorvantisDocBase& document, bool modified) override {
        calls.push_back({modified ? "modified 1" : "modified 0", &document});
    }
    void OpenWindow(CKorvantisDocBase&, CDocOb& object, int view_kind, const std::string& caption,
                    int window_kind) override {
        calls.push_back(
            {"open " + std::to_string(view_kind) + " " + caption + " " + std::to_string(window_kind),
             &object});
    }
    void RunCommand(CKorvantisDocBase& document, const std::string& command_line) override {
        calls.push_back({"exec " + command_line, &document});
    }
    void AddToIdleList(CDocOb& object) override { calls.push_back({"idle+", &object}); }
    void RemoveFromIdleList(CDocOb& object) override { calls.push_back({"idle-", &object}); }
    int GetViewType(CVisualOb&) override { return view_type; }
    void BuildScrollFrame(CVisualOb&, CDocOb& object, int pane_kind) override {
        calls.push_back({"frame " + std::to_string(pane_kind), &object});
    }

    // Installs this fake for all three services for the lifetime of a scope.
    class Installed {
      public:
        explicit Installed(RecordingDocServices& fake) {
            program_model_services().document_links = &fake;
            program_model_services().idle = &fake;
            program_model_services().panes = &fake;
        }
        ~Installed() {
            program_model_services().document_links = nullptr;
            program_model_services().idle = nullptr;
            program_model_services().panes = nullptr;
        }
        Installed(const Installed&) = delete;
        Installed& operator=(const Installed&) = delete;
    };

    std::vector<Call> calls;
    int view_type = 0; // what GetViewType answers
};

} // namespace kv
