// The main window's construction order, its life from show to close, and the
// binding of control events to their handlers.
#include "app/main_window/f_root.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QScreen>
#include <QTranslator>

#include "app/main_window/error_report.h"
#include "app/main_window/run_controller.h"
#include "app/main_window/window_journal.h"
#include "app/shared/platform_services.h"
#include "common/file_version.h"
#include "firmware/device_types.h"
#include "firmware/firmware_image.h"
#include "lang/ulngstrings.h"
#include "lang/utlanguagechanger.h"
#include "links/serial_link.h"
#include "settings/k_cfg.h"
#include "settings/key_store.h"

TFRoot* FRoot = nullptr;

TFRoot::TFRoot(const TFRootServices& services, QWidget* parent)
    : QWidget(parent), services_(services) {
  BuildControls();
  BuildFindDevices();
  BuildStation();
  ApplyLook();
  SetTabOrder();
  InitialisePresetCompletion();

  settings_ = std::make_unique<K_CFG>(KeyStore());
  languageChanger_ = std::make_unique<TLanguageChanger>();
  comPort_ = std::make_unique<SerialLink>();
  journal_ = std::make_unique<TWindowJournal>(*this);
  runs_ = std::make_unique<TRunController>(*this, *journal_);

  // The address fields start with the settings record's default address;
  // the stored settings replace it when the window is shown.
  QLineEdit* octets[] = {EIP1, EIP2, EIP3, EIP4};
  for (int i = 0; i < 4; ++i) octets[i]->setText(QString::number(settings_->uctIP[i]));

  DeviceTypeIndex = NoFileCheckedIndex;
  FirmwareImage.Release();
  MessageBoxCaption() = ApplicationTitle;
  RegisterLanguages();
  setWindowTitle(MessageBoxCaption() + QLatin1Char(' ') + FileVersionText(ProgramPath()));
  FillPresetList();
  ChooseStartLanguage();
  FillComPortList();

  InitialiseFieldHandlers();
  AcceptDroppedFiles();
  ConnectHandlers();
  UpdateAccessibleNames();
  cbPresets->setFocus();
  // Only a window whose construction has finished is the main window: one
  // that failed half-way is gone again at once.
  FRoot = this;
}

TFRoot::~TFRoot() {
  // A run still going is stopped first: it reports into the window and
  // into the journal, which then writes what it holds.
  runs_.reset();
  journal_.reset();
  qtTranslator_.reset();
  if (FRoot == this) FRoot = nullptr;
}

void TFRoot::ConnectHandlers() {
  IMessageBoxPresenter& boxes = MessageBoxes();
  auto bind = [&](auto* sender, auto signal, auto handler) {
    connect(sender, signal, this, Guarded(boxes, [this, handler] { (this->*handler)(); }));
  };
  bind(BSend, &QToolButton::clicked, &TFRoot::BSendClick);
  bind(BClear, &QToolButton::clicked, &TFRoot::BClearClick);
  bind(BZamknij, &QToolButton::clicked, &TFRoot::BZamknijClick);
  bind(BSciezka, &QToolButton::clicked, &TFRoot::BSciezkaClick);
  bind(acSave, &QAction::triggered, &TFRoot::acSaveExecute);
  bind(acDelete, &QAction::triggered, &TFRoot::acDeleteExecute);
  bind(acPL, &QAction::triggered, &TFRoot::acPLExecute);
  bind(acEN, &QAction::triggered, &TFRoot::acENExecute);
  bind(acJournal, &QAction::triggered, &TFRoot::acJournalExecute);
  bind(cbPresets, &QComboBox::activated, &TFRoot::cbPresetsSelect);
  for (QRadioButton* radio : {rbLAN, rbCOM}) {
    connect(radio, &QRadioButton::toggled, this, [this](bool checked) {
      if (checked) Guarded(MessageBoxes(), [this] { rbCOMClick(); })();
    });
  }
  for (QLineEdit* field : {EIP1, EIP2, EIP3, EIP4, static_cast<QLineEdit*>(EPort)})
    field->installEventFilter(this);
}

IMessageBoxPresenter& TFRoot::MessageBoxes() {
  return services_.messageBoxes ? *services_.messageBoxes : SystemMessageBoxes();
}

IKeyboardState& TFRoot::Keyboard() {
  return services_.keyboard ? *services_.keyboard : SystemKeyboardState();
}

IOpenFileDialog& TFRoot::OpenFileDialog() {
  return services_.openFileDialog ? *services_.openFileDialog : SystemOpenFileDialog();
}

QString TFRoot::ProgramPath() const {
  return services_.programPath.isEmpty() ? QCoreApplication::applicationFilePath()
                                         : services_.programPath;
}

// ---- life of the window ----

void TFRoot::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  if (QScreen* screen = this->screen())
    move(screen->availableGeometry().center() - rect().center());
  Guarded(MessageBoxes(), [this] { FormShow(); })();
  DescribeComPorts();
}

void TFRoot::FormShow() {
  RestoreSettings();
  OpenStartFile();
}

void TFRoot::closeEvent(QCloseEvent* event) {
  bool mayClose = false;
  Guarded(MessageBoxes(), [&] { mayClose = runs_->MayClose(); })();
  if (!mayClose) {
    event->ignore();
    return;
  }
  Guarded(MessageBoxes(), [this] { FormClose(); })();
  event->accept();
}

void TFRoot::FormClose() {
  journal_->Closing();
  FirmwareImage.Release();
  StoreSettings();
}

void TFRoot::BZamknijClick() { close(); }
