/*
 * Drives whole documents through opening, saving and merging, and checks the result as text, as
 * bytes and through what the recorded services were told. Patches are either built in memory with
 * Add and Populate or written byte by byte with doc_encoder; describe flattens a document to text
 * so that two of them can be compared. The fixture points the program-wide services at its own
 * recorders before each test and takes them away afterwards. Many tests set a program-wide value
 * or an old file to the opposite of what they expect, so that a pass proves the document code
 * acted, or kept its hands off.
 */
#include <gtest/gtest.h>

#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/container_registration.h"
#include "model/document/document.h"
#include "model/document/storage/imbedded_file.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"
#include "platform/settings/profile.h"
#include "support/file_size_limit.h"
#include "support/message_texts.h"
#include "support/temp_dir.h"
#include "tests/model/document_encoder.h"
#include "tests/model/patch_fixture.h"
#include "tests/tools/alloc_counter.h"
#include "tests/tools/document_probe.h"
#include "tests/tools/save_killer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace kv::test {
namespace {

// Records what the document hands to the application, the skins and plug-in hosting.
class recording_host : public document_host {
  public:
    // The files arrive by value and die when this returns, so path and content are flattened into
    // one text first: a file x.wav holding RIFF is logged as "x.wav=RIFF".
    void ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>> files) override {
        for (const auto& f : files)
            extracted.push_back(f->GetPath() + "=" + std::string(f->GetBytes().begin(), f->GetBytes().end()));
    }
    void RescanFilesOfKind(const std::string& kind) override { rescans.push_back(kind); }
    // One method serves both directions, as the archive decides. Loading takes exactly one text
    // and storing puts exactly one, so whatever follows the skin list in the stream stays aligned.
    void SerializeSkinList(platform::Archive& ar) override {
        if (ar.IsLoading()) {
            skins_read.push_back(ar.ReadText());
            return;
        }
        // Fails before this call writes anything, but after the document has begun its stream,
        // which gives the save tests a failure in mid-save. Loading is unaffected by the flag.
        if (fail_storing)
            throw platform::FileException(platform::FileException::Cause::disk_full, "", "disk full");
        ar.WriteText(skins);
    }

    // Grows over a whole test unless the test clears it, so a check at the end of a loop covers
    // all the passes before it.
    std::vector<std::string> extracted;
    std::vector<std::string> rescans;
    std::vector<std::string> skins_read;
    std::string skins = "Chrome";
    bool fail_storing = false;
};

// The document owns its undo history through a unique_ptr, so the count is kept in the test and
// reached by reference. The int must outlive the document; the tests declare it first for that
// reason.
class counting_undo : public document_undo_history {
  public:
    explicit counting_undo(int& resets) : resets_(resets) {}
    void Reset(CKorvantisDocBase&) override { ++resets_; }

  private:
    int& resets_;
};

// Writes one object at the given indent and recurses into containers. A wire gives one line, a
// module a heading and a line for each plug; an object that is neither, or a null pointer, adds no
// text.
void describe(CDocOb* object, const std::string& indent, std::ostringstream& out) {
    if (auto* wire = dynamic_cast<CLine2*>(object)) {
        out << indent << wire_text(*wire) << "\n";
        return;
    }
    auto* module = dynamic_cast<CUG*>(object);
    if (module == nullptr) return;
    out << indent << module->GetRecord()->GetId() << " '" << module->GetTitle() << "' muted "
        << module->GetMuteByte() << "\n";
    for (CPlug2* plug : module->GetPlugs()) {
        out << indent << "  " << plug->get_name() << "='" << plug->get_value_text() << "'";
        // The brackets name the sending end of each wire, in the order of the plug's own list. On
        // an output plug that is the plug itself, so there the brackets simply count its wires.
        for (CLine2* wire : plug->GetWires()) out << " [" << plug_ref(wire->GetFromPlug()) << "]";
        out << "\n";
    }
    auto* container = dynamic_cast<CContainer*>(object);
    if (container == nullptr) return;
    // Wires are compared as a set here; the byte comparisons check their order.
    std::vector<std::string> wires;
    // Modules are printed as they are met, so their order among the children counts in a
    // comparison. Each child writes to a stream of its own, which lets the finished wire lines be
    // held back and sorted.
    for (CDocOb* child : container->GetChildren()) {
        std::ostringstream one;
        describe(child, indent + "    ", one);
        if (dynamic_cast<CLine2*>(child) != nullptr)
            wires.push_back(one.str());
        else
            out << one.str();
    }
    std::sort(wires.begin(), wires.end());
    for (const std::string& wire : wires) out << wire;
}

// Everything a document keeps, settings first.
std::string describe(CKorvantisDocBase& document) {
    // The settings form the first line, and two tests cut it: one at the line end, the other at "
    // skin". The skin flag and the reserved bytes must therefore stay behind the settings that a
    // merge has to keep.
    std::ostringstream out;
    const auto& e = document.GetExportSettings();
    out << "message '" << document.GetOpenMessage() << "' play " << document.GetAutoPlay() << " export '"
        << e.identifier << "' '" << e.file_name << "' '" << e.info_text << "' '" << e.product << "' '"
        << e.embedded_files << "' mono " << e.mono_use << " options " << e.options << " programs "
        << e.programs << " skin " << document.GetSkinDataFlag() << " reserved";
    // The cast prints numbers; a byte streamed as it is would come out as a character.
    for (int i = 0; i < 8; ++i) out << " " << int(document.GetReservedBytes()[i]);
    out << "\n";
    // A document has no main container until it is created or read, and is then described by its
    // settings alone.
    if (CContainer* main = document.GetMainContainer()) describe(main, "", out);
    return out.str();
}

// The services are members, so they outlive the documents declared in a test body. Those documents
// can still reach the host and the link while they are destroyed.
class DocumentTest : public ::testing::Test {
  protected:
    TypesRegistered types;
    TempDir dir;
    platform::RecordingUserServices ui;
    recording_host host;
    document_core_link link;

    DocumentTest() {
        register_type<wall_plugs>("IO Mod", MI_CONTAINER_LIKE | MI_CONTAINER_IO | MI_STRUCTURE_VIEW);
        register_container_module(ModuleFactory::Instance());
        register_document_classes();
        // Settings such as LastFile go to a folder inside the test's temporary directory, so tests
        // neither see each other's values nor touch the user's.
        setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
        platform::set_user_services(&ui);
        program_model_services().documents = &host;
        program_model_services().document_links = &link;
        program_services().auto_reload_sdk_modules = false; // as at program start
    }
    // The body runs before the members are destroyed, so the program-wide pointers are cleared
    // while ui, host and link still exist. The auto-reload option is reset too, as it would
    // otherwise carry over into the next test.
    ~DocumentTest() override {
        program_model_services().document_links = nullptr;
        program_model_services().documents = nullptr;
        program_services().auto_reload_sdk_modules = false;
        platform::set_user_services(nullptr);
        unsetenv("KORVANTIS_CONFIG_DIR");
    }

    // Returns the path to open. The loops over cut streams reuse one name, so each call is
    // expected to replace what the last one wrote.
    std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
        return dir.write(name, std::string(bytes.begin(), bytes.end()));
    }
    std::vector<std::string> messages() const { return test::message_texts(ui); }

    // Joins the module to its parent before initialising it, and sets the title last so that it is
    // the one that stands. The static_cast is unchecked: the type must be registered and must
    // create a CUG, which a wire type would not.
    static CUG* Add(CContainer& parent, const std::string& type, const std::string& title) {
        auto* module = static_cast<CUG*>(parent.AddChild(CDocOb::CreateModuleByName(type)));
        module->Initialise(false);
        module->SetTitle(title);
        return module;
    }

    // Fills a container with random modules, nested containers fed through their walls, mixers
    // whose spare inputs multiply, and wires between them.
    void Populate(CContainer& c, std::mt19937& rng, int depth, const std::string& prefix, bool wired = true) {
        // Two pools for the wiring below. Oscillators only send, sinks and nested containers only
        // receive, and a mixer goes into both.
        std::vector<CUG*> senders, receivers;
        // Gives 2 to 5 modules for each container.
        const int count = 2 + static_cast<int>(rng() % 4);
        for (int i = 0; i < count; ++i) {
            static const char* const kinds[] = {"T Osc", "T Sink", "T Mixer", "Container"};
            // Containers are offered at depths 0 and 1 only. The main patch can thus hold
            // containers within containers, and the recursion ends at depth 2.
            const char* kind = kinds[rng() % (depth < 2 ? 4 : 3)];
            CUG* m = Add(c, kind, prefix + std::to_string(i));
            // Left stays below 400 and top below 300, so the rectangle has a positive size. Braces
            // evaluate from left to right, which keeps the two random draws in a fixed order and a
            // seed repeatable.
            m->SetViewRect(VIEW_STRUCTURE, {int(rng() % 400), int(rng() % 300), 500, 400});
            if (rng() % 5 == 0) m->ToggleMute();
            if (std::string(kind) == "T Osc") senders.push_back(m);
            if (std::string(kind) == "T Mixer") {
                senders.push_back(m);
                receivers.push_back(m);
            }
            if (std::string(kind) == "T Sink") {
                receivers.push_back(m);
                // Gives the sink a value of its own, 0 to 99, so that a plug value lost in saving
                // shows up in the description.
                m->FindPlug("Float In")->SetValueText(std::to_string(rng() % 100));
            }
            if (auto* inner = dynamic_cast<CContainer*>(m)) {
                receivers.push_back(m);
                // The recursion draws from the same generator, so the whole tree follows from one
                // seed. Passing wired on keeps wires out at every depth when the caller wants
                // none.
                Populate(*inner, rng, depth + 1, prefix + std::to_string(i) + ".", wired);
            }
        }
        // Besides honouring the flag, this keeps the modulo below from dividing by zero when a
        // level has nothing that sends or nothing that receives.
        if (!wired || senders.empty() || receivers.empty()) return;
        // Makes 4 to 10 attempts, not that many wires: a module picked for both ends is skipped,
        // and Connect has its own say.
        for (int k = 0; k < count * 2; ++k) {
            CUG* from = senders[rng() % senders.size()];
            CUG* to = receivers[rng() % receivers.size()];
            if (from == to) continue;
            // Plug names differ between the types, so the audio name is tried first and the plain
            // one is used when FindPlug returns null.
            CPlug2* out = from->FindPlug(dynamic_cast<CContainer*>(from)
                                             ? "Spare"
                                             : (from->FindPlug("Audio Out") ? "Audio Out" : "Out"));
            CPlug2* in = to->FindPlug(
                dynamic_cast<CContainer*>(to) ? "Spare" : (to->FindPlug("Audio In") ? "Audio In" : "Input"));
            // The answer is dropped on purpose. A random pair may be refused, and the tests only
            // compare whatever patch results.
            if (out != nullptr && in != nullptr) (void)out->Connect(in);
        }
    }
};

TEST_F(DocumentTest, ANewDocumentHoldsAnEmptyMainPatchAndWritesTheDefaultStream) {
    int resets = 0;
    CKorvantisDocBase document;
    // Set before OnNewDocument so that the reset made there is counted.
    document.SetUndoHistory(std::make_unique<counting_undo>(resets));
    EXPECT_FALSE(document.IsReady());
    ASSERT_TRUE(document.OnNewDocument());
    CContainer* main = document.GetMainContainer();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->GetTitle(), "Main");
    EXPECT_EQ(main->GetChildCount(), 0u); // no I/O module
    EXPECT_EQ(main->GetDocument(), &document);
    EXPECT_TRUE(document.IsReady());
    EXPECT_FALSE(document.IsModified());
    EXPECT_EQ(resets, 1);

    // Written out by hand, not with encode_header, because that puts 5 and "ignored" into two
    // fields where a new document stores 0 and an empty text.
    doc_encoder e;
    e.i32(110000);
    e.count(0);
    e.text("");
    e.i32(0);
    e.i32(0); // the program-wide auto-reload option, off
    e.text("");
    e.text("");
    e.i32(0);
    e.text("");
    // A new document stores 1 here and 64 programs below. A stream too old to hold these fields
    // reads as 1 and 16, as the revision test shows.
    e.i32(1);
    e.zeros(8);
    e.i32(0);
    e.i32(64);
    e.text("");
    e.text("");
    e.text("");
    e.i32(0);
    e.i8(0);
    // The expected bytes end with the class tag of the main container; what the container stores
    // after it is not compared here.
    e.new_object("CContainer", 95);
    const std::vector<uint8_t> stream = stream_of(document);
    // Must be an ASSERT: the next line takes an iterator as far into the stream as the expected
    // bytes reach.
    ASSERT_GT(stream.size(), e.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(stream.begin(), stream.begin() + e.bytes.size()), e.bytes);
}

TEST_F(DocumentTest, SavedDocumentsReadBackAndSaveTheSameBytesAgain) {
    // Seed 1 leaves the main patch empty, so the smallest document goes through the same round
    // trip as the five random ones.
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        CKorvantisDocBase original;
        ASSERT_TRUE(original.OnNewDocument());
        std::mt19937 rng(seed);
        if (seed > 1) Populate(*original.GetMainContainer(), rng, 0, "M");
        original.SetOpenMessage("Play me");
        original.SetAutoPlay(true);
        original.GetExportSettings().identifier = "Abcd";
        original.GetExportSettings().options = 0x7 | 0x100;
        const std::string path = dir / ("doc" + std::to_string(seed) + ".kv1");
        ASSERT_TRUE(original.OnSaveDocument(path));
        EXPECT_EQ(platform::GetProfileString(platform::profile_section, "LastFile"), path);

        CKorvantisDocBase reread;
        ASSERT_TRUE(reread.OnOpenDocument(path)) << ::testing::PrintToString(messages());
        // The text shows a reader where two documents differ; the stream comparison below is the
        // stricter one, as it also covers the order of the wires.
        EXPECT_EQ(describe(reread), describe(original));
        EXPECT_FALSE(reread.IsModified());
        EXPECT_TRUE(reread.IsReady());
        EXPECT_EQ(stream_of(reread), stream_of(original));

        // Saved again, the document writes the same bytes.
        const std::string again = dir / ("again" + std::to_string(seed) + ".kv1");
        ASSERT_TRUE(reread.OnSaveDocument(again));
        CKorvantisDocBase twice;
        ASSERT_TRUE(twice.OnOpenDocument(again));
        // Compares the second generation with the first, so a change that creeps in with each save
        // is caught even if one round trip looks right.
        EXPECT_EQ(stream_of(twice), stream_of(original));
    }
    // The host is not cleared in this test, so this covers both openings for all six seeds.
    EXPECT_TRUE(host.extracted.empty()); // a normal save carries no files
}

// Fixtures at the revisions the reader's gates turn on, written by the independent encoder.
TEST_F(DocumentTest, OlderRevisionsReadTheSettingsTheirRevisionStored) {
    // The values are chosen to differ from what the reader falls back to, such as 32 programs
    // against 16 and mono 0 against 1. A setting that was read can thus be told from one left at
    // its default.
    const doc_header h;
    // Each expectation follows from the gates in encode_header. Revision 56 stores the identifier
    // (above 55) but not the reserved bytes (above 56), the info text (above 57) or the file name
    // (above 61). Options 0x13 appear as 19 from revision 69, and the embedded file only above 82.
    const struct {
        int revision;
        const char* settings;
        bool auto_reload;
        std::vector<std::string> extracted;
    } cases[] = {
        {44,
         "message 'Hello' play 1 export '' '' '' '' '' mono 1 options 0 programs 16 skin 0 reserved 0 0 0 0 "
         "0 0 0 0",
         false,
         {}},
        {56,
         "message 'Hello' play 1 export 'Kvx1' '' '' '' '' mono 1 options 0 programs 16 skin 0 reserved 0 0 "
         "0 0 0 0 "
         "0 0",
         true,
         {}},
        {68,
         "message 'Hello' play 1 export 'Kvx1' 'synth.so' 'Info' '' '' mono 0 options 0 programs 16 skin 0 "
         "reserved "
         "1 2 3 4 5 6 7 8",
         true,
         {}},
        {69,
         "message 'Hello' play 1 export 'Kvx1' 'synth.so' 'Info' 'Prod' '' mono 0 options 19 programs 32 "
         "skin 0 "
         "reserved 1 2 3 4 5 6 7 8",
         true,
         {}},
        {94960,
         "message 'Hello' play 1 export 'Kvx1' 'synth.so' 'Info' 'Prod' 'a.wav' mono 0 options 19 programs "
         "32 skin "
         "0 reserved 1 2 3 4 5 6 7 8",
         true,
         {"x.wav=RIFF"}},
        {110000,
         "message 'Hello' play 1 export 'Kvx1' 'synth.so' 'Info' 'Prod' 'a.wav' mono 0 options 19 programs "
         "32 skin "
         "0 reserved 1 2 3 4 5 6 7 8",
         true,
         {"x.wav=RIFF"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revision);
        host.extracted.clear();
        // Starts from the opposite value, so the check below passes only if opening changed it.
        // Revision 44 stores no such option, and opening it turns the option off.
        host.SetAutoReloadSdkModules(!c.auto_reload);
        doc_encoder e;
        encode_header(e, c.revision, h, {{"x.wav", "RIFF"}});
        // Below revision 79 the type is stored as the number -1, which leaves the container with
        // the record it was created with; from 79 on the id text is stored. Both must lead to the
        // same record, checked below.
        e.container(c.revision, -1, "Main", 0, [] {});
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnOpenDocument(write_file("old.kv1", e.bytes)))
            << ::testing::PrintToString(messages());
        // Only the settings line is compared; the main container is checked on its own below.
        EXPECT_EQ(describe(document).substr(0, describe(document).find('\n')), c.settings);
        EXPECT_EQ(host.GetAutoReloadSdkModules(), c.auto_reload);
        EXPECT_EQ(host.extracted, c.extracted);
        ASSERT_NE(document.GetMainContainer(), nullptr);
        EXPECT_EQ(document.GetMainContainer()->GetTitle(), "Main");
        EXPECT_EQ(document.GetMainContainer()->GetRecord(), record("Container"));
        // The stored revision matters only during the read. Afterwards both the document and the
        // program-wide value stand at the current one, so a later save writes the current format.
        EXPECT_EQ(document.GetRevision(), 110000);
        EXPECT_EQ(CDocOb::GetFileVersion(), 110000);
    }
}

// Revision 44 lists wires only in their plugs; the wire must end up in the container, joined at
// both ends, and the document saves it as a child.
TEST_F(DocumentTest, AWireListedOnlyInItsPlugsJoinsTheContainer) {
    const int r = 44;
    doc_encoder e;
    encode_header(e, r, doc_header{});
    const uint16_t out_index = 1; // "Out" of the switch
    // Two children are stated although three objects are stored: the wire sits inside a plug and
    // is not counted as a child.
    e.container(r, -1, "Main", 2, [&] {
        // A switch whose "Out" plug lists the wire; the wire names the VCA's input before the VCA
        // is stored.
        e.new_object("CUG", 1);
        // At revision 44 a type is stored as its legacy number, followed by the null parent that
        // type_part adds below 59.
        e.type_part(r, "", record("Switch (Many->1)")->GetLegacyNumber());
        e.count(1);
        // Classes and objects share one index counter. The container takes 1 for its class and 2
        // for itself, the switch 3 and 4, this plug 5 and 6, the wire 7 and 8. The receiving plug
        // needs no new class entry and gets 9.
        const uint32_t out = e.new_object("CPlug2", 1);
        e.i16(out_index);
        e.text("");
        e.count(1);
        const uint32_t wire = e.new_object("CLine2", 1);
        e.type_part(r, "", -1);
        e.reference(out);
        // The receiving plug is first met here, as an end of the wire, and is stored in full on
        // the spot. It has no module until the VCA refers to it further down.
        const uint32_t in = e.new_object("CPlug2", 1);
        e.i16(0);
        e.text("");
        e.count(1);
        // Closes a circle: the wire is still being read when its plug refers back to it. The
        // reader must know an object by its index before it has read the object's content.
        e.reference(wire);
        e.text("Switch");
        e.i16(0);
        e.rect(0, 0, 50, 50);
        e.new_object("CUG", 1);
        e.type_part(r, "", record("VCA")->GetLegacyNumber());
        e.count(1);
        // The VCA stores its plug as a bare index, so it has to adopt the plug that was read
        // inside the switch.
        e.reference(in);
        e.text("Amp");
        e.i16(0);
        e.rect(0, 0, 50, 50);
    });
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnOpenDocument(write_file("wired.kv1", e.bytes)))
        << ::testing::PrintToString(messages());
    CContainer* main = document.GetMainContainer();
    std::vector<CLine2*> wires;
    for (CDocOb* child : main->GetChildren())
        if (auto* wire = dynamic_cast<CLine2*>(child)) wires.push_back(wire);
    // Both plugs list the same wire, yet it must join the container once.
    ASSERT_EQ(wires.size(), 1u) << describe(document);
    EXPECT_EQ(plug_ref(wires[0]->GetFromPlug()), "Switch.Out");
    EXPECT_EQ(plug_ref(wires[0]->GetToPlug()), "Amp.Signal");
    // One at each end shows that joining the container did not enter the wire in its plugs a
    // second time.
    EXPECT_EQ(wires[0]->GetFromPlug()->GetWireCount(), 1u);
    EXPECT_EQ(wires[0]->GetToPlug()->GetWireCount(), 1u);

    // Saved at the current revision and read again, the patch stays the same.
    const std::string path = dir / "wired-again.kv1";
    ASSERT_TRUE(document.OnSaveDocument(path));
    CKorvantisDocBase reread;
    ASSERT_TRUE(reread.OnOpenDocument(path));
    EXPECT_EQ(describe(reread), describe(document));
}

TEST_F(DocumentTest, MissingModuleTypesAreNamedInOneMessageAndKept) {
    // At this revision types are stored as text, so the message can name them by id.
    const int r = 94960;
    doc_encoder e;
    encode_header(e, r, doc_header{});
    e.container(r, -1, "Main", 3, [&] {
        // One id comes twice, to show that the message names types while the patch keeps modules.
        for (const char* id : {"Gone Module", "Other Gone", "Gone Module"}) {
            e.new_object("CUG", 1);
            e.module(r, id, -1, id);
        }
    });
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnOpenDocument(write_file("missing.kv1", e.bytes)));
    ASSERT_EQ(ui.message_boxes.size(), 1u);
    // The newlines around the names pin whole lines in the order the types were first met.
    EXPECT_NE(ui.message_boxes[0].text.find("\nGone Module\nOther Gone\n"), std::string::npos)
        << ui.message_boxes[0].text;
    // All three modules are kept, each with a placeholder type, so opening loses nothing from the
    // patch.
    ASSERT_EQ(document.GetMainContainer()->GetChildCount(), 3u);
    EXPECT_TRUE(document.GetMainContainer()->GetChild(0)->HasMissingType());
}

// Opening fails for a newer revision, a name of another kind and damaged bytes; each time the
// open document stays exactly as it was, and the program-wide revision is the current one.
TEST_F(DocumentTest, AFailedOpenChangesNothing) {
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    document.SetOpenMessage("Mine");
    // Leaves an unsaved change, so the document is modified and a failed open that cleared the
    // mark would be noticed.
    Add(*document.GetMainContainer(), "T Osc", "Osc");
    ASSERT_TRUE(document.IsModified());
    const std::string before = describe(document);
    // The address is kept as well as the text, since an equal container swapped in for the old one
    // would read the same.
    CContainer* const main = document.GetMainContainer();
    host.SetAutoReloadSdkModules(true);

    doc_encoder newer;
    // A header is enough, as the revision comes first and is refused. The message splits 110001
    // into 1100 and 01.
    encode_header(newer, 110001, doc_header{});
    // A stream with embedded files and a nested patch. (Wires are left out while a plug that
    // fails in the middle of its wire list leaves the wires read before it pointing at it; see
    // the disabled test below.)
    std::vector<uint8_t> whole;
    {
        CKorvantisDocBase source;
        ASSERT_TRUE(source.OnNewDocument());
        std::mt19937 rng(5);
        Populate(*source.GetMainContainer(), rng, 0, "M", false);
        // Puts an embedded file near the front of the stream, so many of the cuts fall after it
        // has been read in full. Even then it must not be extracted.
        source.GetImbeddedFiles().push_back(std::make_unique<imbedded_file>(dir.write("x.so", "code")));
        whole = stream_of(source);
    }

    struct failing {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // Three of these carry a good stream under an unaccepted name, so the name alone refuses them.
    // "KV1" fails because the extension is compared with its case. An empty message stands for the
    // general format error, checked by part of its text.
    std::vector<failing> cases = {
        {"newer.kv1", newer.bytes,
         "Load Cancelled.  File created by a newer version of Korvantis (V1100.01). See Korvantis web site "
         "for "
         "latest version."},
        {"capital.KV1", whole, "This is not a Korvantis type file."},
        {"song.mid", whole, "Error: Use the 'MIDI Player' module to play MIDI files."},
        {"noext", whole, "This is not a Korvantis type file."},
        // Text under a document's name: its first four bytes are no revision any version wrote.
        {"text.kv1", std::vector<uint8_t>{'H', 'e', 'l', 'l', 'o', '\n'},
         "This is not a Korvantis type file."},
        {"negative.kv1", std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff}, "This is not a Korvantis type file."},
    };
    // Every cut of a good stream is damaged.
    for (size_t n = 0; n < whole.size(); n += 7)
        cases.push_back({"cut.kv1", std::vector<uint8_t>(whole.begin(), whole.begin() + n), ""});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.bytes.size()));
        // Cleared for each case so that exactly one message per failed open can be asserted.
        ui.message_boxes.clear();
        EXPECT_FALSE(document.OnOpenDocument(write_file(c.name, c.bytes)));
        ASSERT_EQ(ui.message_boxes.size(), 1u);
        if (!c.message.empty())
            EXPECT_EQ(ui.message_boxes[0].text, c.message);
        else
            EXPECT_NE(ui.message_boxes[0].text.find("Unexpected file format."), std::string::npos);
        EXPECT_EQ(document.GetMainContainer(), main);
        EXPECT_EQ(describe(document), before);
        EXPECT_TRUE(document.IsModified());
        EXPECT_TRUE(host.GetAutoReloadSdkModules());
        EXPECT_EQ(CDocOb::GetFileVersion(), 110000);
        EXPECT_EQ(document.GetRevision(), 110000);
        // This list is shared by the whole program, so wires left in it by a failed read would
        // outlast that read.
        EXPECT_TRUE(CLine2::OldWires().empty());
    }
    // Has to come before the successful opens below, since opening this stream does hand its file
    // to the host.
    EXPECT_TRUE(host.extracted.empty()); // a damaged stream writes no files

    // The accepted names, compared exactly.
    for (const char* name : {"a.kv1", "a.so", "a.dat"})
        EXPECT_TRUE(document.OnOpenDocument(write_file(name, whole)));
}

// A stream that ends anywhere (inside a plug's wire list, inside a wire's ends) fails whole and
// leaves neither a wire pointing at a deleted plug nor a plug listing a deleted wire.
TEST_F(DocumentTest, EveryCutOfAWiredPatchFailsCleanly) {
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    std::mt19937 rng(5);
    CKorvantisDocBase source;
    ASSERT_TRUE(source.OnNewDocument());
    Populate(*source.GetMainContainer(), rng, 0, "M");
    const std::vector<uint8_t> whole = stream_of(source);
    const std::string before = describe(document);
    // A step of 3 against fields of two and four bytes moves the cut through the inside of fields
    // as well as between them. The same document takes all the failures, so damage from one would
    // show in the next comparison.
    for (size_t n = 0; n < whole.size(); n += 3) {
        EXPECT_FALSE(document.OnOpenDocument(
            write_file("cut.kv1", std::vector<uint8_t>(whole.begin(), whole.begin() + n))));
        EXPECT_EQ(describe(document), before);
    }
}

TEST_F(DocumentTest, AFailedSaveKeepsTheOldFileLastFileAndTheUndoHistory) {
    int resets = 0;
    CKorvantisDocBase document;
    document.SetUndoHistory(std::make_unique<counting_undo>(resets));
    ASSERT_TRUE(document.OnNewDocument());
    const std::string path = dir.write("song.kv1", "old bytes");
    // An earlier value is planted so that an unchanged entry can be told from one never written.
    ASSERT_TRUE(platform::WriteProfileString(platform::profile_section, "LastFile", "/earlier.kv1"));
    document.SetOpenMessage("changed");
    // With the flag set, saving goes through the host's skin list, which is where the failure is
    // raised.
    document.SetSkinDataFlag(1);
    host.fail_storing = true;
    // Creating the document has already reset the history once; the count starts afresh for the
    // save.
    resets = 0;

    EXPECT_FALSE(document.OnSaveDocument(path));
    // By the time the skin list fails, the settings before it have been passed to the archive. The
    // old bytes survive only if none of that reaches the file.
    EXPECT_EQ(dir.read("song.kv1"), "old bytes");
    EXPECT_EQ(platform::GetProfileString(platform::profile_section, "LastFile"), "/earlier.kv1");
    EXPECT_EQ(resets, 0);
    EXPECT_TRUE(document.IsModified());
    ASSERT_EQ(ui.message_boxes.size(), 1u);
    EXPECT_NE(ui.message_boxes[0].text.find("Failed to save document."), std::string::npos);

    // Saved into a prefab folder, the stored skin list follows field 17 and the prefabs are
    // looked for again.
    host.fail_storing = false;
    const std::string prefab = dir / "prefabs/Bass.kv1";
    dir.make_folder("prefabs");
    ASSERT_TRUE(document.OnSaveDocument(prefab));
    // The earlier failure added nothing, so this one reset belongs to the save that worked.
    EXPECT_EQ(resets, 1);
    EXPECT_FALSE(document.IsModified());
    EXPECT_EQ(host.rescans, std::vector<std::string>{"kv1"});
    CKorvantisDocBase reread;
    ASSERT_TRUE(reread.OnOpenDocument(prefab));
    // The text the host stored comes back to it, which shows that the skin list is read at the
    // same place in the stream where it was written.
    EXPECT_EQ(host.skins_read, std::vector<std::string>{"Chrome"});
    EXPECT_EQ(reread.GetSkinDataFlag(), 1);
}

TEST_F(DocumentTest, ASaveTheDiskStopsPartWayKeepsTheOldFile) {
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    CContainer* main = document.GetMainContainer();
    // Some hundred kilobytes: bytes reach the disk in several writes before the limit stops one.
    for (int i = 0; i < 400; ++i) Add(*main, i % 2 ? "T Mixer" : "T Osc", "M" + std::to_string(i));
    // A folder of its own, so that the listing below shows just what the save leaves behind.
    const std::string folder = dir.make_folder("songs");
    const std::string path = folder + "/song.kv1";
    { std::ofstream(path) << "old bytes"; }
    {
        // Every write past 10,000 bytes fails in this process while the limit stands.
        test::file_size_limit limit(10000);
        // The limit holds for the whole process, so its scope encloses the save alone; the checks
        // and their output come after it is lifted.
        EXPECT_FALSE(document.OnSaveDocument(path));
    }
    EXPECT_EQ(dir.read("songs/song.kv1"), "old bytes");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A leftover work file would appear here as a second name.
    EXPECT_EQ(names, std::vector<std::string>{"song.kv1"});
    // The text is compared whole: the failure must name the path the user chose, not some work
    // file, along with the cause.
    EXPECT_EQ(messages(),
              std::vector<std::string>{"Failed to save document.\n" + path +
                                       ": the file size limit is reached (cannot write: File too large)"});

    // With room again, the same document saves whole.
    ASSERT_TRUE(document.OnSaveDocument(path));
    CKorvantisDocBase reread;
    ASSERT_TRUE(reread.OnOpenDocument(path)) << ::testing::PrintToString(messages());
    // Only the number of children is compared; the content of a saved patch is covered by the
    // round trip test.
    EXPECT_EQ(reread.GetMainContainer()->GetChildren().size(), main->GetChildren().size());
}

TEST_F(DocumentTest, ASaveKilledAtAnyMomentLeavesAWholeFileAndNothingElse) {
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    CContainer* main = document.GetMainContainer();
    // Large enough (a megabyte or so) that the kills land while the file is written, too.
    for (int i = 0; i < 2000; ++i) Add(*main, i % 2 ? "T Mixer" : "T Osc", "M" + std::to_string(i));
    const std::string path = dir.make_folder("songs") + "/big.kv1";
    // The callback saves one of two versions, told apart by their message, and the helper counts
    // which of them it finds in the file after each kill.
    const auto [old_found, new_found] = test::kill_while_saving(
        path,
        [&](bool new_version) {
            document.SetOpenMessage(new_version ? "new" : "old");
            // Ends the process at once with a code of its own, without running destructors or exit
            // handlers, so a save that fails by itself is not taken for one that was killed.
            if (!document.OnSaveDocument(path)) std::_Exit(3);
        },
        24, 14);
    // Each of the 24 kills must leave a file that reads as the old or the new version. A torn file
    // would count as neither and leave the sum short.
    EXPECT_EQ(old_found + new_found, 24);
    EXPECT_TRUE(messages().empty());
}

TEST_F(DocumentTest, AReadOnlyFileIsRefusedAsAccessDeniedAndKept) {
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    const std::string path = dir.write("song.kv1", "old bytes");
    // Replaces the permissions outright, leaving no write bit for anyone.
    std::filesystem::permissions(path,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    document.SetOpenMessage("changed");
    EXPECT_FALSE(document.OnSaveDocument(path));
    EXPECT_EQ(dir.read("song.kv1"), "old bytes");
    EXPECT_TRUE(document.IsModified());
    ASSERT_EQ(ui.message_boxes.size(), 1u);
    EXPECT_NE(ui.message_boxes[0].text.find("access denied"), std::string::npos) << ui.message_boxes[0].text;
    // The folder also serves as the home of the settings, so the test looks for names starting
    // with the work file prefix and does not compare the full listing.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind(".kvsave", 0), 0u) << entry.path();
}

TEST_F(DocumentTest, ALoneSurrogateRoundTripsByteForByte) {
    // Names cut in the middle of a pair: a lone lead, a lone trail, and a whole pair between.
    const std::string lead = platform::utf16_to_utf8(u"Lead \xD83C");
    // Standard UTF-8 has no form for a lone surrogate, so this relies on the platform conversion
    // keeping one in a form it can turn back.
    const std::string trail = platform::utf16_to_utf8(u"\xDFB9 trail \xD83C\xDFB9");
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    document.SetOpenMessage(lead);
    Add(*document.GetMainContainer(), "T Osc", trail);
    const std::string first = dir / "first.kv1";
    ASSERT_TRUE(document.OnSaveDocument(first));
    const std::string bytes = dir.read("first.kv1");
    // The units as stored, little-endian: each lone surrogate is there as itself.
    const auto units = [](std::u16string_view text) {
        std::string out;
        // Low byte first: 0xD83C becomes 3C D8.
        for (char16_t u : text) out += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
        return out;
    };
    EXPECT_NE(bytes.find(units(u"Lead \xD83C")), std::string::npos);
    EXPECT_NE(bytes.find(units(u"\xDFB9 trail \xD83C\xDFB9")), std::string::npos);

    CKorvantisDocBase reread;
    ASSERT_TRUE(reread.OnOpenDocument(first)) << ::testing::PrintToString(messages());
    EXPECT_EQ(reread.GetOpenMessage(), lead);
    const std::string second = dir / "second.kv1";
    ASSERT_TRUE(reread.OnSaveDocument(second));
    // Comparing the files as a whole also covers the module title, which is not read back on its
    // own.
    EXPECT_EQ(dir.read("second.kv1"), bytes);
}

// A module claiming 2^23 plugs in a file whose hole reads as that many null objects: the reader
// reads them one by one and refuses the file at its end, never holding a table of the claim.
TEST_F(DocumentTest, AClaimedPlugCountCostsNoMemoryBeforeThePlugsAreThere) {
    const int r = 44;
    doc_encoder e;
    encode_header(e, r, doc_header{});
    // Written by hand because the stream has to stop right after the plug count, where the
    // container helper would go on with the container's remaining fields.
    e.new_object("CContainer", 95);
    e.module(r, "Container", -1, "Main");
    e.i32(1); // one child
    e.new_object("CUG", 1);
    e.type_part(r, "", record("VCA")->GetLegacyNumber());
    // 2^23 is above 0xFFFF, so the count takes its long form: the mark 0xFFFF and then four bytes.
    e.count(1u << 23);
    const std::string path = write_file("claims.kv1", e.bytes);
    // Extends the file with zeros, two bytes for each claimed plug, 16 MiB in all. Each pair reads
    // as a null object, so the claim looks true until the file ends.
    std::filesystem::resize_file(path, e.bytes.size() + (2u << 23));

    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    const std::string before = describe(document);
    bool opened = true;
    const size_t largest = test::largest_allocation_of([&] { opened = document.OnOpenDocument(path); });
    EXPECT_FALSE(opened);
    // A table of 2^23 pointers of eight bytes would take 64 MiB; the bound is 1 MiB for any single
    // allocation.
    EXPECT_LT(largest, 1u << 20);
    EXPECT_EQ(describe(document), before);
    EXPECT_EQ(messages().size(), 1u);
}

// A list whose stated entries are null objects (two zero bytes each, the bulk of a sparse file)
// costs no memory per entry: the embedded files' list of a document took eight bytes of memory
// for every two of the file.
TEST_F(DocumentTest, NullEntriesOfAListCostNoMemory) {
    CKorvantisDocBase saved;
    ASSERT_TRUE(saved.OnNewDocument());
    const std::string plain = dir / "new.kv1";
    ASSERT_TRUE(saved.OnSaveDocument(plain));
    std::ifstream in(plain, std::ios::binary);
    // The extra parentheses keep this from being parsed as the declaration of a function.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Must hold before bytes 4 and 5 are looked at and before the tail is copied from byte 6.
    ASSERT_GT(bytes.size(), 6u);
    ASSERT_EQ(bytes[4], 0); // the revision, then an empty list of embedded files
    ASSERT_EQ(bytes[5], 0);
    constexpr uint32_t entries = 1u << 22;
    std::vector<uint8_t> sparse(bytes.begin(), bytes.begin() + 4);
    sparse.insert(sparse.end(), {0xFF, 0xFF}); // the long form of the count
    // Least significant byte first, as the archive stores numbers: 2^22 gives 00 00 40 00.
    for (int shift = 0; shift < 32; shift += 8) sparse.push_back(static_cast<uint8_t>(entries >> shift));
    sparse.resize(sparse.size() + size_t{2} * entries, 0);
    // Skips the four bytes of the revision and the two of the old count; the rest of the plain
    // file follows the null entries unchanged.
    sparse.insert(sparse.end(), bytes.begin() + 6, bytes.end());

    const std::string path = write_file("sparse.kv1", sparse);
    CKorvantisDocBase document;
    bool opened = false;
    const size_t largest = test::largest_allocation_of([&] { opened = document.OnOpenDocument(path); });
    EXPECT_TRUE(opened);
    // The entries take 8 MiB in the file, and a list of eight-byte pointers to them would take 32
    // MiB.
    EXPECT_LT(largest, 1u << 20);
    // The null entries leave no trace, so the document equals the plain one it was made from.
    EXPECT_EQ(describe(document), describe(saved));
}

// The stored "Auto-reload SDK modules" option stays the document's while its stream is read (a
// document read on another thread, a working copy): only opening the file gives it to the program.
TEST_F(DocumentTest, OnlyOpeningGivesTheStoredAutoReloadOptionToTheProgram) {
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored);
        doc_header h;
        h.auto_reload = stored ? 1 : 0;
        doc_encoder e;
        encode_header(e, 110000, h);
        e.container(110000, -1, "Main", 0, [] {});
        // Set to the opposite of the stored value, so that both the read that must leave it alone
        // and the open that must change it can be seen.
        host.SetAutoReloadSdkModules(!stored);

        CKorvantisDocBase read;
        ASSERT_TRUE(read.OpenFromMemory(e.bytes));
        EXPECT_EQ(read.GetStoredAutoReload(), stored);
        EXPECT_EQ(host.GetAutoReloadSdkModules(), !stored) << "reading the stream set the program's option";

        CKorvantisDocBase opened;
        ASSERT_TRUE(opened.OnOpenDocument(write_file("stored.kv1", e.bytes)));
        EXPECT_EQ(opened.GetStoredAutoReload(), stored);
        EXPECT_EQ(host.GetAutoReloadSdkModules(), stored);
    }
}

// Importing a prefab reads the stream without taking its settings, but takes the skin data and
// extracts its files.
TEST_F(DocumentTest, MergingKeepsTheDocumentSettings) {
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    document.SetOpenMessage("Mine");
    document.GetExportSettings().identifier = "Mine";
    const std::string before = describe(document);
    host.SetAutoReloadSdkModules(true);

    doc_encoder e;
    encode_header(e, 44, doc_header{}); // revision 44 would turn the option off
    e.container(44, -1, "Prefab", 0, [] {});
    doc_encoder with_files;
    encode_header(with_files, 110000, doc_header{}, {{"p.dat", "data"}});
    with_files.container(110000, -1, "Prefab", 0, [] {});
    // Both streams are merged into the same document, one after the other, so the second also
    // shows that the first left the document fit for use.
    for (const auto* bytes : {&e.bytes, &with_files.bytes}) {
        platform::MemFile file(*bytes);
        platform::Archive ar(file, platform::Archive::Mode::load);
        std::unique_ptr<CContainer> prefab;
        // The container is handed to the caller, not put in place of the document's main one. The
        // last argument asks for a merge, which reads past the stored settings without taking
        // them.
        ASSERT_TRUE(document.LoadFromArchive(ar, prefab, true));
        ASSERT_NE(prefab, nullptr);
        EXPECT_EQ(prefab->GetTitle(), "Prefab");
    }
    const std::string after = describe(document);
    // Cut before the skin flag, since a merge may change that and what follows it.
    EXPECT_EQ(after.substr(0, after.find(" skin")), before.substr(0, before.find(" skin")));
    EXPECT_EQ(document.GetExportSettings().identifier, "Mine");
    EXPECT_TRUE(host.GetAutoReloadSdkModules());
    // Only the second stream carries a file, and merging extracts it just as opening does.
    EXPECT_EQ(host.extracted, std::vector<std::string>{"p.dat=data"});
}

TEST_F(DocumentTest, EmbeddedFilesAreAddedOnceWhateverTheirCase) {
    const std::string a = dir.write("Lib/Plug.so", "abc");
    CKorvantisDocBase document;
    document.AddImbeddedFile(a);
    std::string upper = a;
    // Passed as unsigned char because toupper is undefined for negative values, which a plain char
    // may hold.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    document.AddImbeddedFile(upper);
    // The second path differs in case alone, so it counts as the file already held and is dropped.
    ASSERT_EQ(document.GetImbeddedFiles().size(), 1u);
    EXPECT_EQ(document.GetImbeddedFiles()[0]->GetPath(), a); // kept and opened as given
    EXPECT_EQ(document.GetImbeddedFiles()[0]->GetLength(), 3);
}

TEST(ScramblePatchData, IsItsOwnInverseAndHidesTheBytes) {
    // 300 bytes run through all 256 values and start again, so the data is longer than one cycle
    // of byte values.
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> scrambled = bytes;
    scramble_patch_data(scrambled.data(), scrambled.size());
    size_t same = 0;
    for (size_t i = 0; i < bytes.size(); ++i) same += scrambled[i] == bytes[i];
    // A few bytes may come out unchanged by chance: about one in 256 would give one or two of the
    // 300. The test therefore allows up to 9 and does not ask for none.
    EXPECT_LT(same, 10u);
    // The same call undoes itself, so what it does to a byte can depend on its position but not on
    // calls made before.
    scramble_patch_data(scrambled.data(), scrambled.size());
    EXPECT_EQ(scrambled, bytes);
}

} // namespace
} // namespace kv::test
