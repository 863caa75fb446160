// Renders a filter dialog's preview pictures on a thread of its own, so the
// window never waits for a filter. Requests replace each other: only the
// newest one runs, and one that is running is interrupted (through the
// filter's progress event) when a newer one arrives.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/job/FilterPreview.h"

namespace larkeen {

struct TPreviewPictures {
    QImage Left, Right; // normally the source and the filtered picture
    QString Note;       // shown under the pictures (an error, a measure)
    int Request = 0;    // the request these answer
};

// Raised by a render that a newer request replaces.
struct TPreviewInterrupted {};

class TFilterPreviewWorker : public QObject {
    Q_OBJECT
public:
    // source may be null (no readable video): renders then get null.
    using TRender = std::function<TPreviewPictures(TFilterPreviewSource* source)>;

    explicit TFilterPreviewWorker(std::unique_ptr<TFilterPreviewSource> source, QObject* parent = nullptr);
    ~TFilterPreviewWorker() override;

    // Queues a render in place of any waiting one; returns its number.
    int Submit(TRender render);
    // The number of the last request submitted and of the last one answered.
    int Submitted() const { return submitted_; }
    int Answered() const { return answered_; }
    bool Idle() const { return answered_ == submitted_; }

    // For renders: raises TPreviewInterrupted when a newer request waits.
    void CheckInterrupted() const;
    // The filter's progress in the render running (position, maximum; 0, 0 when none).
    std::pair<int, int> Progress() const { return {progressPosition_.load(), progressMaximum_.load()}; }

signals:
    void Ready(const larkeen::TPreviewPictures& pictures);

private:
    void Run();

    std::unique_ptr<TFilterPreviewSource> source_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    TRender pending_;
    int pendingNumber_ = 0;
    bool stop_ = false;
    std::atomic<int> progressPosition_{0}, progressMaximum_{0};
    int submitted_ = 0; // GUI thread
    int answered_ = 0;  // GUI thread
    std::thread thread_;
};

} // namespace larkeen
