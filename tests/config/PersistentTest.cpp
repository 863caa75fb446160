// The property machinery on small classes shaped like the job's pieces: a
// collection of items with declared defaults, a stored predicate and a binary
// property that is only sometimes written.
#include "app/persist/Persistent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace larkeen;

namespace {

// A three-value enumeration whose names are listed in ordinal order, used by the Kind property and
// the helper tests.
enum TSampleKind : uint8_t { SampleKind_A, SampleKind_B, SampleKind_C };
constexpr std::string_view kSampleKindNames[] = {"SampleKind_A", "SampleKind_B", "SampleKind_C"};

} // namespace

// Registers the type name and the name table for TSampleKind with the library's enumeration
// support.
template <>
struct larkeen::TEnumTraits<TSampleKind> {
    static constexpr TEnumTypeInfo Info{"TSampleKind", kSampleKindNames};
};

namespace {

// A collection item with one property under each writing rule: no default, a declared default and
// a stored predicate. It also has a binary Blob that has data only while HasBlob is set.
class TSampleItem : public TCollectionItem {
public:
    std::string_view ClassName() const override { return "TSampleItem"; }
    // A same-class source is copied member by member, Blob included. Any other source is handed to
    // TCollectionItem::Assign.
    void Assign(const TPersistent& source) override {
        if (auto* s = dynamic_cast<const TSampleItem*>(&source)) {
            *this = *s;
            return;
        }
        TCollectionItem::Assign(source);
    }
    const TPropList& Properties() const override {
        using I = TSampleItem;
        // The list is built once and shared by every instance, because the member pointers bind to
        // an object only when a getter or setter is called.
        static const TPropList props{
            Prop::Int("FrameNumber", &I::FrameNumber),
            Prop::Bool("Force", &I::Force).Default(true),
            Prop::Int("BitRate", &I::BitRate).Default(0),
            Prop::Enum("Kind", &I::Kind).Stored(&I::IsKindStored),
            Prop::Bool("HasBlob", &I::HasBlob),
        };
        return props;
    }
    void DefineProperties(TFiler& filer) override {
        // The reader replaces Blob with the given bytes, and the writer returns a copy. The
        // HasBlob value at the time of the call is passed along as whether the property has data.
        filer.DefineBinaryProperty(
            "Blob", [this](std::span<const uint8_t> d) { Blob.assign(d.begin(), d.end()); },
            [this] { return Blob; }, HasBlob);
    }
    // Kind is written only while BitRate is positive, whatever Kind itself holds.
    bool IsKindStored() const { return BitRate > 0; }

    int FrameNumber = 0;
    bool Force = true;
    int BitRate = 0;
    TSampleKind Kind = SampleKind_A;
    bool HasBlob = false;
    std::vector<uint8_t> Blob;
};

class TSampleList : public TCollectionOf<TSampleItem> {
public:
    std::string_view ClassName() const override { return "TSampleList"; }
};

// A nested object with a cardinal and a double property and no Assign of its own.
class TSampleInner : public TPersistent {
public:
    std::string_view ClassName() const override { return "TSampleInner"; }
    const TPropList& Properties() const override {
        static const TPropList props{
            Prop::Cardinal("Code", &TSampleInner::Code),
            Prop::Double("Time", &TSampleInner::Time),
        };
        return props;
    }
    uint32_t Code = 0;
    double Time = -1;
};

class TSampleRoot : public TPersistent {
public:
    std::string_view ClassName() const override { return "TSampleRoot"; }
    void Assign(const TPersistent& source) override {
        if (auto* s = dynamic_cast<const TSampleRoot*>(&source)) {
            Name = s->Name;
            Inner = s->Inner;
            List = s->List;
            return;
        }
        TPersistent::Assign(source);
    }
    // Inner is published as an object, so its properties stream under "Inner.". List is published
    // as a collection.
    const TPropList& Properties() const override {
        using R = TSampleRoot;
        static const TPropList props{
            Prop::String("Name", &R::Name),
            Prop::Object("Inner", &R::Inner),
            Prop::Collection("List", &R::List),
            Prop::Int64("Position", &R::Position),
        };
        return props;
    }
    std::string Name;
    TSampleInner Inner;
    TSampleList List;
    int64_t Position = 0;
};

} // namespace

// Paths split on dots, descend through object properties and match names in any case. An empty
// object path names the root itself.
TEST(Persistent, PathsResolveThroughObjectsIgnoringCase) {
    TSampleRoot root;
    TPropertyRef ref = FindProperty(root, "inner.CODE");
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref.Instance, &root.Inner);
    EXPECT_EQ(ref.Info->Name(), "Code");
    EXPECT_EQ(FindObject(root, "Inner"), &root.Inner);
    EXPECT_EQ(FindObject(root, ""), &root);

    // Empty segments, a non-object segment in the middle and names inside collection items all
    // fail to resolve.
    for (const char* bad :
         {"", "Missing", "Inner.Missing", "Name.Code", "Inner.", ".Name", "Inner..Code", "List.Blob"})
        EXPECT_FALSE(FindProperty(root, bad)) << bad;
    EXPECT_FALSE(FindObject(root, "Name"));
}

TEST(Persistent, StreamedEntriesDescendIntoObjectsAndKeepCollectionsWhole) {
    TSampleRoot root;
    std::vector<std::string> paths;
    ForEachStreamedEntry(root, [&](const TStreamedEntry& e) { paths.push_back(e.Path); });
    // Objects expand into their own entries, while the collection stays a single entry.
    EXPECT_EQ(paths, (std::vector<std::string>{"Name", "Inner.Code", "Inner.Time", "List", "Position"}));

    TSampleItem& item = root.List.Add();
    paths.clear();
    ForEachStreamedEntry(item, [&](const TStreamedEntry& e) { paths.push_back(e.Path); });
    // The binary Blob follows the published properties of the item.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"FrameNumber", "Force", "BitRate", "Kind", "HasBlob", "Blob"}));
}

TEST(Persistent, DeclaredDefaultsAndStoredPredicateDecideWriting) {
    TSampleItem item;
    const TPropList& props = item.Properties();
    auto stored = [&](const char* name) { return props.Find(name)->IsStored(item); };
    // Without a declared default a property is always written.
    EXPECT_TRUE(stored("FrameNumber"));
    // Force equals its default of true and BitRate its default of 0, so neither is written. Kind
    // is skipped because BitRate is 0.
    EXPECT_FALSE(stored("Force"));
    EXPECT_FALSE(stored("BitRate"));
    EXPECT_FALSE(stored("Kind"));
    item.Force = false;
    item.BitRate = 1000;
    // Leaving the defaults makes both written, and BitRate 1000 also switches Kind on through its
    // predicate.
    EXPECT_TRUE(stored("Force"));
    EXPECT_TRUE(stored("BitRate"));
    EXPECT_TRUE(stored("Kind"));

    // The binary entry is listed even without data, and HasData follows HasBlob once the list is
    // fetched again.
    auto blob = GetBinaryProperties(item);
    ASSERT_EQ(blob.size(), 1u);
    EXPECT_FALSE(blob[0].HasData);
    item.HasBlob = true;
    EXPECT_TRUE(GetBinaryProperties(item)[0].HasData);
}

TEST(Persistent, AccessorsCheckKindAndRange) {
    TSampleRoot root;
    TSampleItem& item = root.List.Add();
    const TPropList& props = item.Properties();
    const TPropInfo& kind = *props.Find("Kind");
    // Enumeration names match in any case and read back in their declared case. An unknown name or
    // an ordinal past the last throws and leaves the value unchanged.
    kind.SetEnumName(item, "samplekind_c");
    EXPECT_EQ(item.Kind, SampleKind_C);
    EXPECT_EQ(kind.GetEnumName(item), "SampleKind_C");
    EXPECT_THROW(kind.SetEnumName(item, "SampleKind_D"), EPropertyError);
    EXPECT_THROW(kind.SetOrdinal(item, 3), EPropertyError);
    EXPECT_EQ(item.Kind, SampleKind_C);

    const TPropInfo& force = *props.Find("Force");
    // A boolean accepts only 0 or 1, and each accessor throws when it is used on the wrong kind.
    EXPECT_THROW(force.SetOrdinal(item, 2), EPropertyError);
    EXPECT_THROW(force.GetFloat(item), EPropertyError);
    EXPECT_THROW(force.SetString(item, "x"), EPropertyError);

    const TPropInfo& frame = *props.Find("FrameNumber");
    // Int properties check the 32-bit range: 2^31 is refused, and -2^31 lands as INT32_MIN.
    EXPECT_THROW(frame.SetOrdinal(item, int64_t(1) << 31), EPropertyError);
    frame.SetOrdinal(item, -(int64_t(1) << 31));
    EXPECT_EQ(item.FrameNumber, INT32_MIN);

    // Cardinals take the signed form files use for them.
    TPropertyRef code = FindProperty(root, "Inner.Code");
    // -1 is stored as 0xFFFFFFFF and reads back unsigned, while 2^32 is out of range.
    code.Info->SetOrdinal(*code.Instance, -1);
    EXPECT_EQ(root.Inner.Code, 0xFFFFFFFFu);
    EXPECT_EQ(code.Info->GetOrdinal(*code.Instance), 0xFFFFFFFFll);
    EXPECT_THROW(code.Info->SetOrdinal(*code.Instance, int64_t(1) << 32), EPropertyError);

    TPropertyRef pos = FindProperty(root, "Position");
    // Int64 properties take values past 32 bits, here 2^40.
    pos.Info->SetOrdinal(*pos.Instance, int64_t(1) << 40);
    EXPECT_EQ(root.Position, int64_t(1) << 40);

    TPropertyRef list = FindProperty(root, "List");
    // A collection property is reached through GetCollection, and GetObject on it throws.
    EXPECT_EQ(list.Info->GetCollection(root), &root.List);
    EXPECT_THROW(list.Info->GetObject(root), EPropertyError);
}

TEST(Persistent, CollectionsOwnOrderAndCopyTheirItems) {
    TSampleRoot root;
    for (int i = 0; i < 3; ++i) root.List.Add().FrameNumber = i;
    EXPECT_EQ(root.List[2].Index(), 2);
    EXPECT_EQ(root.List[2].Collection(), &root.List);
    // Move(0, 2) takes the first item out and puts it at index 2, so frames 0,1,2 become 1,2,0.
    // Insert(0) and Delete(1) then give 9,2,0.
    root.List.Move(0, 2);
    EXPECT_EQ(root.List[0].FrameNumber, 1);
    EXPECT_EQ(root.List[2].FrameNumber, 0);
    root.List.Insert(0).FrameNumber = 9;
    root.List.Delete(1);
    EXPECT_EQ(root.List.Count(), 3);
    EXPECT_EQ(root.List[0].FrameNumber, 9);

    try {
        // An out-of-range index throws EListError, and the message names the index.
        root.List.Items(3);
        ADD_FAILURE();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (3)");
    }

    root.List[1].Blob = {1, 2, 3};
    TSampleRoot copy;
    copy.List.Add();
    // Assign replaces the copy's own item with deep copies owned by the copy, and these keep their
    // Blob after the source's Blob is cleared.
    copy.Assign(root);
    ASSERT_EQ(copy.List.Count(), 3);
    EXPECT_NE(&copy.List[1], &root.List[1]);
    EXPECT_EQ(copy.List[1].Collection(), &copy.List);
    EXPECT_EQ(copy.List[1].Blob, (std::vector<uint8_t>{1, 2, 3}));
    root.List[1].Blob.clear();
    EXPECT_EQ(copy.List[1].Blob.size(), 3u);

    // Moving a collection points its items at the new owner, and later additions continue the
    // indexing.
    TSampleList moved = std::move(copy.List);
    EXPECT_EQ(moved.Count(), 3);
    EXPECT_EQ(moved[0].Collection(), &moved);
    EXPECT_EQ(moved.Add().Index(), 3);
}

TEST(Persistent, CollectionAssignRefusesOtherClassesAndKeepsItemsOnFailure) {
    TSampleList list;
    list.Add().FrameNumber = 5;
    TSampleInner inner;
    EXPECT_THROW(list.Assign(inner), EConvertError);

    // Items that cannot take the source's items leave the collection as it was.
    class TOtherItem : public TCollectionItem {};
    // TCollection is built from an item factory, and here the factory makes items of a different
    // class.
    TCollection foreign([] { return std::make_unique<TOtherItem>(); });
    foreign.Add();
    EXPECT_THROW(list.Assign(foreign), EConvertError);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0].FrameNumber, 5);
}

TEST(Persistent, BaseAssignNamesBothClasses) {
    TSampleInner a, b;
    try {
        a.Assign(b); // TSampleInner has no Assign of its own
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        // The message names the source class first and then the destination.
        EXPECT_STREQ(e.what(), "Cannot assign a TSampleInner to a TSampleInner");
    }
}

TEST(Persistent, EnumerationHelpers) {
    EXPECT_EQ(EnumName(SampleKind_B), "SampleKind_B");
    // An ordinal past the table gives an empty name. Name lookup ignores case but needs the whole
    // name.
    EXPECT_EQ(EnumName(static_cast<TSampleKind>(9)), "");
    EXPECT_EQ(EnumFromName<TSampleKind>("SAMPLEKIND_A"), SampleKind_A);
    EXPECT_FALSE(EnumFromName<TSampleKind>("SampleKind"));
    EXPECT_EQ(EnumTypeInfo<TSampleKind>().Count(), 3);
}
