// Long tool work (a join, a multiplex, a demultiplex) on a thread of its
// own, so the window stays responsive: the work reports its progress into a
// locked record that the window reads with a timer, and polls a stop request
// (raising EAbort). Finished arrives on the window's thread.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace larkeen {

// What the work sees of its task.
class TToolTaskControl {
public:
    // Raises EAbort once a stop was requested.
    void Report(double fraction, const std::string& text);
    void CheckStop() const;

private:
    friend class TToolTask;
    std::mutex lock_;
    double fraction_ = 0;
    std::string text_;
    std::atomic<bool> stop_{false};
};

class TToolTask : public QObject {
    Q_OBJECT
public:
    explicit TToolTask(QObject* parent = nullptr);
    // Stops running work and waits for it.
    ~TToolTask() override;

    void Start(std::function<void(TToolTaskControl&)> work);
    bool Running() const { return running_; }
    void RequestStop() { control_.stop_ = true; }
    bool StopRequested() const { return control_.stop_; }
    double Fraction();
    QString Text();
    // After Finished: empty when the work succeeded or was stopped.
    const QString& Error() const { return error_; }
    bool Stopped() const { return stopped_; }

signals:
    void Finished();

private:
    std::thread thread_;
    bool running_ = false;
    TToolTaskControl control_;
    QString error_;
    bool stopped_ = false;
};

} // namespace larkeen
