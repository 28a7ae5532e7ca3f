// What the model asks of the views: module pictures and container frames through the installed
// visual factory (nothing without one), the windows a container opens and the update hints it
// sends.

#include <gtest/gtest.h>

#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/container_registration.h"
#include "model/document/document.h"
#include "model/document/objects/doc_services.h"
#include "model/document/objects/ug.h"

#include <string>
#include <vector>

namespace kv::test {

namespace {

// A document that notes the view requests made of it instead of passing them on, so the tests need
// no windows. The pointers it keeps are for comparison and are not owned.
class recording_document final : public CKorvantisDocBase {
  public:
    void UpdateAllViews(void*, intptr_t hint, CDocOb* object) override { hints.push_back({hint, object}); }
    void OpenWindow(CDocOb& object, int view_kind, const std::string&, int) override {
        opened.push_back({view_kind, &object});
    }
    std::vector<std::pair<intptr_t, CDocOb*>> hints;
    std::vector<std::pair<int, CDocOb*>> opened;
};

// Stands in for the editor's factory and logs each request as text with the title of the module
// concerned, so one comparison checks the calls, their arguments and their order.
class recording_factory final : public visual_factory {
  public:
    CVisualOb* CreateModuleVisual(CUG& module, int view_kind) override {
        calls.push_back("box " + std::to_string(view_kind) + " " + module.GetTitle());
        return made;
    }
    void BuildModuleVisual(CUG& module, CVisualOb& box) override {
        // Tells whether the box being filled is the very one handed out earlier.
        calls.push_back(std::string("fill ") + (&box == made ? "box " : "other ") + module.GetTitle());
    }
    bool BuildContainerFrame(CContainer& container, CVisualOb&) override {
        calls.push_back("frame " + container.GetTitle());
        return builds_frames;
    }
    std::vector<std::string> calls;
    // Any non-null address would serve, since the tests only compare it. It must not be
    // dereferenced, as no CVisualOb lives there.
    CVisualOb* made = reinterpret_cast<CVisualOb*>(this); // handed back, never used
    // The answer to a frame request; false sends the container on to the pane service.
    bool builds_frames = true;
};

class ViewHintsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A function-local static runs its initialiser once per program, so the module is
        // registered a single time although SetUp runs before every test.
        static const bool registered = [] {
            register_container_module(ModuleFactory::Instance());
            return true;
        }();
        (void)registered;
        // The link is in place before the new document is made, and stays until TearDown.
        program_model_services().document_links = &link;
        ASSERT_TRUE(document.OnNewDocument());
        main = document.GetMainContainer();
    }
    // The services are shared by the whole program and outlive the fixture. Their pointers to the
    // fixture's link and to a test's local factory are cleared here, or the next test would find
    // them dangling.
    void TearDown() override {
        program_model_services().object_visuals = nullptr;
        program_model_services().document_links = nullptr;
        document.DeleteContents();
    }

    document_core_link link;
    recording_document document;
    CContainer* main = nullptr;
};

TEST_F(ViewHintsTest, ModulePicturesComeFromTheInstalledFactoryOnly) {
    // Headless: nothing is made.
    EXPECT_EQ(main->CreateVisual(VIEW_STRUCTURE), nullptr);
    recording_factory factory;
    program_model_services().object_visuals = &factory;
    CVisualOb* box = main->CreateVisual(VIEW_STRUCTURE);
    EXPECT_EQ(box, factory.made);
    main->BuildVisual(box);
    main->BuildVisual(nullptr); // nothing to fill
    // 256 is VIEW_STRUCTURE as a number. The null box left no entry.
    EXPECT_EQ(factory.calls, (std::vector<std::string>{"box 256 Main", "fill box Main"}));
}

TEST_F(ViewHintsTest, AContainerFrameIsTheFactorysElseThePaneOfTheViewKind) {
    // One recorder serves as both the pane and the idle service.
    RecordingDocServices panes;
    program_model_services().panes = &panes;
    program_model_services().idle = &panes;
    recording_factory factory;
    program_model_services().object_visuals = &factory;
    auto* host = reinterpret_cast<CVisualOb*>(&panes); // handed on, never used
    main->CreateScrollFrame(host);
    // The factory said it built the frame, so no pane is asked for.
    EXPECT_TRUE(panes.calls.empty());
    // A host of another kind (properties) gets the object's pane.
    factory.builds_frames = false;
    // The pane kind comes from the host's view type, which appears below as 512.
    panes.view_type = VIEW_PROPERTIES;
    main->CreateScrollFrame(host);
    ASSERT_EQ(panes.calls.size(), 1u);
    EXPECT_EQ(panes.calls[0].what, "frame 512");
    // The factory is asked first both times, even when it declines.
    EXPECT_EQ(factory.calls, (std::vector<std::string>{"frame Main", "frame Main"}));
    // The recorder is a local of this test, and TearDown does not clear these two services.
    program_model_services().panes = nullptr;
    program_model_services().idle = nullptr;
}

TEST_F(ViewHintsTest, OpeningAndLockingReachTheDocumentsViews) {
    main->Open();
    ASSERT_EQ(document.opened.size(), 1u);
    EXPECT_EQ(document.opened[0], (std::pair<int, CDocOb*>{VIEW_STRUCTURE, main}));
    // The command asks for the panel, although it is sent from the structure view.
    main->OnMenuCommand(VIEW_STRUCTURE, ID_CONTAINER_PANEL_EDIT);
    ASSERT_EQ(document.opened.size(), 2u);
    EXPECT_EQ(document.opened[1], (std::pair<int, CDocOb*>{VIEW_PANEL, main}));
    // Locking rebuilds the container's views (hint 44 naming it).
    document.hints.clear();
    // The list was emptied just before, so its first hint comes from the locking. Locking also
    // ends editing, as the last check shows.
    main->ToggleLocked();
    ASSERT_FALSE(document.hints.empty());
    EXPECT_EQ(document.hints[0], (std::pair<intptr_t, CDocOb*>{NOTIFY_LOCKED_CHANGED, main}));
    EXPECT_FALSE(main->CanEdit());
}

} // namespace
} // namespace kv::test
