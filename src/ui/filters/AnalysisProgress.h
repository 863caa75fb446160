// Long analyses started from a filter dialog (the telecine search, the scene
// scan, the peak measurement, the ghost search) run on a thread of their own
// while a progress dialog shows "%d/%d" and the time remaining; its Cancel
// button interrupts the analysis through its progress callback.
#pragma once

#include <QString>
#include <functional>

#include "app/job/FilterAnalysis.h"

class QWidget;

namespace larkeen {

// Runs work(progress) and waits for it with the event loop running. Returns
// false when the user interrupted it; the work's exceptions are raised here.
bool RunAnalysis(QWidget* parent, const QString& title,
                 const std::function<void(const TAnalysisProgress&)>& work);

// "Time remaining: %d:%.2d" for the work done after elapsedMs.
QString TimeRemainingText(int64_t done, int64_t total, int64_t elapsedMs);

} // namespace larkeen
