// Numbered picture files as one sequence: "frame0005.bmp" starts a run at 5
// whose later members are "frame0006.bmp", "frame0007.bmp" and so on.
#pragma once

#include <cstdint>
#include <string>

namespace larkeen {

class TPictureSequence {
public:
    explicit TPictureSequence(const std::string& fileName);

    // The digits just before the extension give the start number and the
    // least number of digits; without digits the start is -1.
    int64_t StartNumber() const { return start_; }
    int Digits() const { return digits_; }
    bool IsNumbered() const { return start_ >= 0; }

    // The file of frame n (0 is the file the sequence was made from).
    std::string FileName(int64_t frame) const;
    // Frames from the start up to the first missing number, found by probing
    // in steps of 10000, 5000, 1000, ... 1; 1 for a file without a number.
    int64_t CountFrames() const;

private:
    std::string fileName_;
    std::string prefix_;
    std::string extension_;
    int64_t start_ = -1;
    int digits_ = 0;
};

} // namespace larkeen
