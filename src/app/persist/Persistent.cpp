/*
 * Implements the runtime property tables behind persistence. TPropInfo checks a property's kind,
 * and for ordinals its range, before it calls the stored getter or setter. TPropList keeps
 * published properties in order and rejects a name that Find already matches. Path lookups walk
 * dotted names through Object properties. TPersistent::Assign hands off to the source's AssignTo
 * and raises EConvertError if no class handles the pair. TCollection owns items made by its
 * factory and keeps each item's back-pointer to the collection that holds it.
 */
#include "app/persist/Persistent.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Used in place of a break by the range checks; every setter that rejects a value raises this same
// error.
[[noreturn]] void InvalidValue() {
    throw EPropertyError("Invalid property value");
}

// Collects what an object declares in DefineProperties.
class TBinaryPropertyCollector : public TFiler {
public:
    // Only records each declaration, moving its procs into props; nothing here calls them.
    void DefineBinaryProperty(std::string_view name, TBinaryReadProc read, TBinaryWriteProc write,
                              bool hasData) override {
        props.push_back({std::string(name), std::move(read), std::move(write), hasData});
    }
    std::vector<TBinaryProperty> props;
};

} // namespace

// ---- TPropInfo -------------------------------------------------------------------

bool TPropInfo::IsOrdinal() const {
    // These kinds go through GetOrdinal/SetOrdinal as int64_t; Double, String, Object and
    // Collection have their own accessors.
    switch (kind_) {
    case TPropKind::Integer:
    case TPropKind::Int64:
    case TPropKind::Cardinal:
    case TPropKind::Boolean:
    case TPropKind::Enumeration:
        return true;
    default:
        return false;
    }
}

void TPropInfo::WrongKind() const {
    throw EPropertyError(Format("Invalid property type: %s", name_.c_str()));
}

void TPropInfo::CheckKind(TPropKind kind) const {
    if (kind_ != kind) WrongKind();
}

// The stored predicate wins first; a default is compared only for ordinal kinds, e.g. a Boolean
// with Default(0) currently false reads 0 and is not stored.
bool TPropInfo::IsStored(const TPersistent& instance) const {
    if (stored_ && !stored_(instance)) return false;
    if (default_ && IsOrdinal() && GetOrdinal(instance) == *default_) return false;
    return true;
}

int64_t TPropInfo::GetOrdinal(const TPersistent& instance) const {
    // Accepts any ordinal kind, not one exact kind, so callers can read all of them the same way.
    if (!IsOrdinal()) WrongKind();
    return getOrdinal_(instance);
}

// Each kind has its own accepted range before the setter runs; Int64 accepts everything.
void TPropInfo::SetOrdinal(TPersistent& instance, int64_t value) const {
    switch (kind_) {
    case TPropKind::Integer:
        if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
            InvalidValue();
        break;
    case TPropKind::Int64:
        break;
    case TPropKind::Cardinal:
        // Files hold Cardinals as signed 32-bit integers of the same bits.
        if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<uint32_t>::max())
            InvalidValue();
        // Wraps negatives to the same bits, e.g. -1 becomes 4294967295 before it reaches the
        // setter.
        value = static_cast<uint32_t>(value);
        break;
    case TPropKind::Boolean:
        if (value != 0 && value != 1) InvalidValue();
        break;
    case TPropKind::Enumeration:
        // Only ordinals 0..Count()-1 are valid, which needs enumType_ to be set for this kind.
        if (value < 0 || value >= enumType_->Count()) InvalidValue();
        break;
    default:
        WrongKind();
    }
    setOrdinal_(instance, value);
}

std::string_view TPropInfo::GetEnumName(const TPersistent& instance) const {
    CheckKind(TPropKind::Enumeration);
    return enumType_->NameOf(getOrdinal_(instance));
}

void TPropInfo::SetEnumName(TPersistent& instance, std::string_view valueName) const {
    CheckKind(TPropKind::Enumeration);
    // OrdinalOf only returns an index inside the type, so no second range check is needed before
    // setOrdinal_.
    auto ordinal = enumType_->OrdinalOf(valueName);
    if (!ordinal) InvalidValue();
    setOrdinal_(instance, *ordinal);
}

double TPropInfo::GetFloat(const TPersistent& instance) const {
    CheckKind(TPropKind::Double);
    return getFloat_(instance);
}

void TPropInfo::SetFloat(TPersistent& instance, double value) const {
    CheckKind(TPropKind::Double);
    setFloat_(instance, value);
}

std::string TPropInfo::GetString(const TPersistent& instance) const {
    CheckKind(TPropKind::String);
    return getString_(instance);
}

void TPropInfo::SetString(TPersistent& instance, std::string value) const {
    CheckKind(TPropKind::String);
    setString_(instance, std::move(value));
}

TPersistent* TPropInfo::GetObject(TPersistent& instance) const {
    CheckKind(TPropKind::Object);
    return getObject_(instance);
}

const TPersistent* TPropInfo::GetObject(const TPersistent& instance) const {
    CheckKind(TPropKind::Object);
    // The getter takes a non-const instance; constness comes back through the returned pointer
    // type.
    return getObject_(const_cast<TPersistent&>(instance));
}

TCollection* TPropInfo::GetCollection(TPersistent& instance) const {
    CheckKind(TPropKind::Collection);
    // Relies on a Collection-kind getter returning a TCollection; the kind check is the only guard
    // before the cast.
    return static_cast<TCollection*>(getObject_(instance));
}

const TCollection* TPropInfo::GetCollection(const TPersistent& instance) const {
    CheckKind(TPropKind::Collection);
    return static_cast<const TCollection*>(getObject_(const_cast<TPersistent&>(instance)));
}

// Rvalue-qualified so that it chains onto a temporary inside a TPropList initializer list.
TPropInfo TPropInfo::Default(int64_t value) && {
    default_ = value;
    return std::move(*this);
}

// ---- TPropList -------------------------------------------------------------------

TPropList::TPropList(std::initializer_list<TPropInfo> props) {
    for (const auto& p : props) Add(p);
}

// Inherited entries come first, so a derived table cannot redeclare an inherited name without Add
// throwing.
TPropList::TPropList(const TPropList& inherited, std::initializer_list<TPropInfo> props)
    : props_(inherited.props_) {
    for (const auto& p : props) Add(p);
}

void TPropList::Add(const TPropInfo& prop) {
    // A duplicate would make the second entry unreachable by name: a table typo.
    if (Find(prop.Name())) throw std::logic_error("duplicate published property " + prop.Name());
    props_.push_back(prop);
}

const TPropInfo* TPropList::Find(std::string_view name) const {
    // Linear search that returns the first match under SameText.
    for (const auto& p : props_)
        if (SameText(p.Name(), name)) return &p;
    return nullptr;
}

// ---- TPersistent -----------------------------------------------------------------

void TPersistent::Assign(const TPersistent& source) {
    // Double dispatch: the source decides how to copy itself; the base AssignTo reports the pair
    // as an error.
    source.AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& dest) const {
    dest.AssignError(this);
}

void TPersistent::AssignError(const TPersistent* source) const {
    // A null source is named "nil" in the message.
    std::string sourceName = source ? std::string(source->ClassName()) : std::string("nil");
    throw EConvertError(
        Format("Cannot assign a %s to a %s", sourceName.c_str(), std::string(ClassName()).c_str()));
}

const TPropList& TPersistent::Properties() const {
    // One shared empty list for classes that publish nothing.
    static const TPropList none;
    return none;
}

std::vector<TBinaryProperty> GetBinaryProperties(const TPersistent& obj) {
    TBinaryPropertyCollector collector;
    // DefineProperties is not const because its read procs change the object;
    // collecting only stores the procs.
    const_cast<TPersistent&>(obj).DefineProperties(collector);
    return std::move(collector.props);
}

// ---- Paths -----------------------------------------------------------------------

namespace {

// Splits off the last "."-separated part: {prefix, name}.
std::pair<std::string_view, std::string_view> SplitLast(std::string_view path) {
    // "Video.Rate" gives {"Video", "Rate"}; "Rate" gives {"", "Rate"}.
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return {{}, path};
    return {path.substr(0, dot), path.substr(dot + 1)};
}

} // namespace

// An empty path yields root itself; each part must name a non-null Object property, e.g. "A.B"
// follows A and then B.
TPersistent* FindObject(TPersistent& root, std::string_view path) {
    TPersistent* obj = &root;
    while (!path.empty()) {
        size_t dot = path.find('.');
        std::string_view part = path.substr(0, dot);
        const TPropInfo* info = obj->Properties().Find(part);
        if (!info || info->Kind() != TPropKind::Object) return nullptr;
        obj = info->GetObject(*obj);
        if (!obj) return nullptr;
        path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
        if (dot != std::string_view::npos && path.empty()) return nullptr; // trailing "."
    }
    return obj;
}

TPropertyRef FindProperty(TPersistent& root, std::string_view path) {
    auto [prefix, name] = SplitLast(path);
    // Rejects "A." (empty name) and ".X", where prefix is empty but the path had a dot; without
    // this ".X" would resolve against root.
    if (name.empty() || (prefix.empty() && path.size() != name.size())) return {};
    TPersistent* owner = FindObject(root, prefix);
    if (!owner) return {};
    const TPropInfo* info = owner->Properties().Find(name);
    if (!info) return {};
    return {owner, info};
}

std::optional<TBinaryProperty> FindBinaryProperty(TPersistent& root, std::string_view path) {
    auto [prefix, name] = SplitLast(path);
    if (name.empty() || (prefix.empty() && path.size() != name.size())) return std::nullopt;
    TPersistent* owner = FindObject(root, prefix);
    if (!owner) return std::nullopt;
    // The list is built afresh on each call, so the match can be moved out.
    for (auto& b : GetBinaryProperties(*owner))
        if (SameText(b.Name, name)) return std::move(b);
    return std::nullopt;
}

// Depth-first, with published properties before binary ones; Object properties are not visited
// themselves but expanded with "name." added to the prefix, and null children are skipped.
void ForEachStreamedEntry(TPersistent& obj, const std::function<void(const TStreamedEntry&)>& visit,
                          const std::string& prefix) {
    for (const TPropInfo& info : obj.Properties()) {
        std::string path = prefix + info.Name();
        if (info.Kind() == TPropKind::Object) {
            if (TPersistent* child = info.GetObject(obj)) ForEachStreamedEntry(*child, visit, path + ".");
            continue;
        }
        visit({path, &obj, &info, nullptr});
    }
    for (const TBinaryProperty& b : GetBinaryProperties(obj)) visit({prefix + b.Name, &obj, nullptr, &b});
}

// ---- Collections -----------------------------------------------------------------

int TCollectionItem::Index() const {
    // An item that no collection holds reports -1.
    return collection_ ? collection_->IndexOf(*this) : -1;
}

TCollection::TCollection(TItemFactory factory) : factory_(std::move(factory)) {}

// The factory is copied before Assign so that new items come from the same item class.
TCollection::TCollection(const TCollection& other) : TPersistent(), factory_(other.factory_) {
    Assign(other);
}

TCollection& TCollection::operator=(const TCollection& other) {
    if (this != &other) Assign(other);
    return *this;
}

TCollection::TCollection(TCollection&& other)
    : TPersistent(), factory_(other.factory_), items_(std::move(other.items_)) {
    // Clears the moved-from vector so it is reliably empty, then points every moved item back at
    // this collection.
    other.items_.clear();
    Adopt();
}

TCollection& TCollection::operator=(TCollection&& other) noexcept {
    if (this != &other) {
        // The factory stays: it decides this collection's item class.
        items_ = std::move(other.items_);
        other.items_.clear();
        Adopt();
    }
    return *this;
}

void TCollection::Adopt() {
    for (auto& item : items_) item->collection_ = this;
}

// A non-collection source falls back to the AssignTo dispatch.
void TCollection::Assign(const TPersistent& source) {
    const auto* src = dynamic_cast<const TCollection*>(&source);
    if (!src) {
        TPersistent::Assign(source);
        return;
    }
    if (src == this) return;
    // Built aside so that a failing item leaves this collection unchanged.
    std::vector<std::unique_ptr<TCollectionItem>> copy;
    copy.reserve(src->items_.size());
    // Items are made by this collection's factory and then copied from each source item, so each
    // item class must accept the other's items in Assign.
    for (const auto& item : src->items_) {
        copy.push_back(factory_());
        copy.back()->Assign(*item);
    }
    items_ = std::move(copy);
    Adopt();
}

void TCollection::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
}

TCollectionItem& TCollection::Items(int index) {
    CheckIndex(index);
    return *items_[static_cast<size_t>(index)];
}

const TCollectionItem& TCollection::Items(int index) const {
    CheckIndex(index);
    return *items_[static_cast<size_t>(index)];
}

TCollectionItem& TCollection::Add() {
    return Insert(Count());
}

TCollectionItem& TCollection::Insert(int index) {
    // index == Count() appends; any other index must already exist.
    if (index != Count()) CheckIndex(index);
    auto item = factory_();
    // The back-pointer is set before insertion so the item is owned as soon as it is in items_.
    item->collection_ = this;
    auto it = items_.insert(items_.begin() + index, std::move(item));
    return **it;
}

void TCollection::Delete(int index) {
    CheckIndex(index);
    // Erasing the unique_ptr destroys the item, so references to it are left dangling.
    items_.erase(items_.begin() + index);
}

// toIndex is a position after removal: with [a,b,c], Move(0,2) removes a to give [b,c] and inserts
// at 2, giving [b,c,a].
void TCollection::Move(int fromIndex, int toIndex) {
    CheckIndex(fromIndex);
    CheckIndex(toIndex);
    auto item = std::move(items_[static_cast<size_t>(fromIndex)]);
    items_.erase(items_.begin() + fromIndex);
    items_.insert(items_.begin() + toIndex, std::move(item));
}

int TCollection::IndexOf(const TCollectionItem& item) const {
    // Matches by address, not by value, so only an item held by this collection is found.
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == &item) return static_cast<int>(i);
    return -1;
}

} // namespace larkeen
