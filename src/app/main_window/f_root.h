#pragma once

#include <functional>
// The main window: every control of the loader, the order of what happens when
// the window is created, shown and closed, and the dispatch of the program
// button. Each concern lives in a file of its own, in this folder
// (src/app/main_window/) with what only the main window uses:
//   main.cpp             the program: its command line (command_line.cpp), its
//                        name for the desktop (desktop_identity.cpp), the
//                        window made and run (error_report.cpp)
//   f_root.cpp           construction order, show and close, event wiring
//   f_root_form.cpp      the controls' places and sizes, tab order, screen
//                        reader names
//   f_root_look.cpp      fonts, colours, style sheets
//   program_button.cpp   the painted program button
//   f_root_log.cpp       the log panel and the message boxes (z_moje.cpp)
//   error_report.cpp     the error box of a handler that throws (Guarded)
//   f_root_run.cpp       what a run takes from the window; Ctrl+J
//   run_controller.cpp   programming runs: starting them, progress, stopping,
//                        the busy state
//   termination.cpp      an end asked for from outside closes the window
//   window_journal.cpp   the journal the runs are recorded in, its warnings,
//                        and the journal window (../journal_window/)
//   f_root_firmware.cpp  the firmware file: browse, load, device-type label
//   f_root_fields.cpp    address fields, transport switch, port list; the
//                        number fields' clamp (z_moje_clamp.cpp)
//   f_root_settings.cpp  stored settings, and the presets' list and fields
//                        (the presets' storage: settings/presets.h)
//   f_root_lang.cpp      the two languages; the window as the language
//                        changer walks it (widget_components.cpp)
//   f_root_open.cpp      a file named on the command line or dropped on the window
//   f_root_find.cpp      the "Find devices" button, and its dialog (../find_dialog/)
//   f_root_station.cpp   the station mode's button and jigs, and its window
//                        (../station_window/)
// What the windows share, the call queue and the platform services (boxes,
// the open-file dialog, the keyboard), is in ../shared/.

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "app/main_window/program_button.h"
#include "links/com_ports.h"
#include "programming/sequence_host.h"
#include "programming/start_confirmation.h"

class IKeyStore;
class K_CFG;
class TLanguageChanger;
class IMessageBoxPresenter;
class IOpenFileDialog;
class IKeyboardState;
class TRunController;
class TWindowJournal;
class TFindDevicesDialog;
class TStationWindow;
class TComPortWatcher;
class QTranslator;

// An edit field that owns its caption label, shown above it.
class TLabeledEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TLabeledEdit(QWidget* parent);
  QLabel* EditLabel;  // component name "SubLabel"
};

// Everything the window takes from outside; a null member means the real one.
struct TFRootServices {
  IMessageBoxPresenter* messageBoxes = nullptr;
  IOpenFileDialog* openFileDialog = nullptr;
  IKeyboardState* keyboard = nullptr;
  IKeyStore* keyStore = nullptr;  // the per-user settings store
  QString systemLocaleName;       // empty: QLocale::system().name()
  QString comPortsFolder;         // empty: <config folder>/ports
  // The device, by-id and sysfs folders the port list reads (empty: the
  // system's), and what it tells of each device (empty: QSerialPortInfo).
  TComPortRoots comPortRoots;
  TComPortDescriber comPortDescriber;
  QString programPath;  // empty: this executable (caption version, browse folder)
  // Where Qt's own translations (qtbase_pl.qm) are; empty: Qt's own folder.
  QString qtTranslationsFolder;
  QString startFile;  // opened at show, after the stored settings; empty: none
  // Station mode: how long after its run a device's return is its restart;
  // negative: the station's own default.
  int stationRestartWindowMs = -1;
  // Station mode: how long after a run that succeeded its device is given to
  // start its new firmware (0: it is not waited for).
  int stationConfirmSeconds = DefaultConfirmSeconds;
};

// One component that the window owns, in creation order: what the language
// changer walks.
struct TOwnedComponent {
  QString Name;
  QString KindName;  // the kind as the language keys spell it: TLabel, TEdit, ...
  QObject* Object;
};

class TFRoot : public QWidget, public ISequenceHost {
  Q_OBJECT

 public:
  explicit TFRoot(const TFRootServices& services = {}, QWidget* parent = nullptr);
  ~TFRoot() override;

  // Controls, named as the layout names them.
  QToolBar* ToolBar1;
  QToolButton* ToolButton1;
  QToolButton* ToolButton2;
  QToolButton* ToolButton3;  // the run journal
  TProgramButton* BSend;
  QLabel* LTypWysw;
  QLabel* Label3;
  QComboBox* cbPresets;
  QToolButton* SpeedButton1;
  QToolButton* SpeedButton2;
  QLabel* Label1;
  QLineEdit* ESciezka;
  QToolButton* BSciezka;
  QRadioButton* rbLAN;
  QLabel* lbLAN;
  QRadioButton* rbCOM;
  QLabel* lbCOM;
  QLabel* Label2;
  QLabel* Label4;
  QLineEdit* EIP1;
  QLineEdit* EIP2;
  QLineEdit* EIP3;
  QLineEdit* EIP4;
  TLabeledEdit* EPort;
  QComboBox* cbCom;
  QPlainTextEdit* mInfo;
  QFrame* Panel2;
  QLabel* Image2;
  QToolButton* BClear;
  QToolButton* BZamknij;
  // The last run's outcome in words and colour, in the bottom panel beside
  // the program button: "Done", "Error #N"; empty from the next run or file on.
  QLabel* LWynik;
  // The last preset saved, beside the preset list's caption until the next
  // preset is saved, loaded or deleted.
  QLabel* LZapis;
  QAction* acDelete;
  QAction* acSave;
  QAction* acPL;
  QAction* acEN;
  QAction* acJournal;          // Ctrl+J
  QAction* acFindDevices;      // Ctrl+F
  QToolButton* tbFindDevices;  // after the language flags
  QAction* acStation;          // Ctrl+T
  QToolButton* tbStation;      // after the find button
  QActionGroup* LanguageGroup;
  std::vector<QIcon> ImageList;  // 0 delete, 1 save, 2 Polish, 3 English

  int DeviceTypeIndex = -1;

  const std::vector<TOwnedComponent>& OwnedComponents() const { return ownedComponents_; }
  TLanguageChanger& LanguageChanger() { return *languageChanger_; }
  // The checks before a run are under way, or a run goes on.
  bool RunInProgress() const;

  // Handlers of f_root.cpp.
  void FormShow();
  void FormClose();
  void BZamknijClick();

  // Handlers of f_root_run.cpp: the program button, and Ctrl+J's journal
  // window.
  void BSendClick();
  void acJournalExecute();
  // The outcome shown in LWynik until the next run starts or a file is chosen.
  void ShowRunOutcome(const TRunResult& result);
  void ClearRunOutcome();
  // The program is to end (a signal from outside): a run stops without a
  // question, then the window closes.
  void EndProgram();

  // Handler of f_root_firmware.cpp.
  void BSciezkaClick();

  // Handlers of f_root_fields.cpp.
  // Returns false when the typed text is to be dropped.
  bool EIP1KeyPress(QLineEdit* field, const QString& typed);
  void EIP1KeyUp(QLineEdit* field, int key);
  void EIP1Exit(QLineEdit* field);
  // A "." typed in an octet moves on to the next octet.
  void EIP1Dot(QLineEdit* field);
  // Ctrl+V or the menu's Paste in an octet: an address ("192.168.1.20", with
  // ":2101" or without) fills the four octets, and the port when it names one;
  // any other text is pasted as into any field.
  void EIP1Paste(QLineEdit* field);
  bool PasteAddress(const QString& text);
  void rbCOMClick();
  void FillComPortList();
  // Follows ports coming and going; the chosen entry stays chosen while its
  // port is there.
  void RefreshComPortList();

  // Handlers of f_root_settings.cpp.
  void RestoreSettings();  // at show
  void StoreSettings();    // at close
  void FillPresetList();
  void SavePreset();
  void LoadPreset();
  void DeletePreset();
  void cbPresetsSelect();
  void acSaveExecute();
  void acDeleteExecute();

  // Handlers of f_root_open.cpp.
  void OpenFile(const QString& path);  // as if chosen with the browse button
  void OpenStartFile();                // at show

  // Handlers of f_root_find.cpp: the "Find devices" dialog (null until first
  // opened) and a device chosen in it, put into the address fields.
  void acFindDevicesExecute();
  TFindDevicesDialog* FindDevices() const;
  void TakeFoundDevice(const QString& address, int port);
  void RetranslateFindDevices();
  // The station mode (f_root_station.cpp): its window for the current target
  // and the named presets as further jigs; null when it is not on.
  void StartStationMode(const QStringList& presetNames);
  TStationWindow* StationWindow() const;
  void RetranslateStation();

  // Handlers of f_root_lang.cpp.
  // Qt's own texts (dialogs, standard buttons, edit menus) in the language
  // of the code; English needs none. A missing translation leaves them English.
  void LoadQtTranslation(const QString& code);
  void RegisterLanguages();
  void ChooseStartLanguage();
  void acPLExecute();
  void acENExecute();

  // The log panel and message boxes (IRunLog, IMessageSink), f_root_log.cpp.
  void BClearClick();
  void AddInfoLine(const QString& line) override;
  void AddProgressDot() override;
  int ShowWarning(const QString& text) override;
  int ShowError(const QString& text) override;
  void ProcessPendingEvents() override;

  // ISequenceHost
  QString IpOctetText(int index) const override;
  QString PortText() const override;
  QString PathText() const override;
  bool LoadFirmwareImage(bool reportUnknown) override;
  bool LoadFirmwareImageForRun() override;
  bool ServiceOverrideHeld() override;
  int SelectedComPortNumber() override;
  SerialLink& ComPort() override;
  std::function<bool()> StopBeforeRun() override;

  // Sets DeviceTypeIndex and the device-type label that goes with it.
  void SetDeviceType(int deviceTypeIndex);

  const TFRootServices& Services() const { return services_; }
  IKeyStore& KeyStore();
  IMessageBoxPresenter& MessageBoxes();
  IKeyboardState& Keyboard();
  IOpenFileDialog& OpenFileDialog();
  QString ProgramPath() const;
  // Re-derives the screen reader names from the captions (after a language
  // switch).
  void UpdateAccessibleNames();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The load behind both: the digest only for a run's record.
  bool LoadFirmwareFile(bool reportUnknown, bool forRun);
  void BuildControls();
  void ShowLogEnd();        // f_root_log.cpp
  void BuildFindDevices();  // f_root_find.cpp
  void BuildStation();      // f_root_station.cpp
  // A tool bar button after the others, with its window-wide shortcut; the
  // handler runs guarded like every other action's. f_root_find.cpp
  QToolButton* AddToolAction(QAction* action, const QString& name, const QKeySequence& key,
                             std::function<void()> handler);
  // Its caption, its tooltip "TEXT (SHORTCUT)" and its screen-reader name.
  static void RetranslateToolAction(QAction* action, QToolButton* button, const QString& text);
  void acStationExecute();
  void ShowLastOutcome();  // LWynik from lastOutcome_, in the language in force
  void ApplyLook();
  void SetTabOrder();
  void ConnectHandlers();
  void Register(const QString& name, const QString& kind, QObject* object);
  QLineEdit* NumberField(QObject* watched) const;
  int OctetIndex(const QObject* field) const;  // 0 to 3 for EIP1 to EIP4, else -1
  void EIP1ContextMenu(QLineEdit* field, const QPoint& globalPos);
  QString BrowseFolder() const;
  void InitialiseFieldHandlers();  // f_root_fields.cpp: event filters on the five fields
  TComPortRoots ComPortRoots();    // f_root_fields.cpp
  TComPortDescriber ComPortDescriber() const;
  // Puts the devices' descriptions into the port list once the window shows.
  void DescribeComPorts();
  void ListComPorts(const TComPortScan& scan);
  void ComPortChosen(int index);
  void InitialisePresetCompletion();  // f_root_settings.cpp
  // LZapis: the preset saved under this name; empty: none.
  void ShowPresetSaved(const QString& name);
  void AcceptDroppedFiles();  // f_root_open.cpp

  TFRootServices services_;
  std::unique_ptr<IKeyStore> ownedKeyStore_;
  std::unique_ptr<K_CFG> settings_;
  std::unique_ptr<TLanguageChanger> languageChanger_;
  std::unique_ptr<SerialLink> comPort_;
  TComPortWatcher* comPortWatcher_ = nullptr;  // a child of the window
  int chosenComPort_ = 0;                      // the number last chosen in cbCom; 0: none yet
  // The journal and its window, before the runs recorded in it.
  std::unique_ptr<TWindowJournal> journal_;
  std::unique_ptr<TRunController> runs_;
  std::vector<TOwnedComponent> ownedComponents_;
  bool shown_ = false;
  std::optional<TRunResult> lastOutcome_;
  std::unique_ptr<QTranslator> qtTranslator_;  // installed while it is set
  QPointer<TFindDevicesDialog> findDevices_;
  QPointer<TStationWindow> station_;
};

// The one main window of the running program (null before it exists).
extern TFRoot* FRoot;
