/*
 * Checks a module that has programs: saving and loading them as files, the commands that start
 * this, and the small program box it draws and reacts to clicks in. A test module, banked_module,
 * supplies names and chunks as readable text, and derived or recording helpers stand in for
 * parameters, drawing surface, host, dialog and observer, so results are compared as plain values
 * or lines of text. File tests go through menu commands or LoadPrograms and take their paths from
 * queued dialog answers. The click tests depend on an earlier paint, because painting is what sets
 * the rectangle of the EDIT text.
 */
#include "model/document/storage/ug_with_patches.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "model/base/iterator.h"
#include "model/base/model_services.h"
#include "model/base/notifier.h"
#include "model/document/objects/doc_services.h"
#include "model/parameters/generic_parameter.h"
#include "platform/framework/runtime_class.h"
#include "platform/framework/user_services.h"
#include "support/temp_dir.h"
#include "tests/model/app_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// A module with 128 named programs whose chunk is the current name (program) or every name, one
// per line (bank).
class banked_module : public CUG_with_patches {
  public:
    banked_module() {
        for (int i = 0; i < 128; ++i) names[i] = "Program " + std::to_string(i);
    }

    int32_t GetUniqueId() override { return make_four_cc("Bnkd"); }
    std::string GetProgramName() override { return names[current]; }
    void SetProgramName(const std::string& name) override { names[current] = name; }
    // Program chunks look like "one:Program 5"; a bank is "all" followed by a line break and a
    // name, 128 times. The text is a local, so its bytes are handed to KeepChunkBuffer and data
    // points at what that returns, which is still there after the call. The size counts the
    // characters without a terminator.
    int32_t GetChunk(void** data, bool program_only) override {
        std::string text = program_only ? "one:" + names[current] : "all";
        if (!program_only)
            for (const std::string& name : names) text += "\n" + name;
        *data = KeepChunkBuffer(std::vector<uint8_t>(text.begin(), text.end()));
        return static_cast<int32_t>(text.size());
    }
    // The size is needed to build the text, as the chunk has no terminator. A program chunk
    // without the "one:" prefix is refused with 1 before anything is changed; 0 means taken.
    int SetChunk(void* data, int32_t size, bool program_only) override {
        const std::string text(static_cast<const char*>(data), static_cast<size_t>(size));
        if (program_only) {
            if (text.rfind("one:", 0) != 0) return 1;
            chunk_name = text.substr(4);
            return 0;
        }
        // Each round takes the text between two line breaks. In "all\nA\nB" the first break is at
        // 3 and the next at 5, so the first name is the one character at 4. The last name has no
        // break behind it: find gives npos, and substr cuts the oversized length at the end of the
        // text. The loop relies on a bank holding as many names as GetChunk writes.
        size_t start = text.find('\n');
        for (std::string& name : names) {
            const size_t end = text.find('\n', start + 1);
            name = text.substr(start + 1, end - start - 1);
            start = end;
        }
        return 0;
    }
    void OnProgramsChanged() override { ++programs_changed; }
    // Decides the route: true sends saving and loading through GetChunk and SetChunk, false
    // through the two functions below.
    bool StoresProgramsAsChunk() override { return as_chunk; }
    // Writes no file. The path is kept exactly as received, so a test can see whether it was
    // altered on the way.
    void SaveProgramsOwn(bool program_only, const std::string& path) override {
        own_calls.push_back(std::string(program_only ? "save program " : "save bank ") + path);
    }
    void LoadProgramsOwn(bool program_only, const std::string& path) override {
        own_calls.push_back(std::string(program_only ? "load program " : "load bank ") + path);
    }
    int GetPanelViewKind() override { return panel_view_kind; }
    // Only the panel rectangle is kept in this class, so that tests can read and set it directly.
    // Other views go to the base class, and SetViewRect splits them the same way.
    DocRect GetViewRect(int view_kind) override {
        return view_kind == VIEW_PANEL ? panel_rect : CUG_with_patches::GetViewRect(view_kind);
    }
    void SetViewRect(int view_kind, const DocRect& rect) override {
        if (view_kind == VIEW_PANEL)
            panel_rect = rect;
        else
            CUG_with_patches::SetViewRect(view_kind, rect);
    }
    CKorvantisDocBase* GetDocument() override { return document; }

    std::string names[128];
    // Tests write this field directly to switch programs; no notification or hook goes with it.
    int current = 5;
    std::string chunk_name; // the name a program chunk carried
    int programs_changed = 0;
    bool as_chunk = true;
    int panel_view_kind = VIEW_PANEL;
    std::vector<std::string> own_calls;
    DocRect panel_rect{300, 40, 310, 50};
    // Null until a test sets it, which is the case of a module that belongs to no document.
    CKorvantisDocBase* document = nullptr;
};

struct recording_dialog : patch_copy_dialog {
    void ShowPatchCopy(CUG_with_patches& module) override { shown_for.push_back(&module); }
    std::vector<CUG_with_patches*> shown_for;
};

// Does not detach itself on any code, so a test has to remove it while both the module and the
// observer exist.
struct recording_observer : Notifiable {
    int OnNotify(Notifier*, int code, intptr_t data) override {
        calls.emplace_back(code, data);
        return 0;
    }
    std::vector<std::pair<int, intptr_t>> calls;
};

class UgWithPatchesTest : public test::AppServicesTest {
  protected:
    void SetUp() override {
        // Set before the base class runs its SetUp, so the path is already in the settings when
        // that code executes.
        app.settings["VstPath"] = dir.path();
        AppServicesTest::SetUp();
    }

    test::TempDir dir;
};

TEST_F(UgWithPatchesTest, RuntimeClassAndDefaults) {
    const platform::RuntimeClass& cls = CUG_with_patches::runtime_class;
    EXPECT_STREQ(cls.name, "CUG_with_patches");
    EXPECT_EQ(cls.schema, 1);
    EXPECT_TRUE(cls.IsDerivedFrom(&CUG::runtime_class));
    register_ug_with_patches_class();
    // Registering a second time must do no harm: the lookup below still finds the one class
    // object, compared by address.
    register_ug_with_patches_class();
    EXPECT_EQ(platform::FindRuntimeClass("CUG_with_patches"), &cls);
    const std::unique_ptr<platform::Object> made = cls.CreateObject();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetRuntimeClass(), &cls);

    CUG_with_patches module;
    // A valid non-null address, so that the default GetChunk is judged by the size 0 it returns
    // and not by what the pointer held before.
    void* data = &module;
    EXPECT_EQ(module.GetUniqueId(), 0);
    EXPECT_EQ(module.GetVersion(), 0);
    EXPECT_EQ(module.GetProgramCount(), 128);
    EXPECT_EQ(module.GetProgramName(), "");
    EXPECT_TRUE(module.StoresProgramsAsChunk());
    EXPECT_EQ(module.GetPanelViewKind(), VIEW_PANEL);
    EXPECT_EQ(module.GetChunk(&data, true), 0);
    EXPECT_EQ(module.SetChunk(data, 0, false), 0);
}

TEST_F(UgWithPatchesTest, ModuleWithoutDataCannotSave) {
    CUG_with_patches module;
    module.SavePrograms(false, "plain");
    // A plain module gives an empty chunk, so saving is refused with one message and no bank file
    // appears in the folder that VstPath names.
    EXPECT_EQ(messages(), std::vector<std::string>{MSG_SAVE_DISABLED});
    EXPECT_FALSE(fs::exists(dir / "plain.fxb"));
}

TEST_F(UgWithPatchesTest, MenuCommandsSaveAndLoadThroughTheFileDialog) {
    banked_module module;
    // Bank: saved, spoiled, loaded back.
    ui.file_dialog_answers = {dir / "set", dir / "set.fxb"};
    module.OnMenuCommand(VIEW_PANEL, ID_SAVE_BANK);
    // The first dialog answer was "set" without an extension, so saving has added ".fxb" to it.
    ASSERT_TRUE(fs::exists(dir / "set.fxb"));
    for (std::string& name : module.names) name = "x";
    module.OnMenuCommand(VIEW_PANEL, ID_LOAD_BANK);
    EXPECT_EQ(module.names[0], "Program 0");
    // The last name is the one without a line break behind it, so it shows that the bank was read
    // to its very end.
    EXPECT_EQ(module.names[127], "Program 127");
    EXPECT_EQ(module.programs_changed, 1);

    // Program: the name travels in the header and is set before the chunk.
    module.names[5] = "Warm Pad";
    ui.file_dialog_answers = {dir / "pad.fxp", dir / "pad.fxp"};
    module.OnMenuCommand(VIEW_PANEL, ID_SAVE_PROGRAM);
    // Saved from slot 5 and loaded while slot 9 is current, so the name has to land in the slot in
    // use at loading time and not in the one it came from.
    module.current = 9;
    module.OnMenuCommand(VIEW_PANEL, ID_LOAD_PROGRAM);
    EXPECT_EQ(module.names[9], "Warm Pad");
    EXPECT_EQ(module.chunk_name, "Warm Pad");
    // Two loads, hence two calls of the hook. The saves in between do not count.
    EXPECT_EQ(module.programs_changed, 2);

    ASSERT_EQ(ui.file_dialogs.size(), 4u);
    const bool saves[] = {true, false, true, false};
    const char* patterns[] = {"*.fxb", "*.fxb", "*.fxp", "*.fxp"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ui.file_dialogs[i].save, saves[i]);
        EXPECT_NE(ui.file_dialogs[i].filter.find(patterns[i]), std::string::npos);
    }
    EXPECT_TRUE(ui.message_boxes.empty());
}

TEST_F(UgWithPatchesTest, LoadingAlwaysEndsWithProgramsChanged) {
    banked_module module;
    // Cancelled dialog: no file, no message, but the change hook still runs.
    ui.file_dialog_answers = {std::nullopt};
    // An empty path makes the module ask through the file dialog, whose queued answer is a cancel.
    module.LoadPrograms(false, {});
    EXPECT_EQ(module.programs_changed, 1);
    EXPECT_TRUE(ui.message_boxes.empty());

    // A file the module refuses: told once, the program's name stays.
    banked_module other;
    other.names[5] = "Foreign";
    // Saved directly, without a dialog, from a second module whose program has another name. If
    // that name leaked into the loading module, the check on slot 5 would see it.
    ASSERT_TRUE(save_program_file(other, true, dir / "bad.fxp"));
    // Rewrite the chunk so that the module refuses it.
    std::string bytes = dir.read("bad.fxp");
    // The chunk text begins at byte 60 of the file, after 28 bytes of header fields, 28 of program
    // name and 4 of chunk size. The change turns "one:Foreign" into "Xne:Foreign", which SetChunk
    // answers with 1.
    bytes[60] = 'X';
    dir.write("bad.fxp", bytes);
    module.LoadPrograms(true, dir / "bad.fxp");
    EXPECT_EQ(messages(), std::vector<std::string>{MSG_PROGRAMS_NOT_TAKEN});
    // The name from the header is set before the chunk is offered, so a refusal has to bring the
    // old name back.
    EXPECT_EQ(module.names[5], "Program 5");
    // One call from the cancelled load above and one from this refused load.
    EXPECT_EQ(module.programs_changed, 2);
}

TEST_F(UgWithPatchesTest, ModulesWithTheirOwnFilesGetThePathAsGiven) {
    banked_module module;
    module.as_chunk = false;
    module.OnMenuCommand(VIEW_PANEL, ID_SAVE_PROGRAM);
    module.LoadPrograms(false, "x/y");
    // The menu command passes an empty path, which leaves "save program " with nothing behind it.
    // "x/y" arrives without an added extension, and no dialog opens in either case.
    EXPECT_EQ(module.own_calls, (std::vector<std::string>{"save program ", "load bank x/y"}));
    EXPECT_EQ(module.programs_changed, 1);
    EXPECT_TRUE(ui.file_dialogs.empty());
}

TEST_F(UgWithPatchesTest, PatchCopyCommandOpensTheDialog) {
    banked_module module;
    module.OnMenuCommand(VIEW_PANEL, ID_PATCH_COPY); // nothing installed: nothing happens
    recording_dialog dialog;
    program_model_services().patch_copy = &dialog;
    module.OnMenuCommand(VIEW_PANEL, ID_PATCH_COPY);
    // The services outlive this test and the dialog does not, so the pointer has to be cleared
    // before the function ends.
    program_model_services().patch_copy = nullptr;
    EXPECT_EQ(dialog.shown_for, std::vector<CUG_with_patches*>{&module});
}

TEST_F(UgWithPatchesTest, NewModulesFitTheProgramBox) {
    for (const bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "loaded" : "new");
        banked_module module;
        module.SetViewRect(VIEW_STRUCTURE, DocRect{10, 20, 30, 40});
        module.Initialise(loaded);
        // A loaded module keeps both rectangles from its file. A new one keeps its corners and is
        // resized to 128 by 66: 10 + 128 = 138 and 20 + 66 = 86, and for the panel 300 + 128 = 428
        // and 40 + 66 = 106.
        if (loaded) {
            EXPECT_EQ(module.GetViewRect(VIEW_STRUCTURE), (DocRect{10, 20, 30, 40}));
            EXPECT_EQ(module.panel_rect, (DocRect{300, 40, 310, 50}));
        } else {
            EXPECT_EQ(module.GetViewRect(VIEW_STRUCTURE), (DocRect{10, 20, 138, 86}));
            EXPECT_EQ(module.panel_rect, (DocRect{300, 40, 428, 106}));
        }
    }
}

TEST_F(UgWithPatchesTest, PanelWindowAndProgramNotifications) {
    RecordingDocServices doc;
    RecordingDocServices::Installed installed(doc);
    banked_module module;
    module.SetTitle("Strings");
    module.OpenPanelWindow(); // no document: nothing
    EXPECT_TRUE(doc.calls.empty());

    // Only the address is of use: it makes the document pointer non-null. No document object
    // stands behind it, so nothing called from here may read through it.
    static char document_tag;
    module.document = reinterpret_cast<CKorvantisDocBase*>(&document_tag);
    module.OpenPanelWindow();
    module.panel_view_kind = 140;
    module.OpenPanelWindow();
    ASSERT_EQ(doc.calls.size(), 2u);
    // The last number follows GetPanelViewKind and goes from 128 to 140 with the field. The first
    // number stays the same.
    EXPECT_EQ(doc.calls[0].what, "open 128 Strings 128");
    EXPECT_EQ(doc.calls[1].what, "open 128 Strings 140");
    EXPECT_EQ(doc.calls[1].subject, &module);

    recording_observer observer;
    module.AddObserver(&observer);
    module.NotifyPatchesChanged();
    // Removed before the comparison, so the list can hold nothing but the single notification sent
    // above.
    module.RemoveObserver(&observer);
    EXPECT_EQ(observer.calls, (std::vector<std::pair<int, intptr_t>>{{28, 0}}));
}

// --- The program box, drawn and clicked without any panels -----------------------------------------

// A parameter with a fixed name and value text, as the module's "Program" and "Program Name".
class named_parameter final : public generic_parameter {
  public:
    named_parameter(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}
    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return false; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return true; }
    std::string get_value_text() override { return value_; }
    void set_value_text(const std::string& text) override { value_ = text; }
    std::string get_name() override { return name_; }
    void set_name(const std::string& name) override { name_ = name; }
    int get_datatype() override { return 0; }
    std::string get_metadata_text() override { return {}; }
    std::string get_hint() override { return {}; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }

  private:
    std::string name_;
    std::string value_;
};

// The list borrows its parameters: it neither owns nor copies them, so they must live for as long
// as the module is painted or clicked. Leaving one out of the list is how a test makes a module
// without it.
class module_with_parameters : public banked_module {
  public:
    std::unique_ptr<GenericIterator<generic_parameter>> GetParameterIterator() override {
        return std::make_unique<it_parameter_list>(parameters);
    }
    std::vector<generic_parameter*> parameters;
};

// Every drawing request as a line of text; text is 6 pixels a character and 12 high.
class recording_surface final : public owner_drawn_surface {
  public:
    platform::Size GetSize() override { return {128, 50}; }
    platform::Rect GetClipBox() override { return {0, 0, 128, 50}; }
    void PushClip(const platform::Rect&) override { log.emplace_back("push"); }
    void PopClip() override { log.emplace_back("pop"); }
    void FillRect(const platform::Rect& r, owner_drawn_colour c) override {
        log.push_back("fill " + text(r, c));
    }
    void FrameRect(const platform::Rect& r, owner_drawn_colour c) override {
        log.push_back("frame " + text(r, c));
    }
    // A line lists the points in drawing order, then the colour and the width. A closed outline
    // shows its first point again at the end.
    void Polyline(std::span<const platform::Point> points, owner_drawn_colour c, int width) override {
        std::string line = "line";
        for (const platform::Point& p : points) line += " " + std::to_string(p.x) + "," + std::to_string(p.y);
        log.push_back(line + " " + colour(c) + " " + std::to_string(width));
    }
    void DrawSmoothPath(std::span<const point_f>, bool, owner_drawn_colour, uint8_t, float) override {
        log.emplace_back("path");
    }
    void SetPixel(int, int, owner_drawn_colour) override { log.emplace_back("pixel"); }
    void DrawPixels(int, int, int, int, const uint32_t*, int) override { log.emplace_back("pixels"); }
    void SelectTextStyle(std::string_view style) override { log.push_back("style " + std::string(style)); }
    void SetTextColour(owner_drawn_colour c) override { log.push_back("colour " + colour(c)); }
    // The alignment is not logged, so a test sees only the position and the text.
    void DrawText(int x, int y, std::string_view s, align) override {
        log.push_back("text " + std::to_string(x) + "," + std::to_string(y) + " " + std::string(s));
    }
    // With this fixed size positions can be worked out by hand: "EDIT" is 4 * 6 = 24 wide and 12
    // high.
    platform::Size GetTextExtent(std::string_view s) override { return {static_cast<int>(s.size()) * 6, 12}; }

    std::vector<std::string> log;

  private:
    static std::string colour(owner_drawn_colour c) {
        // An unsigned value of 32 bits needs at most 8 hex digits and a terminator, so 16
        // characters leave room. Green 155 comes out as 009B00.
        char hex[16];
        std::snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(c));
        return hex;
    }
    static std::string text(const platform::Rect& r, owner_drawn_colour c) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom) + " " + colour(c);
    }
};

// A host whose window lies at (1000, 2000); it keeps the menus asked of it.
class recording_host final : public owner_drawn_host {
  public:
    CVisualOb* GetVisual() override { return nullptr; }
    int GetViewType() override { return VIEW_STRUCTURE; }
    bool InEditMode() override { return false; }
    platform::Size GetClientSize() override { return {128, 50}; }
    void InvalidateRect(const platform::Rect&) override {}
    platform::Point MapPointTo(CVisualOb*, platform::Point p) override { return p; }
    // A fixed and uneven shift, so that a point left in local coordinates, or with x and y mixed
    // up, gives a visibly wrong menu position.
    platform::Point LocalToWindow(platform::Point p) override { return {p.x + 1000, p.y + 2000}; }
    void SetCapture() override {}
    void ReleaseCapture() override {}
    void PopupChoiceMenu(platform::Point at, generic_parameter& parameter) override {
        menus.emplace_back(at, &parameter);
    }
    std::vector<std::pair<platform::Point, generic_parameter*>> menus;
};

TEST_F(UgWithPatchesTest, TheProgramBoxDrawsTheCurrentProgramEditAndTheArrow) {
    CUG_with_patches plain;
    EXPECT_EQ(plain.GetOwnerDrawnSize(), (platform::Size{128, 50}));
    EXPECT_FALSE(plain.IsOwnerDrawnWindowed());
    // The module is its own notifier for the box, which is checked by address.
    EXPECT_EQ(&plain.GetOwnerDrawnNotifier(), static_cast<Notifier*>(&plain));

    // The arrow: a triangle filled row by row in green 155, outlined in green 255.
    const std::vector<std::string> edit_and_arrow = {
        "text 102,20 EDIT",
        "fill 118,2,127,3 009B00",
        "fill 119,3,126,4 009B00",
        "fill 120,4,125,5 009B00",
        "fill 121,5,124,6 009B00",
        "fill 122,6,123,7 009B00",
        "line 118,2 126,2 122,6 118,2 00FF00 1",
    };
    // Null and the empty string are different cases: null leaves the parameter out of the module,
    // while "" is a parameter with no text, for which the line is still drawn.
    struct Case {
        const char* what;
        const char* program; // null: no such parameter
        const char* name;
        const char* line; // null: no program line
    };
    // The shown number is the parameter's value plus one, padded with blanks to three places: 0
    // gives "  1", 41 gives " 42" and 127 gives "128". If either of the two parameters is missing
    // the whole line is dropped, but EDIT and the arrow stay.
    const Case cases[] = {
        {"first program, counted from 1", "0", "Init", "text 0,0   1 Init"},
        {"three digits", "127", "Last Pad", "text 0,0 128 Last Pad"},
        {"an empty name", "41", "", "text 0,0  42 "},
        {"no program parameter", nullptr, "Init", nullptr},
        {"no program name parameter", "3", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        module_with_parameters module;
        named_parameter program("Program", c.program != nullptr ? c.program : "");
        named_parameter name("Program Name", c.name != nullptr ? c.name : "");
        if (c.program != nullptr) module.parameters.push_back(&program);
        if (c.name != nullptr) module.parameters.push_back(&name);
        EXPECT_TRUE(module.GetEditRect().empty());

        recording_surface surface;
        recording_host host;
        static_cast<hasOwnerDrawn&>(module).OnOwnerDrawnPaint(host, surface);
        std::vector<std::string> expected = {"style tty"};
        if (c.line != nullptr) expected.emplace_back(c.line);
        expected.insert(expected.end(), edit_and_arrow.begin(), edit_and_arrow.end());
        // The whole log is compared, so the order of drawing counts and an extra request would
        // fail the test.
        EXPECT_EQ(surface.log, expected);
        // Painting has stored the place of the text: 102 + 24 = 126 and 20 + 12 = 32, from the
        // extent the surface gave.
        EXPECT_EQ(module.GetEditRect(), (platform::Rect{102, 20, 126, 32}));
    }
}

TEST_F(UgWithPatchesTest, AClickOnEditOpensThePanelAndOneOnTheArrowPopsUpThePrograms) {
    RecordingDocServices doc;
    RecordingDocServices::Installed installed(doc);
    static char document_tag;
    module_with_parameters module;
    module.SetTitle("Strings");
    module.document = reinterpret_cast<CKorvantisDocBase*>(&document_tag);
    named_parameter program("Program", "4");
    named_parameter name("Program Name", "Bells");
    module.parameters = {&program, &name};
    hasOwnerDrawn& drawn = module;
    recording_host host;

    // Before the first paint nothing says where EDIT is: a press there does nothing.
    drawn.OnOwnerDrawnLButtonDown(host, 0, 110, 25);
    EXPECT_TRUE(doc.calls.empty());

    recording_surface surface;
    drawn.OnOwnerDrawnPaint(host, surface); // EDIT at 102..126 x 20..32
    struct Case {
        int x;
        int y;
        bool opens;
        bool pops_up;
    };
    // The EDIT rectangle excludes its right and bottom edges: 125, 31 hits, while x = 126 or y =
    // 32 misses. The arrow answers in the whole box around it, 118 to 126 by 2 to 6 with both ends
    // included, so 126, 6 pops up the menu although the triangle is only one pixel wide in that
    // row.
    const Case cases[] = {
        {102, 20, true, false},  {125, 31, true, false},  {101, 25, false, false}, {126, 25, false, false},
        {110, 19, false, false}, {110, 32, false, false}, {118, 2, false, true},   {126, 6, false, true},
        {122, 4, false, true},   {117, 4, false, false},  {127, 4, false, false},  {122, 1, false, false},
        {122, 7, false, false},  {60, 40, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        // Both records are emptied for each press, so the counts below belong to that press alone.
        doc.calls.clear();
        host.menus.clear();
        drawn.OnOwnerDrawnLButtonDown(host, 0, c.x, c.y);
        ASSERT_EQ(doc.calls.size(), c.opens ? 1u : 0u);
        if (c.opens) {
            EXPECT_EQ(doc.calls[0].what, "open 128 Strings 128");
            EXPECT_EQ(doc.calls[0].subject, &module);
        }
        ASSERT_EQ(host.menus.size(), c.pops_up ? 1u : 0u);
        if (c.pops_up) {
            // Wherever on the arrow the press was, the menu hangs from its top-left corner.
            EXPECT_EQ(host.menus[0].first, (platform::Point{1118, 2002}));
            // The menu is built on the "Program Name" parameter, not on "Program", which holds the
            // number.
            EXPECT_EQ(host.menus[0].second, &name);
        }
    }

    // Without program names the arrow has nothing to offer.
    module.parameters = {&program};
    // The last case of the loop cleared the menus and added none, so an empty list here means that
    // this press on the arrow did nothing.
    drawn.OnOwnerDrawnLButtonDown(host, 0, 122, 4);
    EXPECT_TRUE(host.menus.empty());
}

} // namespace
} // namespace kv
