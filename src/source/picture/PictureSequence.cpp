/*
 * Treats numbered picture files as one sequence. The name is split into a prefix, the run of
 * digits before the extension, and the extension. A frame's name is rebuilt by adding the frame
 * number to the start number and zero-padding to the original digit count.
 */
#include "source/picture/PictureSequence.h"

#include <string>

#include "platform/Files.h"

namespace larkeen {

namespace {

// More digits than this are left in the name: the number must fit in 64 bits.
constexpr int kMaxDigits = 18;

} // namespace

// The extension begins at the last dot after the last slash. For "a/frame0005.bmp" this gives
// prefix "a/frame", extension ".bmp", 4 digits and a start of 5. At most 18 digits are taken,
// counting back from the extension.
TPictureSequence::TPictureSequence(const std::string& fileName) : fileName_(fileName) {
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    const size_t stemEnd =
        (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? dot : fileName.size();
    const size_t stemStart = slash == std::string::npos ? 0 : slash + 1;
    size_t first = stemEnd;
    while (first > stemStart && stemEnd - first < kMaxDigits && fileName[first - 1] >= '0' &&
           fileName[first - 1] <= '9')
        --first;
    if (first == stemEnd) return;
    prefix_ = fileName.substr(0, first);
    extension_ = fileName.substr(stemEnd);
    digits_ = static_cast<int>(stemEnd - first);
    start_ = std::stoll(fileName.substr(first, stemEnd - first));
}

std::string TPictureSequence::FileName(int64_t frame) const {
    if (!IsNumbered()) return fileName_;
    std::string number = std::to_string(start_ + frame);
    // Padding only widens the number; start 9999 with 4 digits and frame 1 gives "10000".
    if (static_cast<int>(number.size()) < digits_) number.insert(0, digits_ - number.size(), '0');
    return prefix_ + number + extension_;
}

int64_t TPictureSequence::CountFrames() const {
    if (!IsNumbered()) return 1;
    int64_t s = 0;
    // Each step size is added greedily while the file exists. If frames 0..122 exist, s goes 100,
    // 110, 120, 121, 122, and the count is 123.
    for (const int64_t step : {10000, 5000, 1000, 500, 100, 50, 10, 5, 1})
        while (FileExists(FileName(s + step))) s += step;
    return s + 1;
}

} // namespace larkeen
