#include "MPEGEncoder/stream/SafeOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/Files.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

std::atomic<int32_t> partCounter{0};

[[noreturn]] void CannotCreate(const std::string& target) {
    throw EFCreateError(Format("Cannot create file %s", target.c_str()));
}

bool IsSpecialFile(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// ".<name>.<pid>-<n>.part" beside the target, claimed with O_EXCL so that two
// writers never share it. Hidden, so that a half-written file does not look
// like a finished one.
std::string ClaimPartName(const std::string& target) {
    std::string folder = ExtractFilePath(target);
    if (folder.empty()) folder = "./";
    if (!DirectoryExists(folder)) CannotCreate(target);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = folder + Format(".%s.%d-%d.part", ExtractFileName(target).c_str(),
                                                 static_cast<int>(::getpid()), ++partCounter);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) break;
    }
    CannotCreate(target);
}

} // namespace

TSafeOutputFile::TSafeOutputFile(const std::string& target) : target_(target) {
    if (target.empty() || target.back() == kPathDelim || DirectoryExists(target)) CannotCreate(target);
    temporary_ = IsSpecialFile(target) ? target : ClaimPartName(target);
    try {
        stream_ = std::make_unique<TLargeFileStream>(temporary_, fmCreate);
        buffered_ = std::make_unique<TLargeWriteBufferStream>(*stream_);
    } catch (const EFCreateError&) {
        if (temporary_ != target_) DeleteFile(temporary_);
        CannotCreate(target);
    }
}

TSafeOutputFile::~TSafeOutputFile() {
    if (!committed_) Discard();
}

void TSafeOutputFile::Discard() {
    buffered_.reset();
    stream_.reset();
    if (temporary_ != target_) DeleteFile(temporary_);
}

void TSafeOutputFile::Commit() {
    if (committed_) return;
    try {
        buffered_->Flush();
    } catch (...) {
        Discard();
        committed_ = true;
        throw;
    }
    // Closing reports nothing here: the writes themselves were checked.
    buffered_.reset();
    stream_.reset();
    if (temporary_ != target_ && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        DeleteFile(temporary_);
        committed_ = true;
        CannotCreate(target_);
    }
    committed_ = true;
}

} // namespace larkeen
