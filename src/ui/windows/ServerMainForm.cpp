/*
 * Keeps a TZOLPServer running for as long as the window exists: the constructor starts it and puts
 * the local address and listening port in the title, and the destructor stops it. A timer calls
 * UpdateRows every kServerWindowRefreshMs; it compares the server's change count and stream count
 * with what is shown, then either rebuilds the rows or rewrites their texts.
 */
#include "ui/windows/ServerMainForm.h"

#include <QHeaderView>
#include <QMenuBar>
#include <QTimer>
#include <QTreeWidget>

#include "app/driver/Version.h"
#include "network/NWLib.h"
#include "network/ServerWindowRows.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// The address others reach this computer by, as text; the host name when
// it does not resolve.
std::string LocalAddressText() {
    const std::string host = NWLocalHostName();
    try {
        const int64_t address = NWNameToAddress(host);
        // A negative address and a thrown error both fall back to the host name.
        if (address >= 0) return NWAddressToText(static_cast<TNWAddress>(address));
    } catch (const std::exception&) {
    }
    return host;
}

} // namespace

TServerMainForm::TServerMainForm(TZOLPServerOptions options, QWidget* parent)
    : QMainWindow(parent), server_(std::make_unique<TZOLPServer>(std::move(options))) {
    const QString caption = QString(kApplicationTitle) + " encode server";
    // Started before the title is built, because the title shows the port the running server
    // listens on.
    server_->Start();
    setWindowTitle(
        QString::fromStdString(Format("%s - %s:%d", caption.toStdString().c_str(), LocalAddressText().c_str(),
                                      static_cast<int>(server_->ListenPort()))));
    QMenu* configure = menuBar()->addMenu("&Configure");
    configure->addAction("Nothing yet.")->setEnabled(false);
    rows_ = new QTreeWidget(this);
    rows_->setRootIsDecorated(false);
    QStringList headers;
    for (const char* name : kServerWindowColumnNames) headers << name;
    rows_->setHeaderLabels(headers);
    rows_->header()->resizeSection(0, 140);
    setCentralWidget(rows_);
    timer_ = new QTimer(this);
    timer_->setInterval(kServerWindowRefreshMs);
    connect(timer_, &QTimer::timeout, this, &TServerMainForm::UpdateRows);
    timer_->start();
    resize(640, 280);
}

TServerMainForm::~TServerMainForm() {
    // Refreshes stop before the server closes its connections.
    timer_->stop();
    server_->Stop();
}

void TServerMainForm::UpdateRows() {
    const int64_t changes = server_->ChangeCount();
    const std::vector<TZOLPServerStreamInfo> infos = server_->StreamInfos();
    // Streams came or went: the rows are built anew; otherwise the figures change in place.
    if (changes != shownChanges_ || rows_->topLevelItemCount() != static_cast<int>(infos.size())) {
        shownChanges_ = changes;
        rows_->clear();
        // New rows are empty; the loop below fills every column of each one.
        for (size_t i = 0; i < infos.size(); ++i) new QTreeWidgetItem(rows_);
    }
    for (size_t i = 0; i < infos.size(); ++i) {
        QTreeWidgetItem* row = rows_->topLevelItem(static_cast<int>(i));
        const auto texts = ServerWindowRowTexts(infos[i]);
        for (int c = 0; c < kServerWindowColumns; ++c) row->setText(c, QString::fromStdString(texts[c]));
    }
}

} // namespace larkeen

#include "moc_ServerMainForm.cpp"
