// Little-endian byte building with RIFF chunks whose sizes are patched when
// they end, for the test files of the source readers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace larkeen::test {

class TByteWriter {
public:
    void U8(uint8_t v) { s_.push_back(static_cast<char>(v)); }
    void U16(uint16_t v) { Put(v, 2); }
    void U32(uint32_t v) { Put(v, 4); }
    void U64(uint64_t v) { Put(v, 8); }
    void FourCC(const std::string& id) { s_.append(id.substr(0, 4)); }
    void Bytes(const void* data, size_t size) { s_.append(static_cast<const char*>(data), size); }
    void Text(const std::string& text) { s_.append(text); }

    // Returns the position of the size field.
    size_t BeginChunk(const std::string& id) {
        FourCC(id);
        const size_t at = s_.size();
        U32(0);
        return at;
    }
    size_t BeginList(const std::string& id, const std::string& type) {
        const size_t at = BeginChunk(id);
        FourCC(type);
        return at;
    }
    // Patches the size and adds the pad byte of an odd-sized chunk.
    void EndChunk(size_t sizeAt) {
        const size_t size = s_.size() - sizeAt - 4;
        Patch32(sizeAt, static_cast<uint32_t>(size));
        if (size & 1) U8(0);
    }

    void Patch32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s_[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    void Patch64(size_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i) s_[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }

    size_t Size() const { return s_.size(); }
    const std::string& Text() const { return s_; }
    std::vector<uint8_t> Vector() const { return std::vector<uint8_t>(s_.begin(), s_.end()); }

private:
    void Put(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    std::string s_;
};

} // namespace larkeen::test
