/*
 * Declares a chain of three classes under Object and checks the RuntimeClass record that the
 * macros give each one. A record links to its base's record, which is the path IsKindOf follows,
 * and can create an object of its class. The registry is separate: a class is found by name only
 * once its record has been registered.
 */
#include "platform/framework/runtime_class.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

class RcShape : public Object {
    KV_DECLARE_RUNTIME_CLASS()
};
class RcPolygon : public RcShape {
    KV_DECLARE_RUNTIME_CLASS()
};
class RcSquare : public RcPolygon {
    KV_DECLARE_RUNTIME_CLASS()
};

// The abstract form leaves the class without a way to create objects, so CreateObject on it gives
// null. The numbers below are the schemas, and the versionable form also sets that flag.
KV_IMPLEMENT_ABSTRACT(RcShape, Object);
KV_IMPLEMENT_SERIAL(RcPolygon, RcShape, 3);
KV_IMPLEMENT_SERIAL_VERSIONABLE(RcSquare, RcPolygon, 7);

TEST(RuntimeClass, RecordsCarryTheirDeclaration) {
    EXPECT_STREQ(RcSquare::runtime_class.name, "RcSquare");
    EXPECT_EQ(RcSquare::runtime_class.schema, 7);
    EXPECT_TRUE(RcSquare::runtime_class.versionable);
    EXPECT_FALSE(RcPolygon::runtime_class.versionable);
    EXPECT_EQ(RcSquare::runtime_class.base, &RcPolygon::runtime_class);

    auto made = RcSquare::runtime_class.CreateObject();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetRuntimeClass(), &RcSquare::runtime_class);
    EXPECT_EQ(RcShape::runtime_class.CreateObject(), nullptr);
}

TEST(RuntimeClass, IsKindOfFollowsTheBaseChain) {
    RcSquare square;
    RcPolygon polygon;
    // Asking through the base type must still give the record of the actual class.
    const Object& as_object = square;
    EXPECT_EQ(as_object.GetRuntimeClass(), &RcSquare::runtime_class);
    EXPECT_TRUE(square.IsKindOf(&RcSquare::runtime_class));
    EXPECT_TRUE(square.IsKindOf(&RcPolygon::runtime_class));
    EXPECT_TRUE(square.IsKindOf(&RcShape::runtime_class));
    EXPECT_TRUE(square.IsKindOf(&Object::runtime_class));
    EXPECT_FALSE(polygon.IsKindOf(&RcSquare::runtime_class));
    EXPECT_FALSE(polygon.IsKindOf(nullptr));
}

TEST(RuntimeClass, RegistryFindsByExactNameAndRefusesDuplicates) {
    // Carries the name of another class at a different address, so the refusal below shows that
    // names are compared. The records are static because the registry hands out their addresses.
    static constinit const RuntimeClass impostor{"RcPolygon", 1, false, &CreateObjectOf<RcSquare>,
                                                 &Object::runtime_class};
    static constinit const RuntimeClass unnamed{"", 1, false, nullptr, &Object::runtime_class};

    // The registry lives as long as the process, so these succeed on the first registration alone.
    EXPECT_TRUE(RegisterRuntimeClass(RcPolygon::runtime_class));
    EXPECT_TRUE(RegisterRuntimeClass(RcSquare::runtime_class));
    EXPECT_FALSE(RegisterRuntimeClass(RcPolygon::runtime_class));
    EXPECT_FALSE(RegisterRuntimeClass(impostor));
    EXPECT_FALSE(RegisterRuntimeClass(unnamed));

    EXPECT_EQ(FindRuntimeClass("RcPolygon"), &RcPolygon::runtime_class);
    EXPECT_EQ(FindRuntimeClass("RcSquare"), &RcSquare::runtime_class);
    EXPECT_EQ(FindRuntimeClass("rcsquare"), nullptr);
    EXPECT_EQ(FindRuntimeClass("RcShape"), nullptr); // never registered
    EXPECT_EQ(FindRuntimeClass(""), nullptr);
}

} // namespace
} // namespace kv::platform
