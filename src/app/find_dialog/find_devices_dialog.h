#pragma once
// "Find devices": scans an address range for devices on a port, on a thread
// of its own, and fills a table as they answer. Choosing a row (double click
// or Enter) hands its address and port to the window and closes the dialog.
// The window never waits on the scan: what the scan finds comes back through
// a queue of calls, and Stop only asks the scan to end.

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <functional>
#include <memory>
#include <thread>

#include "app/shared/call_queue.h"
#include "discovery/scan.h"

// Passes what the scan's threads report to the dialog's thread as copies in
// a queue of calls (call_queue.h): only values cross.
class TQueuedScanObserver : public IScanObserver {
 public:
  // What the dialog does with each report, on the thread this object was
  // made on.
  struct THandlers {
    std::function<void(const TFoundDevice&)> found;
    std::function<void(int done, int total)> progress;
    std::function<void()> finished;
  };
  void SetHandlers(THandlers handlers) { handlers_ = std::move(handlers); }

  void OnFound(const TFoundDevice& device) override {
    queue_.Post([this, device] { handlers_.found(device); });
  }
  void OnProgress(int done, int total) override {
    queue_.Post([this, done, total] { handlers_.progress(done, total); });
  }
  // From the scan's thread, once the scan has ended.
  void OnFinished() {
    queue_.Post([this] { handlers_.finished(); });
  }

 private:
  THandlers handlers_;
  TCallQueue queue_;
};

class TFindDevicesDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TFindDevicesDialog(QWidget* parent);
  // A scan still going is stopped and waited for (at most one echo wait).
  ~TFindDevicesDialog() override;

  QLineEdit* ERange;
  QLineEdit* EScanPort;
  QCheckBox* cbIdentify;
  QPushButton* BScan;
  QPushButton* BStop;
  QProgressBar* pbScan;
  QTableWidget* tvFound;
  QLabel* lStatus;

  // The range and port to offer, unless a scan is going.
  void Offer(const QString& range, int port);
  bool Scanning() const { return scan_ != nullptr; }
  // The texts from the catalogue as it reads now.
  void Retranslate();

  // The Scan button: checks the range and starts the scan.
  void StartScan();
  // The Stop button: asks the scan to end; returns at once.
  void StopScan();

  // Test hook: the echo and the waits of the type query the scan uses.
  TLanTimings& TypeQueryTimings() { return typeQuery_; }

 Q_SIGNALS:
  void DeviceChosen(const QString& address, int port);
  void ScanFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnFound(const TFoundDevice& device);
  void OnProgress(int done, int total);
  void OnFinished();
  void ChooseRow(int row);
  void ShowCounts();
  void SetScanningLook(bool scanning);

  TQueuedScanObserver observer_;
  std::unique_ptr<TScan> scan_;
  std::thread thread_;
  TLanTimings typeQuery_;
  int done_ = 0;
  int total_ = 0;
};
