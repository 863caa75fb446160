// Persistable objects with published properties: each class lists its
// properties in an ordered table (the order is the file format), with typed
// accessors built from member pointers, so that documents can be written and
// read by property path ("Job.MPEG.Video.Width") without knowing the classes.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/persist/EnumTypeInfo.h"
#include "platform/Exceptions.h"

namespace larkeen {

class TPersistent;
class TCollection;
class TCollectionItem;
class TFiler;

// A property accessed with the wrong kind, or given a value it cannot hold.
class EPropertyError : public Exception {
    using Exception::Exception;
};

// A collection index outside 0..Count-1.
class EListError : public Exception {
    using Exception::Exception;
};

enum class TPropKind : uint8_t {
    Integer,     // int32_t
    Int64,       // int64_t
    Cardinal,    // uint32_t (files hold it as a signed 32-bit integer of the same bits)
    Boolean,     // bool
    Double,      // double
    String,      // std::string
    Enumeration, // an enumeration with TEnumTraits; stored by value name
    Object,      // an owned TPersistent; its properties are streamed under "Name."
    Collection,  // an owned TCollection; streamed as one list-valued entry
};

// One published property: name, kind, optional declared default and accessors.
// Accessors take the owning object as TPersistent and must only be used with
// objects whose Properties() returned this descriptor.
class TPropInfo {
public:
    const std::string& Name() const { return name_; }
    TPropKind Kind() const { return kind_; }
    // Integer, Int64, Cardinal, Boolean and Enumeration.
    bool IsOrdinal() const;
    // The value names of an Enumeration property; null for other kinds.
    const TEnumTypeInfo* EnumType() const { return enumType_; }
    // The declared default of an ordinal property (written only when the value differs).
    std::optional<int64_t> DefaultValue() const { return default_; }

    // Whether a writer puts this property into a file: false when the stored
    // predicate says so, or when an ordinal equals its declared default.
    // Object and Collection properties are always stored.
    bool IsStored(const TPersistent& instance) const;

    // Ordinal kinds. Boolean is 0/1, Enumeration its ordinal, Cardinal 0..2^32-1.
    // SetOrdinal raises EPropertyError for a value the property cannot hold
    // (Cardinal also takes -2^31..-1 as the same 32 bits).
    int64_t GetOrdinal(const TPersistent& instance) const;
    void SetOrdinal(TPersistent& instance, int64_t value) const;

    // Enumeration: by value name; unknown names raise EPropertyError.
    std::string_view GetEnumName(const TPersistent& instance) const;
    void SetEnumName(TPersistent& instance, std::string_view valueName) const;

    double GetFloat(const TPersistent& instance) const;
    void SetFloat(TPersistent& instance, double value) const;

    std::string GetString(const TPersistent& instance) const;
    void SetString(TPersistent& instance, std::string value) const;

    // Object: the owned object (may be null for an unset pointer member).
    TPersistent* GetObject(TPersistent& instance) const;
    const TPersistent* GetObject(const TPersistent& instance) const;

    // Collection: the owned collection.
    TCollection* GetCollection(TPersistent& instance) const;
    const TCollection* GetCollection(const TPersistent& instance) const;

    // Builders, used when a class declares its table.
    TPropInfo Default(int64_t value) &&;
    template <class T>
    TPropInfo Stored(bool (T::*predicate)() const) && {
        stored_ = [predicate](const TPersistent& o) { return (static_cast<const T&>(o).*predicate)(); };
        return std::move(*this);
    }

private:
    friend struct Prop;
    TPropInfo(std::string name, TPropKind kind) : name_(std::move(name)), kind_(kind) {}
    [[noreturn]] void WrongKind() const;
    void CheckKind(TPropKind kind) const;

    std::string name_;
    TPropKind kind_;
    const TEnumTypeInfo* enumType_ = nullptr;
    std::optional<int64_t> default_;
    std::function<bool(const TPersistent&)> stored_;
    std::function<int64_t(const TPersistent&)> getOrdinal_;
    std::function<void(TPersistent&, int64_t)> setOrdinal_; // value already range-checked
    std::function<double(const TPersistent&)> getFloat_;
    std::function<void(TPersistent&, double)> setFloat_;
    std::function<std::string(const TPersistent&)> getString_;
    std::function<void(TPersistent&, std::string)> setString_;
    std::function<TPersistent*(TPersistent&)> getObject_; // Object and Collection
};

// A class's published properties in declaration order.
class TPropList {
public:
    TPropList() = default;
    TPropList(std::initializer_list<TPropInfo> props);
    // The inherited class's properties come first, as in the file.
    TPropList(const TPropList& inherited, std::initializer_list<TPropInfo> props);

    int Count() const { return static_cast<int>(props_.size()); }
    const TPropInfo& operator[](int index) const { return props_[static_cast<size_t>(index)]; }
    auto begin() const { return props_.begin(); }
    auto end() const { return props_.end(); }
    // Case-insensitive, as property names are identifiers; null when absent.
    const TPropInfo* Find(std::string_view name) const;

private:
    void Add(const TPropInfo& prop);
    std::vector<TPropInfo> props_;
};

// ---- Extra binary properties -------------------------------------------------

using TBinaryReadProc = std::function<void(std::span<const uint8_t> data)>;
using TBinaryWriteProc = std::function<std::vector<uint8_t>()>;

// What DefineProperties talks to; the file reader and writer implement it.
class TFiler {
public:
    virtual ~TFiler() = default;
    // hasData false: the property is not written (it is still read when present).
    // A read proc may raise for data it cannot take; the object keeps its value.
    virtual void DefineBinaryProperty(std::string_view name, TBinaryReadProc read, TBinaryWriteProc write,
                                      bool hasData) = 0;
};

struct TBinaryProperty {
    std::string Name;
    TBinaryReadProc Read;
    TBinaryWriteProc Write;
    bool HasData = false;
};

// ---- The persistable base ------------------------------------------------------

class TPersistent {
public:
    virtual ~TPersistent() = default;

    virtual std::string_view ClassName() const { return "TPersistent"; }
    // Copies every field of source. The base hands over to source.AssignTo, whose
    // default raises EConvertError "Cannot assign a <source class> to a <this class>".
    virtual void Assign(const TPersistent& source);
    virtual const TPropList& Properties() const;
    // Declares extra binary properties, written after the published ones.
    virtual void DefineProperties(TFiler& filer) {}

protected:
    TPersistent() = default;
    TPersistent(const TPersistent&) = default;
    TPersistent& operator=(const TPersistent&) = default;

    virtual void AssignTo(TPersistent& dest) const;
    [[noreturn]] void AssignError(const TPersistent* source) const;
};

// The binary properties obj declares, in declaration order. The procs capture
// obj; the writers do not change it.
std::vector<TBinaryProperty> GetBinaryProperties(const TPersistent& obj);

// ---- Paths ---------------------------------------------------------------------

struct TPropertyRef {
    TPersistent* Instance = nullptr; // the object that owns the property
    const TPropInfo* Info = nullptr;
    explicit operator bool() const { return Info != nullptr; }
};

// Resolves "A.B.Name" through Object properties from root; empty when any part is
// missing or a prefix part is not an Object property. Case-insensitive.
TPropertyRef FindProperty(TPersistent& root, std::string_view path);
// The object at "A.B" (root itself for an empty path); null when not found.
TPersistent* FindObject(TPersistent& root, std::string_view path);
// A binary property by path ("Video.QuantizeMatrix_Intra"), declared by the object at the prefix.
std::optional<TBinaryProperty> FindBinaryProperty(TPersistent& root, std::string_view path);

// One entry of an object as a file holds it (before the stored/has-data rules).
struct TStreamedEntry {
    std::string Path;                        // prefix + name, e.g. "Video.Width"
    TPersistent* Instance = nullptr;         // owner of the property
    const TPropInfo* Info = nullptr;         // published property, or null for a binary one
    const TBinaryProperty* Binary = nullptr; // binary property, or null
};

// Visits obj's entries in file order: published properties in table order, an
// Object property replaced by its own entries under "Name." (recursively), a
// Collection property as one entry; then obj's binary properties. Entries whose
// property is not stored (IsStored, HasData) are visited too: the writer skips them.
void ForEachStreamedEntry(TPersistent& obj, const std::function<void(const TStreamedEntry&)>& visit,
                          const std::string& prefix = {});

// ---- Collections ---------------------------------------------------------------

class TCollectionItem : public TPersistent {
public:
    std::string_view ClassName() const override { return "TCollectionItem"; }
    TCollection* Collection() const { return collection_; }
    // Position in the owning collection, -1 when it has none.
    int Index() const;

protected:
    TCollectionItem() = default;
    // Copies never take over the owner: a copy belongs to no collection and an
    // assigned item stays in its own.
    TCollectionItem(const TCollectionItem&) : TPersistent() {}
    TCollectionItem& operator=(const TCollectionItem&) { return *this; }

private:
    friend class TCollection;
    TCollection* collection_ = nullptr;
};

// An ordered list of owned items made by a factory. Copying and Assign are deep
// (items are created by this collection's factory and assigned from the source's).
class TCollection : public TPersistent {
public:
    using TItemFactory = std::function<std::unique_ptr<TCollectionItem>()>;

    explicit TCollection(TItemFactory factory);
    TCollection(const TCollection& other);
    TCollection& operator=(const TCollection& other);
    TCollection(TCollection&& other);
    TCollection& operator=(TCollection&& other) noexcept;
    ~TCollection() override = default;

    std::string_view ClassName() const override { return "TCollection"; }
    // Any collection: this one is emptied, then gets one item per source item.
    void Assign(const TPersistent& source) override;

    int Count() const { return static_cast<int>(items_.size()); }
    // Indexes outside 0..Count-1 raise EListError "List index out of bounds (%d)".
    TCollectionItem& Items(int index);
    const TCollectionItem& Items(int index) const;
    TCollectionItem& Add();
    TCollectionItem& Insert(int index); // 0..Count
    void Delete(int index);
    void Move(int fromIndex, int toIndex);
    void Clear() { items_.clear(); }
    int IndexOf(const TCollectionItem& item) const;

private:
    void CheckIndex(int index) const;
    void Adopt(); // points every item at this collection

    TItemFactory factory_;
    std::vector<std::unique_ptr<TCollectionItem>> items_;
};

// A collection of one item class.
template <class TItem>
class TCollectionOf : public TCollection {
    static_assert(std::derived_from<TItem, TCollectionItem>);

public:
    TCollectionOf() : TCollection([] { return std::make_unique<TItem>(); }) {}

    TItem& Add() { return static_cast<TItem&>(TCollection::Add()); }
    TItem& Insert(int index) { return static_cast<TItem&>(TCollection::Insert(index)); }
    TItem& Items(int index) { return static_cast<TItem&>(TCollection::Items(index)); }
    const TItem& Items(int index) const { return static_cast<const TItem&>(TCollection::Items(index)); }
    TItem& operator[](int index) { return Items(index); }
    const TItem& operator[](int index) const { return Items(index); }
};

// ---- Building property tables --------------------------------------------------

// Each function makes one descriptor from a member pointer (or a getter/setter
// pair), e.g. Prop::Int("Width", &TMPEGVideoConfig::Width).
struct Prop {
    template <class T>
    static TPropInfo Int(std::string name, int32_t T::*field) {
        return Ordinal<T, int32_t>(std::move(name), TPropKind::Integer, Field(field));
    }
    template <class T, class G, class S>
    static TPropInfo Int(std::string name, G (T::*get)() const, void (T::*set)(S)) {
        return Ordinal<T, int32_t>(std::move(name), TPropKind::Integer, Methods(get, set));
    }
    template <class T>
    static TPropInfo Int64(std::string name, int64_t T::*field) {
        return Ordinal<T, int64_t>(std::move(name), TPropKind::Int64, Field(field));
    }
    template <class T>
    static TPropInfo Cardinal(std::string name, uint32_t T::*field) {
        return Ordinal<T, uint32_t>(std::move(name), TPropKind::Cardinal, Field(field));
    }
    template <class T>
    static TPropInfo Bool(std::string name, bool T::*field) {
        return Ordinal<T, bool>(std::move(name), TPropKind::Boolean, Field(field));
    }
    template <class T, class G, class S>
    static TPropInfo Bool(std::string name, G (T::*get)() const, void (T::*set)(S)) {
        return Ordinal<T, bool>(std::move(name), TPropKind::Boolean, Methods(get, set));
    }
    template <class T, PersistedEnum E>
    static TPropInfo Enum(std::string name, E T::*field) {
        TPropInfo p = Ordinal<T, E>(std::move(name), TPropKind::Enumeration, Field(field));
        p.enumType_ = &EnumTypeInfo<E>();
        return p;
    }
    template <class T>
    static TPropInfo Double(std::string name, double T::*field) {
        return Float<T>(std::move(name), Field(field));
    }
    template <class T, class G, class S>
    static TPropInfo Double(std::string name, G (T::*get)() const, void (T::*set)(S)) {
        return Float<T>(std::move(name), Methods(get, set));
    }
    template <class T>
    static TPropInfo String(std::string name, std::string T::*field) {
        return Text<T>(std::move(name), Field(field));
    }
    template <class T, class G, class S>
    static TPropInfo String(std::string name, G (T::*get)() const, void (T::*set)(S)) {
        return Text<T>(std::move(name), Methods(get, set));
    }
    template <class T, std::derived_from<TPersistent> O>
    static TPropInfo Object(std::string name, O T::*field) {
        TPropInfo p(std::move(name), TPropKind::Object);
        p.getObject_ = [field](TPersistent& o) -> TPersistent* { return &(static_cast<T&>(o).*field); };
        return p;
    }
    template <class T, std::derived_from<TPersistent> O>
    static TPropInfo Object(std::string name, std::unique_ptr<O> T::*field) {
        TPropInfo p(std::move(name), TPropKind::Object);
        p.getObject_ = [field](TPersistent& o) -> TPersistent* { return (static_cast<T&>(o).*field).get(); };
        return p;
    }
    template <class T, std::derived_from<TCollection> C>
    static TPropInfo Collection(std::string name, C T::*field) {
        TPropInfo p(std::move(name), TPropKind::Collection);
        p.getObject_ = [field](TPersistent& o) -> TPersistent* { return &(static_cast<T&>(o).*field); };
        return p;
    }

private:
    template <class T, class V>
    struct TFieldAccess {
        V T::*field;
        V Get(const T& o) const { return o.*field; }
        void Set(T& o, V v) const { o.*field = std::move(v); }
    };
    template <class T, class G, class S>
    struct TMethodAccess {
        G (T::*get)() const;
        void (T::*set)(S);
        auto Get(const T& o) const { return (o.*get)(); }
        template <class V>
        void Set(T& o, V&& v) const {
            (o.*set)(std::forward<V>(v));
        }
    };
    template <class T, class V>
    static TFieldAccess<T, V> Field(V T::*field) {
        return {field};
    }
    template <class T, class G, class S>
    static TMethodAccess<T, G, S> Methods(G (T::*get)() const, void (T::*set)(S)) {
        return {get, set};
    }

    template <class T, class V, class A>
    static TPropInfo Ordinal(std::string name, TPropKind kind, A access) {
        static_assert(std::derived_from<T, TPersistent>);
        TPropInfo p(std::move(name), kind);
        p.getOrdinal_ = [access](const TPersistent& o) {
            return static_cast<int64_t>(static_cast<V>(access.Get(static_cast<const T&>(o))));
        };
        p.setOrdinal_ = [access](TPersistent& o, int64_t v) {
            access.Set(static_cast<T&>(o), static_cast<V>(v));
        };
        return p;
    }
    template <class T, class A>
    static TPropInfo Float(std::string name, A access) {
        static_assert(std::derived_from<T, TPersistent>);
        TPropInfo p(std::move(name), TPropKind::Double);
        p.getFloat_ = [access](const TPersistent& o) {
            return static_cast<double>(access.Get(static_cast<const T&>(o)));
        };
        p.setFloat_ = [access](TPersistent& o, double v) { access.Set(static_cast<T&>(o), v); };
        return p;
    }
    template <class T, class A>
    static TPropInfo Text(std::string name, A access) {
        static_assert(std::derived_from<T, TPersistent>);
        TPropInfo p(std::move(name), TPropKind::String);
        p.getString_ = [access](const TPersistent& o) {
            return std::string(access.Get(static_cast<const T&>(o)));
        };
        p.setString_ = [access](TPersistent& o, std::string v) {
            access.Set(static_cast<T&>(o), std::move(v));
        };
        return p;
    }
};

} // namespace larkeen
