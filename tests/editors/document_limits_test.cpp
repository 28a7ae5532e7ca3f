// A patch at its fixed limits, with the real modules a user places: 65,536 patch parameters in
// one program domain and 65,536 panel controls that follow one set of programs. A document past
// either limit opens nothing and says which limit, never "Unexpected file format."; inserting or
// pasting one more into a full patch with unsaved edits is refused by the same words and keeps
// the edits.

#include "editors/module_families.h"
#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "model/patches/patch_manager.h"
#include "platform/framework/user_services.h"
#include "support/message_texts.h"
#include "support/temp_dir.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

constexpr int limit = 65536;

struct limit_case {
    const char* type;    // a module every one of which needs an id of the limited space
    const char* message; // the limit's own words
    int past;            // modules in the document that is past the limit
};

const limit_case patch_parameters{"PatchMemFloatIn", MSG_PATCH_PARAMETERS_FULL, 70000};
const limit_case panel_controls{"Slider", MSG_PARAMETER_IDS_FULL, limit + 1};

class DocumentLimitsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        register_all_modules();
        register_document_classes();
    }
    DocumentLimitsTest() {
        platform::set_user_services(&ui);
        program_model_services().documents = &host;
    }
    ~DocumentLimitsTest() override {
        program_model_services().documents = nullptr;
        platform::set_user_services(nullptr);
    }

    // n modules of the type in the main container, placed as the tools place them. Past the
    // limit they are put in by the list, as a program that counted nothing would have them.
    static void Fill(CKorvantisDocBase& document, const std::string& type, int n) {
        CContainer& main = *document.GetMainContainer();
        for (int i = 0; i < n; ++i) {
            std::unique_ptr<CDocOb> made(CDocOb::CreateModuleByName(type));
            ASSERT_NE(made, nullptr) << type;
            if (i >= limit) {
                main.InsertIntoChildList(std::move(made));
                continue;
            }
            auto* module = static_cast<CUG*>(main.AddChild(std::move(made)));
            ASSERT_NE(module, nullptr) << i;
            module->Initialise(false);
        }
    }
    // A document of n modules of the type saved at the path. Patch parameters are left uncounted
    // by making it without patch managers (a document's manager comes back when it is opened).
    static void Write(const limit_case& c, int n, const std::string& path) {
        const auto maker = program_model_services().patch_managers;
        if (c.message == patch_parameters.message) program_model_services().patch_managers = nullptr;
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        Fill(document, c.type, n);
        program_model_services().patch_managers = maker;
        ASSERT_EQ(document.GetMainContainer()->GetChildCount(), static_cast<size_t>(n));
        ASSERT_TRUE(document.OnSaveDocument(path));
    }
    // The ids in use of the type's space: patch parameters, or the controls' own ids.
    static size_t CountIds(CKorvantisDocBase& document) {
        return document.GetMainContainer()->GetPatchManager()->GetParameterCount();
    }
    std::vector<std::string> messages() const { return test::message_texts(ui); }

    platform::RecordingUserServices ui;
    test::quiet_host host;
    test::TempDir dir;
};

// A document holding more than a patch may is refused by the limit it passes, not as a damaged
// file, whether opened or inserted as a prefab, and the document that tried keeps what it had.
TEST_F(DocumentLimitsTest, ADocumentPastALimitOpensNothingAndNamesTheLimit) {
    for (const limit_case& c : {patch_parameters, panel_controls}) {
        SCOPED_TRACE(c.type);
        const std::string path = dir / (std::string(c.type) + "-past.kv1");
        ASSERT_NO_FATAL_FAILURE(Write(c, c.past, path));
        ui.message_boxes.clear();

        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        test::patch_builder{*document.GetMainContainer()}.add("Slider", "kept", 10, 10);
        EXPECT_FALSE(document.OnOpenDocument(path));
        const std::vector<std::string> shown = messages();
        ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
        EXPECT_NE(shown[0].find(c.message), std::string::npos) << shown[0];
        EXPECT_NE(shown[0].find(path), std::string::npos) << shown[0];
        EXPECT_EQ(shown[0].find("Unexpected file format"), std::string::npos) << shown[0];
        ASSERT_EQ(document.GetMainContainer()->GetChildCount(), 1u);
        EXPECT_EQ(static_cast<CUG*>(document.GetMainContainer()->GetChild(0))->GetTitle(), "kept");
        ui.message_boxes.clear();

        // Inserted as a prefab from the insert menu, into the document with an unsaved edit.
        document.SetModifiedFlag(true);
        EXPECT_EQ(document.GetMainContainer()->InsertModule(VIEW_STRUCTURE, "*P=" + path, 20, 20), nullptr);
        const std::vector<std::string> told = messages();
        ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
        EXPECT_NE(told[0].find(c.message), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(path), std::string::npos) << told[0];
        ASSERT_EQ(document.GetMainContainer()->GetChildCount(), 1u);
        EXPECT_EQ(static_cast<CUG*>(document.GetMainContainer()->GetChild(0))->GetTitle(), "kept");
        EXPECT_TRUE(document.IsModified());
        ui.message_boxes.clear();
    }
}

// One more module inserted or pasted into a full patch with unsaved edits: refused by the
// limit's words, and the patch, its edits and its ids are as they were and are saved as such.
TEST_F(DocumentLimitsTest, OneMoreInsertedOrPastedIntoAFullPatchIsRefusedAndKeepsTheUnsavedEdits) {
    for (const limit_case& c : {patch_parameters, panel_controls}) {
        SCOPED_TRACE(c.type);
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        ASSERT_NO_FATAL_FAILURE(Fill(document, c.type, limit));
        CContainer& main = *document.GetMainContainer();
        auto* edited = static_cast<CUG*>(main.GetChild(0));
        edited->SetTitle("unsaved edit");
        document.SetModifiedFlag(true);
        const size_t modules = main.GetChildCount();
        const size_t parameters = CountIds(document);
        ui.message_boxes.clear();

        EXPECT_EQ(main.InsertModule(VIEW_STRUCTURE, c.type, 40, 40), nullptr);
        // The copy of a module of the patch, pasted back.
        main.SelectAllExcept(false, nullptr);
        edited->SetSelected(true, false);
        ASSERT_TRUE(main.CopySelection());
        main.Paste(60, 60, VIEW_STRUCTURE);

        const std::vector<std::string> shown = messages();
        ASSERT_EQ(shown.size(), 2u) << ::testing::PrintToString(shown);
        for (const std::string& text : shown) EXPECT_EQ(text, c.message);
        EXPECT_EQ(main.GetChildCount(), modules);
        EXPECT_EQ(CountIds(document), parameters);
        EXPECT_EQ(edited->GetTitle(), "unsaved edit");
        EXPECT_TRUE(document.IsModified());

        const std::string path = dir / (std::string(c.type) + "-full.kv1");
        ASSERT_TRUE(document.OnSaveDocument(path));
        CKorvantisDocBase reopened;
        ASSERT_TRUE(reopened.OnOpenDocument(path)) << ::testing::PrintToString(messages());
        EXPECT_EQ(reopened.GetMainContainer()->GetChildCount(), modules);
        EXPECT_EQ(CountIds(reopened), parameters);
        EXPECT_EQ(static_cast<CUG*>(reopened.GetMainContainer()->GetChild(0))->GetTitle(), "unsaved edit");
        ui.message_boxes.clear();
    }
}

} // namespace
} // namespace kv
