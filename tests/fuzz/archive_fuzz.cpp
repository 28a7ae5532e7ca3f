// Reads object graphs from arbitrary bytes: a load either succeeds with every reference pointing at
// a live object, or fails with an ArchiveException, without leaking or touching freed memory.

#include "platform/framework/archive.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using kv::platform::Archive;
using kv::platform::Object;

// Owns its children, refers to a node it does not own.
class FzNode : public Object {
    KV_DECLARE_RUNTIME_CLASS()
    void Serialize(Archive& ar) override {
        // Reading and writing must handle the fields in the same order, since the calls pass no
        // field names.
        if (ar.IsStoring()) {
            ar.WriteText(name);
            ar.WriteObject(ref);
            ar.WriteObjectList(children);
            ar.WriteTextArray(labels);
        } else {
            name = ar.ReadText();
            // The pointer stays raw: the node referred to must be owned by some children list or
            // by the caller's roots.
            ref = ar.ReadRef<FzNode>();
            children = ar.ReadOwnedList<Object>();
            labels = ar.ReadTextArray();
        }
    }
    std::string name;
    FzNode* ref = nullptr;
    std::vector<std::unique_ptr<Object>> children;
    std::vector<std::string> labels;
};

class FzLeaf : public Object {
    KV_DECLARE_RUNTIME_CLASS()
    void Serialize(Archive& ar) override {
        if (ar.IsStoring()) {
            ar.WriteInt32(static_cast<int32_t>(data.size()));
            ar.WriteBytes(data.data(), data.size());
            ar.WriteRect(rect);
        } else {
            // The count is stored signed but passed on unsigned, so a stored -1 asks ReadBlock for
            // 4294967295 bytes.
            data = ar.ReadBlock(static_cast<uint32_t>(ar.ReadInt32()));
            rect = ar.ReadRect();
        }
    }
    std::vector<uint8_t> data;
    kv::platform::Rect rect;
};

// Schema 2 added the scale.
class FzVer : public Object {
    KV_DECLARE_RUNTIME_CLASS()
    void Serialize(Archive& ar) override {
        if (ar.IsStoring()) {
            ar.WriteDouble(value);
            ar.WriteFloat(scale);
        } else {
            value = ar.ReadDouble();
            // An object stored with schema 1 has no scale, so the member keeps its default of 1.
            // Reading it regardless would consume bytes that belong to whatever follows.
            if (ar.GetObjectSchema() >= 2) scale = ar.ReadFloat();
        }
    }
    double value = 0;
    float scale = 1;
};

KV_IMPLEMENT_SERIAL(FzNode, Object, 1);
KV_IMPLEMENT_SERIAL(FzLeaf, Object, 1);
KV_IMPLEMENT_SERIAL_VERSIONABLE(FzVer, Object, 2);

void register_classes() {
    // The fuzz entry calls this for each input; the initialiser of the static runs once, so the
    // classes are registered a single time.
    static const bool done = [] {
        kv::platform::RegisterRuntimeClass(FzNode::runtime_class);
        kv::platform::RegisterRuntimeClass(FzLeaf::runtime_class);
        kv::platform::RegisterRuntimeClass(FzVer::runtime_class);
        return true;
    }();
    (void)done;
}

// Touches every object and every reference, so that a dangling one shows up under the sanitizer.
size_t walk(const Object* object, size_t depth = 0) {
    const auto* node = dynamic_cast<const FzNode*>(object);
    if (!node || depth > Archive::max_depth) return 0;
    size_t sum = node->name.size() + node->labels.size();
    // Reads the target's name but doesn't walk into it: references may form a cycle, such as a
    // node that refers to itself.
    if (node->ref) sum += node->ref->name.size();
    for (const auto& child : node->children) sum += walk(child.get(), depth + 1);
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    register_classes();
    kv::platform::MemFile file(std::vector<uint8_t>(data, data + size));
    // Declared outside the try block so that the objects outlive the archive and are still there
    // for the walk.
    std::vector<std::unique_ptr<Object>> roots;
    try {
        Archive ar(file, Archive::Mode::load, 64);
        while (ar.BytesLeft() > 0) {
            Object* object = ar.ReadObject();
            // Claims an object only while it has no owner; one already held by a children list or
            // by roots would otherwise get a second owner and be deleted twice.
            if (ar.IsUnclaimed(object)) roots.push_back(ar.Claim(object));
        }
        // Takes over what is still without an owner, such as a node reached only through a ref, so
        // that walk can follow that ref.
        for (auto& rest : ar.TakeUnclaimed()) roots.push_back(std::move(rest));
    } catch (const kv::platform::ArchiveException&) {
        return 0;
    }
    // The volatile sink keeps the compiler from removing the walk as a computation without effect.
    volatile size_t sink = 0;
    for (const auto& root : roots) sink = sink + walk(root.get());
    return 0;
}
