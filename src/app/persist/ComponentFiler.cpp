/*
 * Turns persistent objects into filer documents and back, and writes files by replacing them
 * whole. Saving walks the object's streamed entries into a TFilerObject and serialises it, either
 * as text or as a binary stream behind a resource header. Loading detects one of three forms:
 * headed binary, bare binary or text, which is converted to binary first. The binary stream is
 * then read, and each root property is applied to the object by name. Files are written to a
 * temporary file in the target's directory, synced and renamed over the target.
 */
#include "app/persist/ComponentFiler.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "MPEGEncoder/stream/LargeFileStream.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"

namespace larkeen {

// ---- Root --------------------------------------------------------------------------

const TPropList& TFilerRootComponent::Properties() const {
    using R = TFilerRootComponent;
    // Built once on first use and shared by every instance; the entries refer to members, not to
    // any one object.
    static const TPropList props{
        Prop::String("Name", &R::Name).Stored(&R::NameStored),
        Prop::Int("Tag", &R::Tag).Default(0),
    };
    return props;
}

// ---- Objects to documents ------------------------------------------------------------

namespace {

// Declared ahead because collections nest: CollectionValue and AppendEntries call each other.
void AppendEntries(TPersistent& obj, std::vector<TFilerProperty>& out);

// Each item becomes the list of its own stored properties, in index order.
TFilerValue CollectionValue(TCollection& collection) {
    TFilerValue v = TFilerValue::Collection();
    for (int i = 0; i < collection.Count(); ++i) {
        TFilerCollectionItem item;
        AppendEntries(collection.Items(i), item.Properties);
        v.Items.push_back(std::move(item));
    }
    return v;
}

// Binary entries are written only when they hold data. Every other entry is skipped when IsStored
// says it is not to be written.
void AppendEntries(TPersistent& obj, std::vector<TFilerProperty>& out) {
    ForEachStreamedEntry(obj, [&](const TStreamedEntry& e) {
        if (e.Binary) {
            if (e.Binary->HasData) out.push_back({e.Path, TFilerValue::Binary(e.Binary->Write())});
            return;
        }
        const TPropInfo& info = *e.Info;
        TPersistent& inst = *e.Instance;
        if (!info.IsStored(inst)) return;
        switch (info.Kind()) {
        case TPropKind::Integer:
        case TPropKind::Int64:
            out.push_back({e.Path, TFilerValue::Integer(info.GetOrdinal(inst))});
            break;
        // E.g. 4294967295 is written as -1.
        case TPropKind::Cardinal:
            // The same 32 bits as a signed number.
            out.push_back({e.Path, TFilerValue::Integer(
                                       static_cast<int32_t>(static_cast<uint32_t>(info.GetOrdinal(inst))))});
            break;
        case TPropKind::Boolean:
            out.push_back({e.Path, TFilerValue::Boolean(info.GetOrdinal(inst) != 0)});
            break;
        case TPropKind::Enumeration: {
            // A value outside the type has no name to write; readers keep their default.
            std::string_view name = info.GetEnumName(inst);
            if (!name.empty()) out.push_back({e.Path, TFilerValue::Ident(std::string(name))});
            break;
        }
        case TPropKind::Double:
            out.push_back({e.Path, TFilerValue::Extended(info.GetFloat(inst))});
            break;
        case TPropKind::String:
            out.push_back({e.Path, TFilerValue::String(info.GetString(inst))});
            break;
        case TPropKind::Collection:
            if (TCollection* c = info.GetCollection(inst)) out.push_back({e.Path, CollectionValue(*c)});
            break;
        case TPropKind::Object:
            break; // flattened by the walk
        }
    });
}

} // namespace

TFilerObject ObjectToFilerObject(const TPersistent& root) {
    // The walk needs DefineProperties, which is not const; writing changes nothing.
    auto& obj = const_cast<TPersistent&>(root);
    TFilerObject o;
    o.ClassName = std::string(root.ClassName());
    AppendEntries(obj, o.Properties);
    return o;
}

std::vector<uint8_t> WriteComponentStream(const TPersistent& root) {
    return WriteFilerObject(ObjectToFilerObject(root));
}

// ---- Documents to objects ------------------------------------------------------------

namespace {

// The value as the text form writes it, for messages.
std::string ValueText(const TFilerValue& v) {
    // Floats use 17 significant digits so the message shows the exact stored value, e.g. 0.1 as
    // 0.10000000000000001.
    if (v.IsInteger()) return std::to_string(v.Int);
    if (v.IsString()) return "'" + v.Text + "'";
    switch (v.Type) {
    case vaIdent:
        return v.Text;
    case vaFalse:
        return "False";
    case vaTrue:
        return "True";
    case vaExtended:
    case vaSingle:
    case vaCurrency:
    case vaDate:
        return Format("%.17g", v.Float);
    case vaBinary:
        return "{binary data}";
    case vaSet:
        return "[set]";
    case vaList:
        return "(list)";
    case vaCollection:
        return "<collection>";
    default:
        return "Null";
    }
}

// Returns false when the value's type does not suit the property.
bool SetPropertyValue(TPersistent& inst, const TPropInfo& info, const TFilerValue& v) {
    // Booleans also accept the identifiers True and False in any case. Doubles also accept
    // integers, e.g. 5 becomes 5.0.
    switch (info.Kind()) {
    case TPropKind::Integer:
    case TPropKind::Int64:
    case TPropKind::Cardinal:
        if (!v.IsInteger()) return false;
        info.SetOrdinal(inst, v.Int);
        break;
    case TPropKind::Boolean:
        if (v.Type == vaFalse || v.Type == vaTrue)
            info.SetOrdinal(inst, v.Type == vaTrue);
        else if (v.Type == vaIdent && (SameText(v.Text, "True") || SameText(v.Text, "False")))
            info.SetOrdinal(inst, SameText(v.Text, "True"));
        else
            return false;
        break;
    case TPropKind::Enumeration:
        if (v.Type != vaIdent) return false;
        info.SetEnumName(inst, v.Text);
        break;
    case TPropKind::Double:
        if (v.IsInteger())
            info.SetFloat(inst, static_cast<double>(v.Int));
        else if (v.Type == vaExtended || v.Type == vaSingle || v.Type == vaCurrency || v.Type == vaDate)
            info.SetFloat(inst, v.Float);
        else
            return false;
        break;
    case TPropKind::String:
        if (!v.IsString()) return false;
        info.SetString(inst, v.Text);
        break;
    case TPropKind::Collection:
        if (v.Type != vaCollection) return false;
        if (TCollection* c = info.GetCollection(inst)) {
            // Cleared first, so the document's items replace the existing ones rather than adding
            // to them. Each item's properties go through ApplyFilerProperty, so a bad item value
            // raises an error naming that item property.
            c->Clear();
            for (const auto& item : v.Items) {
                TCollectionItem& target = c->Add();
                for (const auto& p : item.Properties) ApplyFilerProperty(target, p);
            }
        }
        break;
    case TPropKind::Object:
        break; // an object is only ever written through its own properties
    }
    return true;
}

} // namespace

// A known property that refuses the value raises e.g. "invalid value 'abc' for Tag". An unknown
// name is ignored unless it carries binary data that a binary property of that name takes, so
// documents with extra properties still load.
void ApplyFilerProperty(TPersistent& root, const TFilerProperty& property) {
    const auto refuse = [&] {
        return EFilerPropertyError(
            Format("invalid value %s for %s", ValueText(property.Value).c_str(), property.Name.c_str()));
    };
    if (TPropertyRef ref = FindProperty(root, property.Name)) {
        bool suits = false;
        try {
            suits = SetPropertyValue(*ref.Instance, *ref.Info, property.Value);
        } catch (const EFilerPropertyError&) {
            throw; // an item of a collection: its own name says more
        } catch (const std::exception&) {
            throw refuse();
        }
        if (!suits) throw refuse();
        return;
    }
    if (property.Value.Type == vaBinary) {
        if (auto binary = FindBinaryProperty(root, property.Name)) {
            try {
                binary->Read(property.Value.Data);
            } catch (const std::exception&) {
                throw refuse();
            }
        }
    }
}

// Returns the bytes consumed: signature, object header, root properties, then child objects, which
// are read and dropped.
size_t ReadComponentStream(std::span<const uint8_t> componentStream, TPersistent& root) {
    TFilerBinaryReader r(componentStream);
    r.ReadSignature();
    r.ReadObjectHeader(); // the class name is not checked: a wrong kind of file reads as nothing
    while (!r.EndOfList()) ApplyFilerProperty(root, r.ReadProperty());
    r.ReadListEnd();
    while (!r.EndOfList()) r.ReadObject(1); // child objects have no place in these documents
    r.ReadListEnd();
    return r.Position();
}

// ---- Document files ------------------------------------------------------------------

std::vector<uint8_t> SaveDocumentToBytes(const TFilerRootComponent& root, bool asText) {
    std::vector<uint8_t> stream = WriteComponentStream(root);
    if (asText) {
        std::string text = ObjectBinaryToText(stream);
        return {text.begin(), text.end()};
    }
    // The resource header records the size in 32 bits, so larger streams are refused.
    if (stream.size() > static_cast<size_t>(INT32_MAX)) throw EWriteError("Document too large");
    std::vector<uint8_t> bytes =
        MakeResourceHeader(root.ResourceName(), static_cast<uint32_t>(stream.size()));
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    return bytes;
}

void SaveDocumentToStream(const TFilerRootComponent& root, TLargeStream& stream, bool asText) {
    std::vector<uint8_t> bytes = SaveDocumentToBytes(root, asText);
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void SaveDocumentToFile(const TFilerRootComponent& root, const std::string& fileName, bool asText) {
    WriteFileReplacing(fileName, SaveDocumentToBytes(root, asText));
}

size_t LoadDocumentFromBytes(TFilerRootComponent& root, std::span<const uint8_t> bytes) {
    // A document starting with these three bytes is taken to carry a resource header, which
    // SkipResourceHeader steps over. Anything without a binary signature is read as text and
    // counts as wholly consumed.
    const bool headed = bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 10 && bytes[2] == 0;
    if (headed) {
        auto offset = SkipResourceHeader(bytes);
        if (!offset) throw EReadError("Invalid stream format");
        return *offset + ReadComponentStream(bytes.subspan(*offset), root);
    }
    if (StartsWithSignature(bytes)) return ReadComponentStream(bytes, root);
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ReadComponentStream(ObjectTextToBinary(text), root);
    return bytes.size();
}

void LoadDocumentFromStream(TFilerRootComponent& root, TLargeStream& stream) {
    const int64_t start = stream.GetPosition();
    std::vector<uint8_t> bytes;
    constexpr int32_t kChunk = 65536;
    for (;;) {
        const size_t old = bytes.size();
        // The check comes before each read, so a stream that has already yielded kMaxDocumentSize
        // bytes is refused even if it would end there.
        if (static_cast<int64_t>(old) >= kMaxDocumentSize) throw EReadError("The file is too large");
        bytes.resize(old + kChunk);
        const int32_t n = stream.Read(bytes.data() + old, kChunk);
        bytes.resize(old + static_cast<size_t>(std::max(n, 0)));
        if (n <= 0) break;
    }
    const size_t used = LoadDocumentFromBytes(root, bytes);
    // Leaves the stream just past the document's bytes, so data after a binary document can still
    // be read. This happens only when the start position is known (not negative).
    if (start >= 0) stream.SetPosition(start + static_cast<int64_t>(used));
}

void LoadDocumentFromFile(TFilerRootComponent& root, const std::string& fileName) {
    TLargeFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    try {
        LoadDocumentFromStream(root, stream);
    } catch (const EFilerPropertyError& e) {
        // The file name is prefixed so the message says which document held the bad value.
        throw EFilerPropertyError(fileName + ": " + e.what());
    }
}

// ---- Replacing files -------------------------------------------------------------------

namespace {

// Together with the process id, this keeps temporary names apart across calls and processes.
std::atomic<uint32_t> replaceCounter{0};

// Closes and removes the temporary file unless it was handed over.
class TTempFileGuard {
public:
    ~TTempFileGuard() {
        if (fd >= 0) ::close(fd);
        if (!name.empty()) ::unlink(name.c_str());
    }
    int fd = -1;
    std::string name;
};

// Loops over partial writes and retries on EINTR; a write of 0 bytes counts as failure so the loop
// cannot spin.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

void WriteFileReplacing(const std::string& fileName, std::span<const uint8_t> bytes) {
    const auto createError = [&] { return EFCreateError(Format("Cannot create file %s", fileName.c_str())); };
    // A symbolic link stays and the file it points at is replaced.
    std::string target = fileName;
    std::error_code ec;
    // The link is resolved so the rename replaces the file it points at instead of the link
    // itself.
    if (std::filesystem::is_symlink(target, ec)) {
        auto resolved = std::filesystem::weakly_canonical(target, ec);
        if (!ec) target = resolved.string();
    }
    std::string dir = ExtractFilePath(target);
    // The temporary name is built as dir + "." + base, so dir has to end in a separator.
    if (dir.empty()) dir = "./";
    const std::string base = ExtractFileName(target);
    if (base.empty() || !DirectoryExists(dir)) throw createError();

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) throw createError();

    TTempFileGuard temp;
    // O_EXCL never opens an existing file. Up to 100 names are tried on EEXIST, and any other
    // error stops at once; e.g. base doc.lk in pid 1234 with counter 7 gives ./.doc.lk.1234.7.tmp.
    for (int attempt = 0; attempt < 100 && temp.fd < 0; ++attempt) {
        temp.name = dir + "." + base + Format(".%d.%u.tmp", static_cast<int>(::getpid()), ++replaceCounter);
        temp.fd = ::open(temp.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (temp.fd < 0 && errno != EEXIST) break;
    }
    if (temp.fd < 0) {
        // The file that exists under this name was not created here, so the guard must not unlink
        // it.
        temp.name.clear(); // not ours
        throw createError();
    }
    // A failure here is ignored. A new file keeps the 0666 of open, less the umask.
    if (exists) (void)::fchmod(temp.fd, old.st_mode & 07777); // keep the old file's permissions

    if (!WriteAll(temp.fd, bytes.data(), bytes.size()) || ::fsync(temp.fd) != 0)
        throw EWriteError(Format("Error writing to file %s", fileName.c_str()));
    // The guard gives up the descriptor before close, so a failed close is not repeated, while the
    // guard still unlinks the temporary file.
    const int fd = temp.fd;
    temp.fd = -1;
    if (::close(fd) != 0) throw EWriteError(Format("Error writing to file %s", fileName.c_str()));
    // The rename replaces the target in one step within the same directory, so readers see the old
    // file or the new one, never a partial one.
    if (::rename(temp.name.c_str(), target.c_str()) != 0) throw createError();
    // Now the target's name; clearing it keeps the guard from unlinking the new file.
    temp.name.clear();
}

} // namespace larkeen
