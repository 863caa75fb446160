// The encode server's window: the server listens while the window is open,
// and a row per open stream of every connection shows who encodes what and
// how far it got. A timer rebuilds the rows when streams came or went and
// updates them in place otherwise.
#pragma once

#include <QMainWindow>
#include <memory>

#include "network/NetworkEncode_Server.h"

class QTimer;
class QTreeWidget;

namespace larkeen {

// The rows' refresh.
constexpr int kServerWindowRefreshMs = 500;

class TServerMainForm : public QMainWindow {
    Q_OBJECT
public:
    // Starts the server: raises "Unable to use port %d" when it cannot listen.
    explicit TServerMainForm(TZOLPServerOptions options, QWidget* parent = nullptr);
    // Stops the server: every connection is closed.
    ~TServerMainForm() override;

    TZOLPServer& Server() { return *server_; }
    QTreeWidget* Rows() const { return rows_; }
    // Reads the server's streams now (the timer does it on its own).
    void UpdateRows();

private:
    std::unique_ptr<TZOLPServer> server_;
    QTreeWidget* rows_;
    QTimer* timer_;
    int64_t shownChanges_ = -1;
};

} // namespace larkeen
