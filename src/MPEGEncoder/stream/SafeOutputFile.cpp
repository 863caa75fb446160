/*
 * Produces an output file by writing a hidden, uniquely named part file in the target's folder and
 * renaming it over the target in Commit. A target that exists and is not a regular file is written
 * in place. While the part file exists it is registered with RegisterPartialFile. The
 * constructor's failure path, Discard and a failed Commit delete it and unregister it. Data passes
 * through a write buffer stream over a file stream. committed_ marks the file as finished either
 * way, so Commit, Discard and the destructor act at most once.
 */
#include "MPEGEncoder/stream/SafeOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Files.h"
#include "platform/PartialFiles.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Shared by all targets in the process; together with the process id it keeps part names of
// different writers apart.
std::atomic<int32_t> partCounter{0};

// With the system's reason when there is one.
[[noreturn]] void CannotCreate(const std::string& target, int error = 0) {
    if (error == 0) throw EFCreateError(Format("Cannot create file %s", target.c_str()));
    throw EFCreateError(Format("Cannot create file %s (%s)", target.c_str(), std::strerror(error)));
}

bool IsSpecialFile(const std::string& name) {
    struct stat st {};
    // A name that does not exist counts as a regular file, so a new target gets a part file.
    return ::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// ".<name>.<pid>-<n>.part" beside the target, claimed with O_EXCL so that two
// writers never share it. Hidden, so that a half-written file does not look
// like a finished one.
std::string ClaimPartName(const std::string& target) {
    std::string folder = ExtractFilePath(target);
    if (folder.empty()) folder = "./";
    // A missing folder is reported with ENOENT's text rather than with whatever open would say.
    if (!DirectoryExists(folder)) CannotCreate(target, ENOENT);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = folder + Format(".%s.%d-%d.part", ExtractFileName(target).c_str(),
                                                 static_cast<int>(::getpid()), ++partCounter);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Only a name that is already taken leads to another attempt; any other failure of open is
        // final.
        if (errno != EEXIST) CannotCreate(target, errno);
    }
    CannotCreate(target, EEXIST);
}

} // namespace

TSafeOutputFile::TSafeOutputFile(const std::string& target) : target_(target) {
    // An empty name, a trailing delimiter or an existing folder cannot name a file; this error
    // carries no system reason.
    if (target.empty() || target.back() == kPathDelim || DirectoryExists(target)) CannotCreate(target);
    temporary_ = IsSpecialFile(target) ? target : ClaimPartName(target);
    if (!Direct()) {
        RegisterPartialFile(temporary_);
        // A replaced file keeps its permissions.
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0) ::chmod(temporary_.c_str(), st.st_mode & 07777);
    }
    try {
        stream_ = std::make_unique<TLargeFileStream>(temporary_, fmCreate);
        stream_->SetShownName(target_); // messages name the file the user asked for
        buffered_ = std::make_unique<TLargeWriteBufferStream>(*stream_);
    } catch (const EFCreateError&) {
        // errno is saved at once, before deleting the part file can change it.
        const int error = errno;
        if (!Direct()) {
            UnregisterPartialFile(temporary_);
            DeleteFile(temporary_);
        }
        CannotCreate(target, error);
    }
}

TSafeOutputFile::~TSafeOutputFile() {
    if (!committed_) Discard();
}

int64_t TSafeOutputFile::Size() {
    return buffered_ ? buffered_->GetSize() : -1;
}

void TSafeOutputFile::Discard() {
    if (committed_) return;
    committed_ = true;
    buffered_.reset();
    stream_.reset();
    if (!Direct()) {
        DeleteFile(temporary_);
        UnregisterPartialFile(temporary_);
    }
}

void TSafeOutputFile::Commit() {
    if (committed_) return;
    try {
        buffered_->Flush();
    } catch (...) {
        Discard();
        throw;
    }
    // Closing reports nothing here: the writes themselves were checked.
    buffered_.reset();
    stream_.reset();
    committed_ = true;
    if (Direct()) return;
    // rename replaces an existing target in one step within one file system, which is why the part
    // file sits in the target's folder.
    const bool renamed = std::rename(temporary_.c_str(), target_.c_str()) == 0;
    const int error = errno;
    if (!renamed) DeleteFile(temporary_);
    UnregisterPartialFile(temporary_);
    if (!renamed) CannotCreate(target_, error);
}

} // namespace larkeen
