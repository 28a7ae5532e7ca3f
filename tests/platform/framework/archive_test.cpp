/*
 * Stores small object graphs through an Archive into a MemFile, compares the bytes with tables
 * written out by hand, then loads them back and checks values, object identity and ownership. The
 * test classes put their fields into the stream in Serialize, while the archive adds the class and
 * object tags around them and hands out the indexes that later tags refer to. Loading finds
 * classes by the name in the stream, so they are registered before the first test runs. A shared
 * count of live test objects is compared before and after a test, which also covers loads that end
 * in an exception.
 */
#include "platform/framework/archive.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string_view>

namespace kv::platform {
namespace {

using Bytes = std::vector<uint8_t>;
using Cause = ArchiveException::Cause;

// Counts the test objects alive, so that every test can show that a load left nothing behind.
struct Live {
    // One counter serves all classes that derive from Live, whatever their type. Only the default
    // constructor adds to it, while the destructor takes one off for a copied object too, so test
    // objects have to be constructed afresh and not copied if the count is to balance.
    static inline int count = 0;
    Live() { ++count; }
    ~Live() { --count; }
};

// The smallest storable object: its fields are exactly four bytes, and the byte tables below rely
// on that. A Leaf of 7 contributes {7, 0, 0, 0} after its tag.
class Leaf : public Object, Live {
    KV_DECLARE_RUNTIME_CLASS()
    explicit Leaf(int32_t v = 0) : value(v) {}
    // One function serves both directions, so the two branches must name the same fields in the
    // same order; nothing in the stream marks where a field begins.
    void Serialize(Archive& ar) override {
        if (ar.IsStoring())
            ar.WriteInt32(value);
        else
            value = ar.ReadInt32();
    }
    int32_t value;
};

// Inherits Serialize, so in the stream it differs from a Leaf by its class name alone. That makes
// it fit for checking that a Leaf is refused where a Leaf2 is asked for, and that a second class
// gets an index of its own.
class Leaf2 : public Leaf {
    KV_DECLARE_RUNTIME_CLASS()
    using Leaf::Leaf;
};

// A node owns its children and refers to another node without owning it.
class TNode : public Object, Live {
    KV_DECLARE_RUNTIME_CLASS()
    TNode() = default;
    explicit TNode(std::string n) : name(std::move(n)) {}
    // The reference goes before the children on purpose: a child that is also the node's ref is
    // then met first as a reference and claimed by the list afterwards.
    void Serialize(Archive& ar) override {
        if (ar.IsStoring()) {
            ar.WriteText(name);
            ar.WriteInt32(value);
            // If the target has not been stored yet, its whole contents are written at this point,
            // nested inside this node; otherwise just its index goes out.
            ar.WriteObject(ref);
            ar.WriteObjectList(children);
        } else {
            name = ar.ReadText();
            value = ar.ReadInt32();
            // The object read here stays in the archive's keeping until an owner claims it. The
            // list on the next line may be that owner; if no one is, it comes out of
            // TakeUnclaimed.
            ref = ar.ReadRef<TNode>();
            children = ar.ReadOwnedList<Object>();
        }
    }
    std::string name;
    int32_t value = 0;
    // Not owning, so it dangles once the owner of the target is gone. Tests that follow it keep
    // the owning list or the result of TakeUnclaimed alive.
    TNode* ref = nullptr;
    std::vector<std::unique_ptr<Object>> children;
};

// Schema 2 added the note; older objects come without it.
class VNode : public Object, Live {
    KV_DECLARE_RUNTIME_CLASS()
    void Serialize(Archive& ar) override {
        if (ar.IsStoring()) {
            ar.WriteInt32(value);
            ar.WriteText(note);
        } else {
            // The schema has to be asked for while the object is being read; once the load is
            // over, GetObjectSchema answers -1.
            seen_schema = ar.GetObjectSchema();
            value = ar.ReadInt32();
            // Tested with >= and not ==, so that a stream with a higher number, such as the schema
            // 7 used below, still has its note read.
            if (seen_schema >= 2) note = ar.ReadText();
        }
    }
    int32_t value = 0;
    // A value no stream here contains, so that finding it after a load proves the note was not
    // read.
    std::string note = "(none)";
    int seen_schema = -1;
};

// Covers the item kinds the other classes leave out: raw bytes, a text array, a rectangle and a
// double.
class Blob : public Object, Live {
    KV_DECLARE_RUNTIME_CLASS()
    void Serialize(Archive& ar) override {
        if (ar.IsStoring()) {
            // The size is stored by hand ahead of the bytes, because ReadBlock must be told how
            // many to take.
            ar.WriteInt32(static_cast<int32_t>(data.size()));
            ar.WriteBytes(data.data(), data.size());
            ar.WriteTextArray(texts);
            ar.WriteRect(rect);
            ar.WriteDouble(number);
        } else {
            data = ar.ReadBlock(static_cast<uint32_t>(ar.ReadInt32()));
            texts = ar.ReadTextArray();
            rect = ar.ReadRect();
            number = ar.ReadDouble();
        }
    }
    Bytes data;
    std::vector<std::string> texts;
    Rect rect;
    double number = 0;
};

// Registered but not creatable. It derives from Object alone and has no part in the live count, as
// no instance is ever made.
class Shape : public Object {
    KV_DECLARE_RUNTIME_CLASS()
};

// The last argument is the schema number that follows the 0xFFFF tag when the class is first
// stored. For a class declared this way a stream with another number is refused: a Leaf marked 2
// raises bad_schema.
KV_IMPLEMENT_SERIAL(Leaf, Object, 1);
KV_IMPLEMENT_SERIAL(Leaf2, Leaf, 1);
KV_IMPLEMENT_SERIAL(TNode, Object, 1);
// The versionable form lets a differing schema number through and leaves it to Serialize to act on
// it.
KV_IMPLEMENT_SERIAL_VERSIONABLE(VNode, Object, 2);
KV_IMPLEMENT_SERIAL(Blob, Object, 1);
KV_IMPLEMENT_ABSTRACT(Shape, Object);

Bytes ascii(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Runs the given writes on a fresh archive and returns what reached the file. Close has to come
// before bytes(), since the archive may still hold output in its buffer; the archive's own
// destructor would run too late for the returned copy.
Bytes store(const std::function<void(Archive&)>& write) {
    MemFile file;
    Archive ar(file, Archive::Mode::store);
    write(ar);
    ar.Close();
    return file.bytes();
}

class ArchiveTest : public ::testing::Test {
  protected:
    // The static local makes registration happen once per process, even when the suite is set up
    // again in a repeated run. The name "Xyz" must stay out of this list, because two tests rely
    // on it being unknown.
    static void SetUpTestSuite() {
        static const bool registered = [] {
            for (const RuntimeClass* c : {&Leaf::runtime_class, &Leaf2::runtime_class, &TNode::runtime_class,
                                          &VNode::runtime_class, &Blob::runtime_class, &Shape::runtime_class})
                RegisterRuntimeClass(*c);
            return true;
        }();
        (void)registered;
    }
    // Takes the count as it stands instead of assuming zero, so a test is judged by its own
    // objects alone.
    void SetUp() override { live_before_ = Live::count; }
    // Runs after the test body's locals are destroyed. A count above the start means something
    // leaked, one below it means a destructor ran too often.
    void TearDown() override { EXPECT_EQ(Live::count, live_before_) << "objects leaked or freed twice"; }

    int live_before_ = 0;
};

// The values are chosen so that a wrong byte order or a lost sign shows: -2 as 16 bits is FE FF,
// 0x1234 is 34 12, and 0x100 in the rectangle is 00 01 00 00.
TEST_F(ArchiveTest, NumbersAreLittleEndianAndCloseLeavesTheFileAfterTheLastByteRead) {
    const Bytes bytes = store([](Archive& ar) {
        ar.WriteByte(0xAB);
        ar.WriteInt16(-2);
        ar.WriteUInt16(0x1234);
        ar.WriteInt32(-3);
        ar.WriteUInt32(0x89ABCDEF);
        ar.WriteFloat(1.0f);
        ar.WriteDouble(-2.5);
        ar.WriteRect({1, -1, 0x100, 2});
    });
    EXPECT_EQ(bytes,
              (Bytes{0xAB, 0xFE, 0xFF, 0x34, 0x12, 0xFD, 0xFF, 0xFF, 0xFF, 0xEF, 0xCD, 0xAB, 0x89, 0x00,
                     0x00, 0x80, 0x3F, 0,    0,    0,    0,    0,    0,    0x04, 0xC0, 1,    0,    0,
                     0,    0xFF, 0xFF, 0xFF, 0xFF, 0,    1,    0,    0,    2,    0,    0,    0}));

    MemFile file(bytes);
    Archive ar(file, Archive::Mode::load);
    EXPECT_EQ(ar.ReadByte(), 0xAB);
    EXPECT_EQ(ar.ReadInt16(), -2);
    EXPECT_EQ(ar.ReadUInt16(), 0x1234);
    EXPECT_EQ(ar.ReadInt32(), -3);
    EXPECT_EQ(ar.ReadUInt32(), 0x89ABCDEFu);
    EXPECT_EQ(ar.ReadFloat(), 1.0f);
    EXPECT_EQ(ar.ReadDouble(), -2.5);
    // The rectangle is left unread: four 32-bit numbers, 16 of the 41 bytes.
    EXPECT_EQ(ar.BytesLeft(), 16u);
    ar.Close();
    // The archive may have read ahead into its buffer, so Close has to set the file back to just
    // after the last byte handed out, here 41 - 16 = 25. Whoever reads the file next depends on
    // it.
    EXPECT_EQ(file.GetPosition(), bytes.size() - 16);
}

// A text starts with FF FE FF, then its length, then two bytes for each UTF-16 unit. The length
// counts units, not characters or UTF-8 bytes: the five bytes of the third text become 2 units,
// and the single character of the fourth also counts 2. An empty text still carries the prefix.
TEST_F(ArchiveTest, TextsAreWrittenAsUtf16) {
    const struct {
        std::string text;
        Bytes bytes;
    } cases[] = {
        {"Main", {0xFF, 0xFE, 0xFF, 0x04, 0x4D, 0x00, 0x61, 0x00, 0x69, 0x00, 0x6E, 0x00}},
        {"", {0xFF, 0xFE, 0xFF, 0x00}},
        {"\xC3\xBC\xE2\x82\xAC", {0xFF, 0xFE, 0xFF, 0x02, 0xFC, 0x00, 0xAC, 0x20}}, // ü€
        {"\xF0\x9D\x84\x9E", {0xFF, 0xFE, 0xFF, 0x02, 0x34, 0xD8, 0x1E, 0xDD}},     // a surrogate pair
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(store([&](Archive& ar) { ar.WriteText(c.text); }), c.bytes);
        MemFile file(c.bytes);
        Archive ar(file, Archive::Mode::load);
        EXPECT_EQ(ar.ReadText(), c.text);
        EXPECT_EQ(ar.BytesLeft(), 0u);
    }
}

// Lengths up to 254 take one byte. From 255 on, FF is followed by 16 bits, and from 0xFFFE on, FF
// FF FF is followed by 32 bits. 0xFFFE cannot use the 16-bit form, because FF FE FF is exactly the
// prefix that announces UTF-16. For 70000, which is 0x11170, the last four bytes are 70 11 01 00.
TEST_F(ArchiveTest, TextLengthFormsSwitchAtTheirLimits) {
    const struct {
        size_t units;
        Bytes length;
    } cases[] = {
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {300, {0xFF, 0x2C, 0x01}},
        {0xFFFD, {0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.units);
        const std::string text(c.units, 'q');
        const Bytes bytes = store([&](Archive& ar) { ar.WriteText(text); });
        const Bytes head = cat({{0xFF, 0xFE, 0xFF}, c.length});
        // The length field has to agree with what follows: two bytes per unit, the letter first
        // and then a zero.
        ASSERT_EQ(bytes.size(), head.size() + 2 * c.units);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + head.size()), head);
        EXPECT_EQ(bytes[head.size()], 'q');
        EXPECT_EQ(bytes[head.size() + 1], 0);
        MemFile file(bytes);
        Archive ar(file, Archive::Mode::load);
        EXPECT_EQ(ar.ReadText(), text);
    }
}

// Long texts are converted piece by piece as they are read: a surrogate pair, or a lone
// surrogate, on either side of a piece's end reads as it would whole.
TEST_F(ArchiveTest, SurrogatesAcrossTheReadersPiecesReadAsWhole) {
    const std::string pair = "\xF0\x9D\x84\x9E";  // two units
    // Encoded as three bytes in the manner of UTF-8, though strict UTF-8 does not allow
    // surrogates. Reading and writing must both keep this form, or such a text would change on its
    // way through a file.
    const std::string lone_high = "\xED\xA0\xB4"; // U+D834 alone, kept as its own three bytes
    const std::string lone_low = "\xED\xB4\x9E";  // U+DD1E alone
    // The offsets lie around multiples of 256. With 255 units ahead, the pair occupies units 255
    // and 256 and so straddles 256; with 511 ahead it straddles 512. At 254 and 256 it lies whole
    // on one side.
    for (size_t before : {254u, 255u, 256u, 511u}) {
        for (const std::string& middle : {pair, lone_high + "x", lone_low, lone_high}) {
            // The letters around the middle part make sure that a lone surrogate has no partner to
            // be joined with, and the long tail keeps the reading going well past it.
            const std::string text = std::string(before, 'a') + middle + std::string(300, 'b');
            SCOPED_TRACE(std::to_string(before) + " " + std::to_string(middle.size()));
            MemFile file(store([&](Archive& ar) { ar.WriteText(text); }));
            Archive ar(file, Archive::Mode::load);
            EXPECT_EQ(ar.ReadText(), text);
        }
    }
}

// A text without the FF FE FF prefix holds one byte per character. These streams are written by
// hand because WriteText produces the UTF-16 form. The bytes 0x80 and 0x9F tell Windows-1252 from
// Latin-1, where they would be control characters. Lengths grow in the same steps as for UTF-16
// texts, with 300 stored as FF 2C 01.
TEST_F(ArchiveTest, EightBitTextsReadAsWindows1252) {
    const struct {
        Bytes bytes;
        std::string text;
    } cases[] = {
        {{0x00}, ""},
        {{0x04, 0x80, 0x41, 0xE9, 0x9F},
         "\xE2\x82\xAC"
         "A\xC3\xA9\xC5\xB8"}, // €AéŸ
        {cat({{0xFF, 0x2C, 0x01}, Bytes(300, 'x')}), std::string(300, 'x')},
        {cat({{0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}, Bytes(70000, 'y')}), std::string(70000, 'y')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        MemFile file(c.bytes);
        Archive ar(file, Archive::Mode::load);
        EXPECT_EQ(ar.ReadText(), c.text);
        EXPECT_EQ(ar.BytesLeft(), 0u);
    }
}

// A count takes 16 bits up to 0xFFFE. 0xFFFF marks the long form with 32 more bits, so the count
// 0xFFFF itself has to use that form as well.
TEST_F(ArchiveTest, CountForms) {
    const struct {
        uint32_t count;
        Bytes bytes;
    } cases[] = {
        {0, {0x00, 0x00}},
        {0xFFFE, {0xFE, 0xFF}},
        {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(store([&](Archive& ar) { ar.WriteCount(c.count); }), c.bytes);
        MemFile file(c.bytes);
        Archive ar(file, Archive::Mode::load);
        // No items follow in the stream, yet 70000 is accepted here, whereas ReadObjectList below
        // refuses a count that the file is too short for.
        EXPECT_EQ(ar.ReadCount(0), c.count);
    }
}

// What precedes the fields of the first Leaf in a stream: the new-class tag FF FF, schema 1, a
// name length of 4 and the name without a terminator. Later objects of the class replace all of it
// by a two-byte class index.
const Bytes leaf_class = cat({{0xFF, 0xFF, 0x01, 0x00, 0x04, 0x00}, ascii("Leaf")});

// Classes and objects share one numbering that starts at 1. A class index has its top bit set, so
// 01 80 means a new object of class 1, while 02 00 points back to object 2, and 00 00 is the null
// pointer.
TEST_F(ArchiveTest, NewClassThenClassIndexThenObjectIndex) {
    Leaf a(7), b(8);
    const Bytes bytes = store([&](Archive& ar) {
        ar.WriteObject(&a); // class 1, object 2
        ar.WriteObject(&b); // object 3
        ar.WriteObject(&a); // back-reference
        ar.WriteObject(nullptr);
    });
    EXPECT_EQ(bytes, cat({leaf_class, {7, 0, 0, 0}, {0x01, 0x80, 8, 0, 0, 0}, {0x02, 0x00}, {0x00, 0x00}}));

    MemFile file(bytes);
    Archive ar(file, Archive::Mode::load);
    // The reads must follow the order of the writes. Both leaves are claimed by ReadOwned, so the
    // later ReadRef yields the same address and nothing is left unclaimed at the end.
    auto a2 = ar.ReadOwned<Leaf>();
    auto b2 = ar.ReadOwned<Leaf>();
    EXPECT_EQ(ar.ReadRef<Leaf>(), a2.get());
    EXPECT_EQ(ar.ReadObject(), nullptr);
    ASSERT_TRUE(a2 && b2);
    EXPECT_EQ(a2->value, 7);
    EXPECT_EQ(b2->value, 8);
    EXPECT_TRUE(ar.TakeUnclaimed().empty());
}

// An object needs its index before its fields are written or read; otherwise the way from A to B
// and back to A would never end.
TEST_F(ArchiveTest, CyclicPairIsWrittenOnceAndRestored) {
    TNode a("A"), b("B");
    a.value = 1;
    b.value = 2;
    a.ref = &b;
    b.ref = &a;
    const Bytes bytes = store([&](Archive& ar) { ar.WriteObject(&a); });
    // Class 1, A is object 2 and B is object 3. B is stored inside A, at the place of A's ref, so
    // of the two closing zero counts the first is B's list of children and the second is A's.
    const Bytes expected = cat({{0xFF, 0xFF, 0x01, 0x00, 0x05, 0x00},
                                ascii("TNode"),
                                {0xFF, 0xFE, 0xFF, 0x01, 'A', 0x00, 1, 0, 0, 0},
                                {0x01, 0x80}, // B: a new object of class 1 ...
                                {0xFF, 0xFE, 0xFF, 0x01, 'B', 0x00, 2, 0, 0, 0},
                                {0x02, 0x00}, // ... referring back to A
                                {0x00, 0x00},
                                {0x00, 0x00}});
    EXPECT_EQ(bytes, expected);

    MemFile file(bytes);
    Archive ar(file, Archive::Mode::load);
    auto a2 = ar.ReadOwned<TNode>();
    ASSERT_TRUE(a2 && a2->ref);
    EXPECT_EQ(a2->ref->name, "B");
    EXPECT_EQ(a2->ref->ref, a2.get());
    // Nobody owns B in this graph: the archive hands it over.
    auto rest = ar.TakeUnclaimed();
    // The returned list now owns B, so it has to live as long as a2->ref is used.
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].get(), a2->ref);
}

TEST_F(ArchiveTest, OwnerClaimsAnObjectFirstReadAsAReference) {
    // The root refers to x before owning it (as a wire names a plug before the plug's module is
    // written), and y refers back to its parent.
    TNode root("root");
    // Built apart from the root so that their addresses can be linked first; moving the unique_ptr
    // into the list leaves the objects where they are.
    auto x = std::make_unique<TNode>("x");
    auto y = std::make_unique<TNode>("y");
    y->ref = &root;
    root.ref = x.get();
    root.children.push_back(std::move(x));
    root.children.push_back(std::make_unique<Leaf>(5));
    root.children.push_back(nullptr);
    root.children.push_back(std::move(y));
    const Bytes bytes = store([&](Archive& ar) { ar.WriteObject(&root); });

    // The graph that was written is still alive, so the loaded objects are counted from here.
    const int before = Live::count;
    MemFile file(bytes);
    Archive ar(file, Archive::Mode::load);
    auto root2 = ar.ReadOwned<TNode>();
    // Root, x, the leaf and y; the null entry adds none. Had the list made x anew instead of
    // claiming it, the count would be 5.
    EXPECT_EQ(Live::count - before, 4); // each object made once
    ASSERT_EQ(root2->children.size(), 4u);
    EXPECT_EQ(root2->ref, root2->children[0].get());
    EXPECT_EQ(static_cast<Leaf*>(root2->children[1].get())->value, 5);
    EXPECT_EQ(root2->children[2], nullptr);
    EXPECT_EQ(static_cast<TNode*>(root2->children[3].get())->ref, root2.get());
    EXPECT_TRUE(ar.TakeUnclaimed().empty());
}

TEST_F(ArchiveTest, IndexesFrom0x7FFFUseTheLongForm) {
    std::vector<std::unique_ptr<Leaf>> leaves;
    // The class takes index 1, so leaves[i] has index i + 2. That puts leaves[32764] at 0x7FFE,
    // the last index with a two-byte tag.
    for (int i = 0; i < 40000; ++i) leaves.push_back(std::make_unique<Leaf>(i)); // indexes 2..40001
    Leaf2 late1(5), late2(6);

    MemFile file;
    uint64_t list_end = 0;
    {
        Archive ar(file, Archive::Mode::store);
        ar.WriteObjectList(leaves);
        // Without this, bytes still in the archive's buffer would be missing from the position,
        // and the tail compared below would start too early.
        ar.Flush();
        list_end = file.GetPosition();
        ar.WriteObject(leaves[32764].get()); // index 0x7FFE
        ar.WriteObject(leaves[32765].get()); // index 0x7FFF
        ar.WriteObject(leaves[39999].get());
        ar.WriteObject(leaves[0].get());
        // This stores the class name Leaf2 too, which uses up an index: 40002 for the class, then
        // 40003 for the object.
        ar.WriteObject(&late1); // class 40002, object 40003
        ar.WriteObject(&late2); // object 40004
        ar.WriteObject(&late2);
        ar.Close();
    }
    const Bytes bytes = file.bytes();
    // The tag 0x7FFF announces a 32-bit index, so the object numbered 0x7FFF needs the long form
    // itself. In that form the top bit of the 32 marks a class: 42 9C 00 80 is class 40002, while
    // 44 9C 00 00 is object 40004. Small indexes stay short even late in the stream, as 02 00
    // shows.
    const Bytes tail = cat({{0xFE, 0x7F},
                            {0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x00},
                            {0xFF, 0x7F, 0x41, 0x9C, 0x00, 0x00},
                            {0x02, 0x00},
                            {0xFF, 0xFF, 0x01, 0x00, 0x05, 0x00},
                            ascii("Leaf2"),
                            {5, 0, 0, 0},
                            {0xFF, 0x7F, 0x42, 0x9C, 0x00, 0x80, 6, 0, 0, 0},
                            {0xFF, 0x7F, 0x44, 0x9C, 0x00, 0x00}});
    EXPECT_EQ(Bytes(bytes.begin() + static_cast<ptrdiff_t>(list_end), bytes.end()), tail);

    // Storing left the file at its end, so it has to be rewound before the same bytes can be
    // loaded.
    file.Seek(0, File::SeekFrom::begin);
    Archive ar(file, Archive::Mode::load);
    auto read = ar.ReadOwnedList<Leaf>();
    ASSERT_EQ(read.size(), 40000u);
    EXPECT_EQ(read[39999]->value, 39999);
    EXPECT_EQ(ar.ReadRef<Leaf>(), read[32764].get());
    EXPECT_EQ(ar.ReadRef<Leaf>(), read[32765].get());
    EXPECT_EQ(ar.ReadRef<Leaf>(), read[39999].get());
    EXPECT_EQ(ar.ReadRef<Leaf>(), read[0].get());
    auto late1_read = ar.ReadOwned<Leaf2>();
    auto late2_read = ar.ReadOwned<Leaf2>();
    EXPECT_EQ(ar.ReadRef<Leaf2>(), late2_read.get());
    EXPECT_EQ(late1_read->value, 5);
    EXPECT_EQ(late2_read->value, 6);
}

TEST_F(ArchiveTest, EachObjectStoredAgainIsWrittenAsItsOwnIndex) {
    // Objects side by side in one array (addresses evenly spaced) and objects each allocated on
    // its own, in turns: thousands of them, so that the archive's table of stored objects grows
    // many times while it is filled.
    constexpr int pairs = 3000;
    // Given its full size at once, because the addresses taken below would become invalid if the
    // vector grew.
    std::vector<Leaf> packed(pairs);
    std::vector<std::unique_ptr<Leaf>> single;
    std::vector<const Leaf*> order; // as first written: object k gets index k + 2
    for (int i = 0; i < pairs; ++i) {
        // Even values go to the packed leaves and odd ones to the single leaves, so the value
        // equals the place in the order, and the check after loading needs no second table.
        packed[static_cast<size_t>(i)].value = 2 * i;
        single.push_back(std::make_unique<Leaf>(2 * i + 1));
        order.push_back(&packed[static_cast<size_t>(i)]);
        order.push_back(single.back().get());
    }
    const size_t n = order.size();
    // 7919 shares no factor with the 6000 objects, so j = 0 to n - 1 reaches each place exactly
    // once: 0, 7919 % 6000 = 1919, then 3838 and so on. Another number of pairs must keep that
    // property.
    auto shuffled = [n](size_t j) { return j * 7919 % n; }; // every k once: 7919 is prime

    MemFile file;
    uint64_t refs_begin = 0;
    {
        Archive ar(file, Archive::Mode::store);
        for (const Leaf* leaf : order) ar.WriteObject(leaf);
        ar.Flush();
        refs_begin = file.GetPosition();
        for (size_t j = 0; j < n; ++j) ar.WriteObject(order[shuffled(j)]);
        ar.Close();
    }
    const Bytes bytes = file.bytes();
    // The highest index is 6001, well below 0x7FFF, so a reference takes exactly two bytes. An
    // object wrongly taken for new would make the stream longer and fail here.
    ASSERT_EQ(bytes.size(), refs_begin + 2 * n);
    for (size_t j = 0; j < n; ++j) {
        const size_t at = static_cast<size_t>(refs_begin) + 2 * j;
        // Puts the two bytes together, low one first; the + 2 skips the null index 0 and the class
        // at index 1.
        ASSERT_EQ(bytes[at] | bytes[at + 1] << 8, static_cast<int>(shuffled(j) + 2)) << "reference " << j;
    }

    file.Seek(0, File::SeekFrom::begin);
    Archive ar(file, Archive::Mode::load);
    std::vector<std::unique_ptr<Leaf>> read;
    for (size_t k = 0; k < n; ++k) read.push_back(ar.ReadOwned<Leaf>());
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(read[k]->value, static_cast<int32_t>(k));
    for (size_t j = 0; j < n; ++j)
        ASSERT_EQ(ar.ReadRef<Leaf>(), read[shuffled(j)].get()) << "reference " << j;
}

TEST_F(ArchiveTest, ObjectsClaimedInAnyOrderLeaveTheRestUnclaimedInReadingOrder) {
    // Thousands of objects first read as references wait for their owners, who claim them in an
    // order unrelated to the reading (as the wires of a container do): every one claimed is gone
    // from the archive's keeping and every other one is still there.
    constexpr size_t n = 6000;
    std::vector<std::unique_ptr<Leaf>> leaves;
    for (size_t k = 0; k < n; ++k) leaves.push_back(std::make_unique<Leaf>(static_cast<int32_t>(k)));
    const Bytes bytes = store([&](Archive& ar) {
        for (const auto& leaf : leaves) ar.WriteObject(leaf.get());
    });

    MemFile file(bytes);
    Archive ar(file, Archive::Mode::load);
    std::vector<Leaf*> read;
    // ReadRef creates the leaf but leaves it with the archive, so after this loop all 6000 wait to
    // be claimed.
    for (size_t k = 0; k < n; ++k) read.push_back(ar.ReadRef<Leaf>());
    auto shuffled = [](size_t j) { return j * 7919 % n; }; // every k once: 7919 is prime
    auto kept = [](size_t k) { return k % 3 == 1; };       // never claimed
    // Holds the claimed leaves until the end of the test, so that the addresses in read stay valid
    // for the later questions.
    std::vector<std::unique_ptr<Object>> claimed;
    std::vector<bool> was_claimed(n, false);
    for (size_t j = 0; j < n; ++j) {
        const size_t k = shuffled(j);
        if (kept(k)) continue;
        claimed.push_back(ar.Claim(read[k]));
        was_claimed[k] = true;
        ASSERT_FALSE(ar.IsUnclaimed(read[k])) << "object " << k;
        // Its neighbour in reading order, and so mostly in memory and in the archive's keeping.
        const size_t next = (k + 1) % n;
        // Taking one object out must not lose or disturb another. For j = 1, object 1919 is
        // claimed and 1920 has to be still there; the modulo lets the last object check the first.
        ASSERT_EQ(ar.IsUnclaimed(read[next]), !was_claimed[next]) << "object " << next << " after " << k;
    }
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(ar.IsUnclaimed(read[k]), kept(k)) << "object " << k;
    const std::vector<std::unique_ptr<Object>> rest = ar.TakeUnclaimed();
    // Places with remainder 1 were left alone: 1, 4, 7 up to 5998, which makes 2000. The i-th of
    // them is 3 * i + 1, and the next line uses this to check that the reading order survived the
    // claims.
    ASSERT_EQ(rest.size(), n / 3);
    for (size_t i = 0; i < rest.size(); ++i) ASSERT_EQ(rest[i].get(), read[3 * i + 1]) << "left " << i;
    // Taking the rest empties the archive's keeping, so it no longer lists an object it has handed
    // over.
    EXPECT_FALSE(ar.IsUnclaimed(read[1]));
}

// One versionable class is read from an older stream, one of its own schema and one with a higher
// number. The older stream simply ends after the value, so trying to read a note there would fail
// at the end of the file.
TEST_F(ArchiveTest, VersionableClassReadsEveryStoredSchema) {
    auto vnode_stream = [](uint8_t schema, Bytes fields) {
        return cat({{0xFF, 0xFF, schema, 0x00, 0x05, 0x00}, ascii("VNode"), fields});
    };
    const struct {
        Bytes bytes;
        int schema;
        std::string note;
    } cases[] = {
        {vnode_stream(1, {9, 0, 0, 0}), 1, "(none)"},
        {vnode_stream(2, {9, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0x01, 'n', 0}), 2, "n"},
        {vnode_stream(7, {9, 0, 0, 0, 0x01, 'z'}), 7, "z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schema);
        MemFile file(c.bytes);
        Archive ar(file, Archive::Mode::load);
        auto v = ar.ReadOwned<VNode>();
        EXPECT_EQ(v->seen_schema, c.schema);
        EXPECT_EQ(v->value, 9);
        EXPECT_EQ(v->note, c.note);
        EXPECT_EQ(ar.GetObjectSchema(), -1);
    }
}

// A chain of nodes, each the only child of the one before; the last child is still to come.
Bytes open_node_chain(size_t length) {
    Bytes out;
    // A link is an empty name, value 0, a null ref and a child count of 1. Since that count
    // promises a child, the caller has to append one more object or a null tag to make the stream
    // complete.
    for (size_t i = 0; i < length; ++i) {
        out = cat({out,
                   i == 0 ? cat({{0xFF, 0xFF, 0x01, 0x00, 0x05, 0x00}, ascii("TNode")}) : Bytes{0x01, 0x80},
                   {0xFF, 0xFE, 0xFF, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0x01, 0x00}});
    }
    return out;
}

TEST_F(ArchiveTest, CraftedStreamsRaiseTheirError) {
    const auto read_any = [](Archive& ar) { ar.ReadObject(); };
    // Ends just before the child count, so that a case can add a count and children of its own.
    const Bytes empty_node = {0xFF, 0xFE, 0xFF, 0x00, 0, 0, 0, 0, 0x00, 0x00}; // name, value, no ref
    const Bytes node_class = cat({{0xFF, 0xFF, 0x01, 0x00, 0x05, 0x00}, ascii("TNode")});
    // In "child claims its parent" the single child is a reference to object 2, the very node
    // being read. In "object claimed twice" the count is 2: the first child brings in class 3 and
    // object 4, and the second, 04 00, claims that object again.
    const struct {
        const char* name;
        Bytes bytes;
        std::function<void(Archive&)> action;
        Cause cause;
    } cases[] = {
        {"truncated class header", {0xFF, 0xFF, 0x01, 0x00}, read_any, Cause::end_of_file},
        {"truncated field", cat({leaf_class, {7, 0}}), read_any, Cause::end_of_file},
        {"empty stream", {}, read_any, Cause::end_of_file},
        {"reference to nothing", {0x05, 0x00}, read_any, Cause::bad_index},
        {"class index not stored", {0x01, 0x80}, read_any, Cause::bad_index},
        {"class index zero", {0x00, 0x80}, read_any, Cause::bad_index},
        {"long class index not stored", {0xFF, 0x7F, 0x05, 0x00, 0x00, 0x80}, read_any, Cause::bad_index},
        {"long object index not stored", {0xFF, 0x7F, 0x05, 0x00, 0x00, 0x00}, read_any, Cause::bad_index},
        {"class used as object", cat({leaf_class, {7, 0, 0, 0}, {0x01, 0x00}}),
         [](Archive& ar) {
             // Held in a local so that unwinding frees it before the live count is checked; it
             // must still be alive while the next read fails.
             auto leaf = ar.ReadOwned<Leaf>();
             ar.ReadObject();
         },
         Cause::bad_index},
        {"object used as class", cat({leaf_class, {7, 0, 0, 0}, {0x02, 0x80}}),
         [](Archive& ar) {
             auto leaf = ar.ReadOwned<Leaf>();
             ar.ReadObject();
         },
         Cause::bad_index},
        {"child claims its parent", cat({node_class, empty_node, {0x01, 0x00, 0x02, 0x00}}), read_any,
         Cause::bad_index},
        {"object claimed twice",
         cat({node_class, empty_node, {0x02, 0x00}, leaf_class, {1, 0, 0, 0}, {0x04, 0x00}}), read_any,
         Cause::bad_index},
        {"claim of a foreign object",
         {},
         [](Archive& ar) {
             // Never came from this archive, so there is nothing to hand over. Claim has to throw,
             // because a returned owner would delete an object on the stack.
             Leaf outsider;
             ar.Claim(&outsider);
         },
         Cause::bad_index},
        {"unknown class", cat({{0xFF, 0xFF, 0x01, 0x00, 0x03, 0x00}, ascii("Xyz")}), read_any,
         Cause::bad_class},
        {"abstract class", cat({{0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x00}, ascii("Shape")}), read_any,
         Cause::bad_class},
        {"new object of another class", cat({leaf_class, {7, 0, 0, 0}}),
         [](Archive& ar) { ar.ReadRef<Leaf2>(); }, Cause::bad_class},
        {"reference of another class", cat({leaf_class, {7, 0, 0, 0}, {0x02, 0x00}}),
         [](Archive& ar) {
             auto leaf = ar.ReadOwned<Leaf>();
             ar.ReadRef<TNode>();
         },
         Cause::bad_class},
        {"other schema", cat({{0xFF, 0xFF, 0x02, 0x00, 0x04, 0x00}, ascii("Leaf"), {7, 0, 0, 0}}), read_any,
         Cause::bad_schema},
        {"write while loading", {}, [](Archive& ar) { ar.WriteInt32(1); }, Cause::read_only},
        {"nested too deeply", cat({open_node_chain(600), {0x00, 0x00}}), read_any, Cause::too_deep},
        {"text longer than the file",
         {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
         [](Archive& ar) { ar.ReadText(); },
         Cause::bad_count},
        {"8-bit text longer than the file",
         {0xC8, 'a', 'b'},
         [](Archive& ar) { ar.ReadText(); },
         Cause::bad_count},
        {"class name longer than the file",
         {0xFF, 0xFF, 0x01, 0x00, 0x40, 0x00, 'A'},
         read_any,
         Cause::bad_count},
        {"object list longer than the file",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00},
         [](Archive& ar) { ar.ReadObjectList(); },
         Cause::bad_count},
        {"text array longer than the file",
         {0x03, 0x00, 0x00, 0x00},
         [](Archive& ar) { ar.ReadTextArray(); },
         Cause::bad_count},
        {"block longer than the file",
         {1, 2, 3},
         [](Archive& ar) { ar.ReadBlock(uint64_t{1} << 40); },
         Cause::bad_count},
        {"child count longer than the file", cat({node_class, empty_node, {0x10, 0x00}}), read_any,
         Cause::bad_count},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemFile file(c.bytes);
        // The file lives in memory and the path just labels it, so that errors have something to
        // name.
        file.SetFilePath("/tmp/patch.kv1");
        Archive ar(file, Archive::Mode::load);
        try {
            c.action(ar);
            ADD_FAILURE() << "no error";
        } catch (const ArchiveException& e) {
            EXPECT_EQ(e.cause(), c.cause) << e.what();
            EXPECT_EQ(e.path(), "/tmp/patch.kv1");
            EXPECT_NE(std::string_view(e.what()).find("/tmp/patch.kv1"), std::string_view::npos);
        }
        // The archive is still in scope here, so it has to let go of its half-read objects when
        // the error is raised, not first in its destructor.
        EXPECT_EQ(Live::count, live_before_) << "objects of a failed load must be gone";
        // After an error the position in the stream means nothing any more, so further reads are
        // refused with the generic cause, even where bytes remain.
        try {
            ar.ReadByte();
            ADD_FAILURE() << "read after an error";
        } catch (const ArchiveException& e) {
            EXPECT_EQ(e.cause(), Cause::generic);
        }
    }

    // The opposite direction, reading from an archive opened for storing. This file has no path,
    // so the message ends without one.
    MemFile file;
    Archive ar(file, Archive::Mode::store);
    try {
        ar.ReadInt32();
        ADD_FAILURE() << "no error";
    } catch (const ArchiveException& e) {
        EXPECT_EQ(e.cause(), Cause::write_only);
        EXPECT_STREQ(e.what(), "Tried to read from an archive opened for writing");
    }
}

TEST_F(ArchiveTest, MessagesAreClear) {
    // One byte is there where ReadInt32 needs four.
    MemFile file(Bytes{0x01});
    file.SetFilePath("/home/user/Patch.kv1");
    Archive ar(file, Archive::Mode::load);
    try {
        ar.ReadInt32();
        ADD_FAILURE() << "no error";
    } catch (const ArchiveException& e) {
        EXPECT_STREQ(e.what(), "Unexpected end of file: /home/user/Patch.kv1");
    }

    // Without a path, the message carries just the detail, here the class name taken from the
    // stream.
    MemFile memory(cat({{0xFF, 0xFF, 0x01, 0x00, 0x03, 0x00}, ascii("Xyz")}));
    Archive ar2(memory, Archive::Mode::load);
    try {
        ar2.ReadObject();
        ADD_FAILURE() << "no error";
    } catch (const ArchiveException& e) {
        EXPECT_STREQ(e.what(), "Bad class in file (unknown class \"Xyz\")");
    }
}

TEST_F(ArchiveTest, WriterRefusesWhatTheReaderWouldRefuse) {
    // Builds from the inside out: a new node takes the chain made so far as its child and becomes
    // the head. A length of 1 gives a single node without children, and 0 gives null.
    auto chain = [](size_t length) {
        std::unique_ptr<TNode> head;
        for (size_t i = 0; i < length; ++i) {
            auto n = std::make_unique<TNode>();
            if (head) n->children.push_back(std::move(head));
            head = std::move(n);
        }
        return head;
    };
    // The temporary owner returned by chain lives until the end of the whole expression, so the
    // raw pointer is valid for as long as WriteObject runs.
    const Bytes deepest = store([&](Archive& ar) { ar.WriteObject(chain(Archive::max_depth).get()); });
    // The open chain supplies max_depth - 1 nodes and the closed innermost one makes it max_depth,
    // the deepest nesting that both writing and reading accept.
    EXPECT_EQ(deepest, cat({open_node_chain(Archive::max_depth - 1),
                            {0x01, 0x80}, // innermost: no children
                            {0xFF, 0xFE, 0xFF, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00}}));
    {
        MemFile file(deepest);
        Archive ar(file, Archive::Mode::load);
        EXPECT_NE(ar.ReadOwned<TNode>(), nullptr);
    }

    MemFile file;
    Archive ar(file, Archive::Mode::store);
    // One node past the limit. Refusing it while storing prevents a file that could not be loaded
    // again.
    auto too_deep = chain(Archive::max_depth + 1);
    try {
        ar.WriteObject(too_deep.get());
        ADD_FAILURE() << "no error";
    } catch (const ArchiveException& e) {
        EXPECT_EQ(e.cause(), Cause::too_deep);
    }
}

// A small stream with every kind of item, then each of its prefixes.
TEST_F(ArchiveTest, EveryTruncationFailsCleanly) {
    TNode root("Root");
    root.value = 11;
    auto x = std::make_unique<TNode>("x\xC3\xA9");
    x->ref = &root;
    root.ref = x.get();
    auto v = std::make_unique<VNode>();
    v->note = "\xE2\x82\xAC";
    auto blob = std::make_unique<Blob>();
    // More than 256 bytes, so the values wrap: the last one, 299, is stored as 43.
    for (int i = 0; i < 300; ++i) blob->data.push_back(static_cast<uint8_t>(i));
    blob->texts = {"a", std::string(260, 'b')};
    blob->rect = {1, 2, 3, 4};
    blob->number = 0.25;
    root.children.push_back(std::move(x));
    root.children.push_back(std::make_unique<Leaf>(3));
    root.children.push_back(nullptr);
    root.children.push_back(std::move(v));
    root.children.push_back(std::move(blob));
    root.children.push_back(std::make_unique<Leaf2>(4));
    // Six objects: the root and its five children that are not null. They stay alive through the
    // whole test and have to be added to the starting count further down.
    const int written = Live::count - live_before_;
    const std::vector<std::string> tail_texts = {"end"};
    // The text array follows the graph so that cuts after the last object are covered too; there
    // the root is already loaded and owned when the error comes.
    const Bytes bytes = store([&](Archive& ar) {
        ar.WriteObject(&root);
        ar.WriteTextArray(tail_texts);
    });

    // The file and the archive end with the call, so objects that are still alive afterwards
    // belong to the returned pair or have leaked.
    auto read = [](const Bytes& stream) {
        MemFile file(stream);
        Archive ar(file, Archive::Mode::load, 64);
        auto r = ar.ReadOwned<TNode>();
        auto texts = ar.ReadTextArray();
        return std::make_pair(std::move(r), texts);
    };
    {
        auto [r, texts] = read(bytes);
        ASSERT_EQ(r->children.size(), 6u);
        EXPECT_EQ(r->ref, r->children[0].get());
        EXPECT_EQ(static_cast<TNode*>(r->children[0].get())->name, "x\xC3\xA9");
        EXPECT_EQ(static_cast<VNode*>(r->children[3].get())->note, "\xE2\x82\xAC");
        const auto* b = static_cast<Blob*>(r->children[4].get());
        EXPECT_EQ(b->data.size(), 300u);
        EXPECT_EQ(b->data[299], static_cast<uint8_t>(299));
        EXPECT_EQ(b->texts[1], std::string(260, 'b'));
        EXPECT_EQ(b->rect, (Rect{1, 2, 3, 4}));
        EXPECT_EQ(b->number, 0.25);
        // The list holds plain Object pointers, so comparing the runtime class shows that the
        // exact type was made and not its base Leaf.
        EXPECT_EQ(r->children[5]->GetRuntimeClass(), &Leaf2::runtime_class);
        EXPECT_EQ(texts, tail_texts);
    }
    // Starts with the empty stream and stops one byte short of the whole one, which is known to
    // load.
    for (size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
        EXPECT_THROW(read(prefix), ArchiveException);
        // Checked inside the loop and with ASSERT, so that a leak is reported at the first length
        // that causes it.
        ASSERT_EQ(Live::count, live_before_ + written); // only the written graph is alive
    }
}

} // namespace
} // namespace kv::platform
