/*
 * Builds the main window control by control at fixed pixel places, gives it its colours and
 * connects the controls to their handlers. The constructor does this before the window is seen;
 * the first show event then restores the stored settings and opens the start file, and an accepted
 * close releases the firmware image and stores the settings. A press of the program button passes
 * the window itself to the LAN or COM sequence, which works through the window's accessors and log
 * methods. Events can be handled during a run, so runInProgress_ and closePending_ hold back a
 * second run and an early close.
 */
#include "app/f_root.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionToolButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "app/error_report.h"
#include "app/platform_services.h"
#include "app/z_moje.h"
#include "common/errors.h"
#include "common/file_version.h"
#include "firmware/device_types.h"
#include "lang/ulngstrings.h"
#include "lang/utlanguagechanger.h"
#include "programming/com_sequence.h"
#include "programming/lan_sequence.h"
#include "programming/serial_link.h"
#include "settings/k_cfg.h"
#include "settings/key_store.h"

// Null until a window's constructor has run to its end, and null again once that window is
// destroyed.
TFRoot* FRoot = nullptr;

namespace {

// The background goes into the palette only; the style sheet in ApplyLook writes black out by
// name, so a new background colour has to be changed in both.
const QColor kBackground(0, 0, 0);
const QColor kLabelBlue(94, 174, 255);
const QColor kFieldNavy(1, 29, 50);
const QColor kSkyBlue(166, 202, 240);

// Tahoma and Courier New are not part of Debian; Wine's Tahoma is, in a
// folder fontconfig does not scan, and Liberation Mono has Courier New's
// metrics. Where neither exists, DejaVu stands in.
void InstallFonts() {
  // Fonts belong to the whole process, so a second window must not register them again. The flag
  // is set before the work, which is therefore tried once even if a font fails to load.
  static bool done = false;
  if (done) return;
  done = true;
  for (const char* file :
       {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
    if (QFileInfo::exists(QString::fromLatin1(file)))
      QFontDatabase::addApplicationFont(QString::fromLatin1(file));
  }
  // Qt looks at these lists only when the named family is missing, so a Tahoma loaded above wins
  // over DejaVu Sans.
  QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitutions(QStringLiteral("Courier New"), {QStringLiteral("Liberation Mono"),
                                                             QStringLiteral("DejaVu Sans Mono")});
}

// Sizes are in pixels, not points, so that the text keeps fitting controls whose places are fixed
// in pixels whatever the screen's resolution.
QFont PixelFont(const QString& family, int pixels, bool bold = false) {
  QFont font(family);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// A flat button whose picture sits below its caption, as on the program
// button.
class TGlyphBottomButton : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  // Caption, a gap of 6 and picture are centred as one block. With a height of 292, a caption 16
  // high and a picture of 70 by 50, top is (292 - 16 - 6 - 50) / 2 = 110, so the picture starts at
  // 132; in a width of 106 its left edge is at 18.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The panel is drawn only under the mouse or while pressed; at other times the window's
    // background shows through and the button looks flat.
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Sunken))
      style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);
    const QFontMetrics metrics(font());
    const int captionHeight = metrics.height();
    const QSize picture = iconSize();
    const int top = (height() - captionHeight - 6 - picture.height()) / 2;
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(QRect(0, top, width(), captionHeight), Qt::AlignCenter, text());
    const QRect pictureRect((width() - picture.width()) / 2, top + captionHeight + 6,
                            picture.width(), picture.height());
    icon().paint(&painter, pictureRect, Qt::AlignCenter,
                 isEnabled() ? QIcon::Normal : QIcon::Disabled);
  }
};

// Without a focus policy the button stays out of the tab order, and a click on it leaves the
// keyboard focus where it was: the field being edited gets no FocusOut from the click. The parent
// owns the button.
QToolButton* FlatButton(QWidget* parent, const QRect& place) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setGeometry(place);
  return button;
}

QLabel* Caption(QWidget* parent, int left, int top, int width, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(left, top, width, 14);
  return label;
}

QLineEdit* Edit(QWidget* parent, const QRect& place) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(place);
  return edit;
}

}  // namespace

// The label is a sibling of the field, not its child, because a child would be clipped to the
// field. It does not follow the field when that is moved or hidden, and whoever places the field
// must place the label too.
TLabeledEdit::TLabeledEdit(QWidget* parent) : QLineEdit(parent), EditLabel(new QLabel(parent)) {}

TFRoot::TFRoot(const TFRootServices& services, QWidget* parent)
    : QWidget(parent), services_(services) {
  // The controls come first because the later steps read or fill them. If a step throws, C++ does
  // not run this class's destructor; members already built and child widgets are still cleaned up
  // by their own destructors.
  BuildControls();
  ApplyLook();
  SetTabOrder();
  InitialisePresetCompletion();

  settings_ = std::make_unique<K_CFG>(KeyStore());
  languageChanger_ = std::make_unique<TLanguageChanger>();
  comPort_ = std::make_unique<SerialLink>();

  // The address fields start with the settings record's default address;
  // the stored settings replace it when the window is shown.
  QLineEdit* octets[] = {EIP1, EIP2, EIP3, EIP4};
  // Needs settings_, created just above, whose fresh record holds the default address.
  for (int i = 0; i < 4; ++i) octets[i]->setText(QString::number(settings_->uctIP[i]));

  // Set directly and not through SetDeviceType, so the type label is not written here.
  DeviceTypeIndex = NoFileCheckedIndex;
  // The image is shared by the whole process; an earlier window may have left one held.
  FirmwareImage.Release();
  // MessageBoxCaption returns a reference that is assigned here. This has to come before the
  // window title, which is put together from it.
  MessageBoxCaption() = ApplicationTitle;
  RegisterLanguages();
  setWindowTitle(MessageBoxCaption() + QLatin1Char(' ') + FileVersionText(ProgramPath()));
  FillPresetList();
  ChooseStartLanguage();
  FillComPortList();

  InitialiseFieldHandlers();
  AcceptDroppedFiles();
  // BuildControls has already checked rbLAN by now, so that first toggle does not reach
  // rbCOMClick.
  ConnectHandlers();
  // Copies the captions as they stand, hence after the start language has been chosen.
  UpdateAccessibleNames();
  cbPresets->setFocus();
  // Only a window whose construction has finished is the main window: one
  // that failed half-way is gone again at once.
  FRoot = this;
}

TFRoot::~TFRoot() {
  // A newer window may have taken the pointer over; the end of an older one must not clear it.
  if (FRoot == this) FRoot = nullptr;
}

// The list keeps plain pointers and deletes nothing: the objects live and die with their Qt
// parents. The object name matters beyond the list, since the style sheet selects mInfo, Panel2
// and ToolBar1 by it.
void TFRoot::Register(const QString& name, const QString& kind, QObject* object) {
  object->setObjectName(name);
  ownedComponents_.push_back({name, kind, object});
}

void TFRoot::BuildControls() {
  InstallFonts();
  setObjectName(QStringLiteral("FRoot"));
  // CustomizeWindowHint turns the default title bar off so that its parts can be named one by one;
  // with no maximise hint among them, that button is not asked for.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(470, 347);
  setFont(PixelFont(QStringLiteral("Tahoma"), 11));

  // The positions count: the actions below take 0 for delete, 1 for save, 2 for Polish and 3 for
  // English.
  ImageList = {
      QIcon(QStringLiteral(":/images/delete.png")), QIcon(QStringLiteral(":/images/save.png")),
      QIcon(QStringLiteral(":/images/lang_pl.png")), QIcon(QStringLiteral(":/images/lang_en.png"))};

  ToolBar1 = new QToolBar(this);
  ToolBar1->setGeometry(0, 0, 470, 22);
  ToolBar1->setIconSize(QSize(16, 16));
  ToolBar1->setMovable(false);
  Register(QStringLiteral("ToolBar1"), QStringLiteral("TToolBar"), ToolBar1);

  acDelete = new QAction(ImageList[0], QString(), this);
  acSave = new QAction(ImageList[1], QString(), this);
  acPL = new QAction(ImageList[2], QStringLiteral("PL"), this);
  acEN = new QAction(ImageList[3], QStringLiteral("EN"), this);
  acPL->setCheckable(true);
  acEN->setCheckable(true);
  LanguageGroup = new QActionGroup(this);
  // Checking one language unchecks the other, so the toolbar cannot show both as current.
  LanguageGroup->setExclusive(true);
  LanguageGroup->addAction(acPL);
  LanguageGroup->addAction(acEN);

  ToolButton1 = new QToolButton(ToolBar1);
  ToolButton1->setDefaultAction(acPL);
  ToolButton1->setAutoRaise(true);
  ToolButton1->setFocusPolicy(Qt::NoFocus);
  ToolBar1->addWidget(ToolButton1);
  Register(QStringLiteral("ToolButton1"), QStringLiteral("TToolButton"), ToolButton1);
  ToolButton2 = new QToolButton(ToolBar1);
  ToolButton2->setDefaultAction(acEN);
  ToolButton2->setAutoRaise(true);
  ToolButton2->setFocusPolicy(Qt::NoFocus);
  ToolBar1->addWidget(ToolButton2);
  Register(QStringLiteral("ToolButton2"), QStringLiteral("TToolButton"), ToolButton2);

  BSend = new TGlyphBottomButton(this);
  // Fills the right edge between toolbar and bottom panel: it starts at x = 364 and y = 22 and
  // ends at 22 + 292 = 314, which is where Panel2 begins (347 - 33).
  BSend->setGeometry(470 - 106, 22, 106, 292);
  BSend->setAutoRaise(true);
  BSend->setFocusPolicy(Qt::NoFocus);
  BSend->setText(QStringLiteral("WYŚLIJ"));
  BSend->setToolTip(QStringLiteral("ZAPROGRAMUJ"));
  BSend->setIcon(QIcon(QStringLiteral(":/images/send.png")));
  BSend->setIconSize(QSize(70, 50));
  BSend->setFont(PixelFont(QStringLiteral("Tahoma"), 13, true));
  Register(QStringLiteral("BSend"), QStringLiteral("TSpeedButton"), BSend);

  LTypWysw = new QLabel(this);
  LTypWysw->setGeometry(4, 28, 356, 38);
  LTypWysw->setWordWrap(true);
  LTypWysw->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  LTypWysw->setFont(PixelFont(QStringLiteral("Tahoma"), 11, true));
  Register(QStringLiteral("LTypWysw"), QStringLiteral("TLabel"), LTypWysw);

  Label3 = Caption(this, 8, 69, 300, QStringLiteral("Ustawienia:"));
  Register(QStringLiteral("Label3"), QStringLiteral("TLabel"), Label3);

  cbPresets = new QComboBox(this);
  cbPresets->setGeometry(8, 85, 307, 21);
  cbPresets->setEditable(true);
  // Pressing Enter on a typed name would otherwise add it to the list at once, without going
  // through the save action.
  cbPresets->setInsertPolicy(QComboBox::NoInsert);
  Register(QStringLiteral("cbPresets"), QStringLiteral("TComboBox"), cbPresets);

  SpeedButton1 = FlatButton(this, QRect(315, 85, 23, 22));
  // The button takes icon and state from the action and triggers it when clicked, which is why
  // ConnectHandlers binds acSave and acDelete and not these two buttons.
  SpeedButton1->setDefaultAction(acSave);
  Register(QStringLiteral("SpeedButton1"), QStringLiteral("TSpeedButton"), SpeedButton1);
  SpeedButton2 = FlatButton(this, QRect(338, 85, 23, 22));
  SpeedButton2->setDefaultAction(acDelete);
  Register(QStringLiteral("SpeedButton2"), QStringLiteral("TSpeedButton"), SpeedButton2);

  Label1 = Caption(this, 8, 112, 300, QStringLiteral("Ścieżka do pliku BIN:"));
  Register(QStringLiteral("Label1"), QStringLiteral("TLabel"), Label1);

  ESciezka = Edit(this, QRect(8, 128, 307, 21));
  ESciezka->setReadOnly(true);
  Register(QStringLiteral("ESciezka"), QStringLiteral("TEdit"), ESciezka);

  BSciezka = FlatButton(this, QRect(315, 128, 46, 21));
  BSciezka->setText(QStringLiteral("..."));
  Register(QStringLiteral("BSciezka"), QStringLiteral("TSpeedButton"), BSciezka);

  // The radio button carries no text of its own; its caption is the separate label beside it. The
  // two radio buttons exclude each other because they share a parent.
  rbLAN = new QRadioButton(this);
  rbLAN->setGeometry(8, 155, 15, 17);
  rbLAN->setChecked(true);
  Register(QStringLiteral("rbLAN"), QStringLiteral("TRadioButton"), rbLAN);
  lbLAN = Caption(this, 25, 156, 175, QStringLiteral("Wyślij przez LAN"));
  Register(QStringLiteral("lbLAN"), QStringLiteral("TLabel"), lbLAN);
  rbCOM = new QRadioButton(this);
  rbCOM->setGeometry(206, 155, 15, 17);
  Register(QStringLiteral("rbCOM"), QStringLiteral("TRadioButton"), rbCOM);
  lbCOM = Caption(this, 224, 156, 135, QStringLiteral("Wyślij przez COM"));
  Register(QStringLiteral("lbCOM"), QStringLiteral("TLabel"), lbCOM);

  Label2 = Caption(this, 8, 179, 135, QStringLiteral("Adres IP:"));
  Register(QStringLiteral("Label2"), QStringLiteral("TLabel"), Label2);
  Label4 = Caption(this, 206, 179, 150, QStringLiteral("Port COM:"));
  Register(QStringLiteral("Label4"), QStringLiteral("TLabel"), Label4);

  // Pointers to the members, so that the loop can assign EIP1 to EIP4 as well as set them up.
  QLineEdit** octets[] = {&EIP1, &EIP2, &EIP3, &EIP4};
  for (int i = 0; i < 4; ++i) {
    // The fields touch: they start at 8, 41, 74 and 107, and the last ends at 140, 8 pixels before
    // the port field.
    QLineEdit* field = Edit(this, QRect(8 + 33 * i, 195, 33, 21));
    field->setAlignment(Qt::AlignCenter);
    field->setMaxLength(3);
    // Three characters still admit 999; the property keeps the highest octet value, 255, with the
    // field, as EPort keeps 65535.
    field->setProperty("Tag", 255);
    *octets[i] = field;
    Register(QStringLiteral("EIP%1").arg(i + 1), QStringLiteral("TEdit"), field);
  }

  EPort = new TLabeledEdit(this);
  EPort->setGeometry(148, 195, 52, 21);
  EPort->setAlignment(Qt::AlignCenter);
  EPort->setMaxLength(5);
  EPort->setProperty("Tag", 65535);
  EPort->setText(QStringLiteral("2101"));
  // The label sits above the field with a 3-pixel gap.
  EPort->EditLabel->setText(QStringLiteral("Port:"));
  // The label's top is 195 - 3 - 14 = 178: the field's top less the gap and the label's height.
  EPort->EditLabel->setGeometry(148, 195 - 3 - 14, 52, 14);
  EPort->EditLabel->setObjectName(QStringLiteral("SubLabel"));
  Register(QStringLiteral("EPort"), QStringLiteral("TLabeledEdit"), EPort);

  cbCom = new QComboBox(this);
  cbCom->setGeometry(206, 195, 109, 21);
  // Matches rbLAN being checked at the start.
  cbCom->setEnabled(false);
  Register(QStringLiteral("cbCom"), QStringLiteral("TComboBox"), cbCom);

  mInfo = new QPlainTextEdit(this);
  mInfo->setGeometry(5, 220, 353, 92);
  mInfo->setReadOnly(true);
  mInfo->setFrameStyle(QFrame::NoFrame);
  mInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // There is no horizontal scroll bar, so a long line has to wrap to stay readable.
  mInfo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  mInfo->setFont(PixelFont(QStringLiteral("Courier New"), 11));
  Register(QStringLiteral("mInfo"), QStringLiteral("TMemo"), mInfo);

  Panel2 = new QFrame(this);
  Panel2->setGeometry(0, 347 - 33, 470, 33);
  Panel2->setFrameStyle(QFrame::NoFrame);
  Register(QStringLiteral("Panel2"), QStringLiteral("TPanel"), Panel2);

  // Children of Panel2 are placed relative to the panel, so y = 0 here is y = 314 in the window.
  Image2 = new QLabel(Panel2);
  Image2->setGeometry(0, 0, 200, 33);
  Image2->setPixmap(QPixmap(QStringLiteral(":/images/strip.png")));
  Register(QStringLiteral("Image2"), QStringLiteral("TImage"), Image2);

  BClear = FlatButton(Panel2, QRect(384, 0, 31, 31));
  BClear->setIcon(QIcon(QStringLiteral(":/images/clear.png")));
  BClear->setIconSize(QSize(32, 32));
  BClear->setToolTip(QStringLiteral("Wyczyść"));
  BClear->setCursor(Qt::PointingHandCursor);
  Register(QStringLiteral("BClear"), QStringLiteral("TSpeedButton"), BClear);

  BZamknij = FlatButton(Panel2, QRect(432, 0, 31, 31));
  BZamknij->setIcon(QIcon(QStringLiteral(":/images/close.png")));
  BZamknij->setIconSize(QSize(32, 32));
  BZamknij->setToolTip(QStringLiteral("Zamknij"));
  BZamknij->setCursor(Qt::PointingHandCursor);
  Register(QStringLiteral("BZamknij"), QStringLiteral("TSpeedButton"), BZamknij);

  // Components without a place on the screen, owned by the window as well.
  Register(QStringLiteral("ImageList"), QStringLiteral("TImageList"), new QObject(this));
  // These bare objects carry only a name and an entry in the list. The icons themselves are in the
  // ImageList member, and the serial link is comPort_.
  Register(QStringLiteral("ActionList"), QStringLiteral("TActionList"), new QObject(this));
  Register(QStringLiteral("acDelete"), QStringLiteral("TAction"), acDelete);
  Register(QStringLiteral("acSave"), QStringLiteral("TAction"), acSave);
  Register(QStringLiteral("acPL"), QStringLiteral("TAction"), acPL);
  Register(QStringLiteral("acEN"), QStringLiteral("TAction"), acEN);
  Register(QStringLiteral("IdIcmpClient"), QStringLiteral("TIdIcmpClient"), new QObject(this));
  Register(QStringLiteral("sock"), QStringLiteral("TClientSocket"), new QObject(this));
  Register(QStringLiteral("ComPort"), QStringLiteral("TComPort"), new QObject(this));
}

// Runs after BuildControls because it also styles single fields. Colours are given twice, in the
// palette and in the style sheet, and a change of look usually has to touch both.
void TFRoot::ApplyLook() {
  setAutoFillBackground(true);
  QPalette look = palette();
  look.setColor(QPalette::Window, kBackground);
  look.setColor(QPalette::WindowText, kLabelBlue);
  look.setColor(QPalette::ButtonText, kLabelBlue);
  look.setColor(QPalette::Base, kFieldNavy);
  look.setColor(QPalette::Text, kSkyBlue);
  look.setColor(QPalette::Button, kBackground);
  look.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
  look.setColor(QPalette::ToolTipText, Qt::black);
  setPalette(look);

  const QString navy = kFieldNavy.name();
  const QString sky = kSkyBlue.name();
  // The three places are filled in one pass: %1 is the label blue (#5eaeff), %2 the field navy and
  // %3 the sky blue. A place may occur several times in the text.
  setStyleSheet(
      QStringLiteral(
          "QLabel { color: %1; }"
          "QLineEdit, QComboBox { background: %2; color: %3; font-weight: bold;"
          "  border: 1px solid #2c4a66; }"
          "QLineEdit:disabled, QComboBox:disabled { color: #5c7185; }"
          "QComboBox QAbstractItemView { background: %2; color: %3;"
          "  selection-background-color: #1d4f7a; }"
          "QPlainTextEdit#mInfo { background: black; color: %3; border: none; }"
          "QFrame#Panel2 { background: black; }"
          "QToolButton { color: %1; border: none; }"
          "QToolButton:hover { background: #10283d; }"
          "QToolButton:checked { background: #2c4a66; }"
          "QToolBar#ToolBar1 { border: none; spacing: 2px; background: qlineargradient("
          "  x1:0, y1:0, x2:0, y2:1, stop:0 rgb(189,183,172), stop:1 black); }"
          "QRadioButton { background: transparent; }"
          "QRadioButton::indicator { width: 11px; height: 11px; border-radius: 6px;"
          "  border: 1px solid %1; background: %2; }"
          "QRadioButton::indicator:checked { background: qradialgradient(cx:0.5, cy:0.5,"
          "  radius:0.5, fx:0.5, fy:0.5, stop:0 %3, stop:0.45 %3, stop:0.55 %2, stop:1 %2); }"
          "QRadioButton::indicator:disabled { border-color: #5c7185; }")
          .arg(kLabelBlue.name(), navy, sky));

  // The four octet fields read as one joined field: no border between them.
  EIP1->setStyleSheet(QStringLiteral("border-right: none;"));
  // A widget's own sheet overrides the window's only for the properties it names, so the top and
  // bottom borders stay.
  EIP2->setStyleSheet(QStringLiteral("border-left: none; border-right: none;"));
  EIP3->setStyleSheet(QStringLiteral("border-left: none; border-right: none;"));
  EIP4->setStyleSheet(QStringLiteral("border-left: none;"));
  for (QWidget* bold : std::initializer_list<QWidget*>{EIP1, EIP2, EIP3, EIP4, EPort, cbCom}) {
    // A copy of the field's font is changed and put back, which keeps its family and pixel size.
    QFont font = bold->font();
    font.setBold(true);
    bold->setFont(font);
  }
}

void TFRoot::SetTabOrder() {
  QWidget* order[] = {cbPresets, ESciezka, rbLAN, rbCOM, EIP1, EIP2,
                      EIP3,      EIP4,     EPort, cbCom, mInfo};
  // Links neighbours in pairs, each call relying on the link before it: 11 controls give 10 calls.
  // The buttons are left out because they take no focus.
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

void TFRoot::ConnectHandlers() {
  IMessageBoxPresenter& boxes = MessageBoxes();
  // Each handler runs inside Guarded, with the message boxes chosen once, here. Arguments of the
  // signal, such as the index from activated, are dropped. With this window as the context object,
  // Qt ends the connections when the window goes.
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
  bind(cbPresets, &QComboBox::activated, &TFRoot::cbPresetsSelect);
  for (QRadioButton* radio : {rbLAN, rbCOM}) {
    // A switch makes both buttons emit toggled. Going from LAN to COM, rbLAN sends false and rbCOM
    // sends true, and the test lets rbCOMClick run once. Unlike clicked, toggled also comes when
    // code changes the choice.
    connect(radio, &QRadioButton::toggled, this, [this](bool checked) {
      if (checked) Guarded(MessageBoxes(), [this] { rbCOMClick(); })();
    });
  }
  for (QLineEdit* field : {EIP1, EIP2, EIP3, EIP4, static_cast<QLineEdit*>(EPort)})
    field->installEventFilter(this);
}

// Sees the number fields' events before the fields do. Returning true swallows the event, which is
// how a refused key never reaches the text.
bool TFRoot::eventFilter(QObject* watched, QEvent* event) {
  QLineEdit* field = NumberField(watched);
  if (!field) return QWidget::eventFilter(watched, event);
  // Declared outside the guarded part and false by default: if a handler fails before giving its
  // answer, the key is not swallowed.
  bool drop = false;
  Guarded(MessageBoxes(), [&] {
    switch (event->type()) {
      case QEvent::KeyPress: {
        const QString typed = static_cast<QKeyEvent*>(event)->text();
        // Arrows, Shift and the like produce no text and skip the test; a key with text gets
        // through only if EIP1KeyPress accepts it.
        drop = !typed.isEmpty() && !EIP1KeyPress(field, typed);
        break;
      }
      case QEvent::KeyRelease:
        // On release the field has already handled the press, so the handler finds the new text in
        // it.
        EIP1KeyUp(field, static_cast<QKeyEvent*>(event)->key());
        break;
      case QEvent::FocusOut:
        // Leaving the field, not the window: switching to another program or
        // opening a context menu keeps what is being typed.
        if (const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
          EIP1Exit(field);
        break;
      default:
        break;
    }
  })();
  return drop || QWidget::eventFilter(watched, event);
}

QLineEdit* TFRoot::NumberField(QObject* watched) const {
  for (QLineEdit* field : {EIP1, EIP2, EIP3, EIP4, static_cast<QLineEdit*>(EPort)})
    if (watched == field) return field;
  // Null means the object is not one of the number fields, and eventFilter then leaves its event
  // alone.
  return nullptr;
}

// Names are copies, not links: whoever changes a caption or tooltip has to call this again.
void TFRoot::UpdateAccessibleNames() {
  // A screen reader says a control's caption, or the caption it sits under.
  auto plain = [](const QString& text) { return QString(text).remove(QLatin1Char('&')); };
  const QString address = plain(Label2->text());
  QLineEdit* octets[] = {EIP1, EIP2, EIP3, EIP4};
  // With Label2 reading "Adres IP:" the fields are announced as "Adres IP: 1" to "Adres IP: 4";
  // without the number they would all sound alike.
  for (int i = 0; i < 4; ++i)
    octets[i]->setAccessibleName(QStringLiteral("%1 %2").arg(address).arg(i + 1));
  EPort->setAccessibleName(plain(EPort->EditLabel->text()));
  ESciezka->setAccessibleName(plain(Label1->text()));
  BSciezka->setAccessibleName(plain(Label1->text()));
  cbPresets->setAccessibleName(plain(Label3->text()));
  // Save and delete share the caption of the preset list, so the sign at the end is what tells
  // them apart.
  SpeedButton1->setAccessibleName(plain(Label3->text()) + QStringLiteral(" +"));
  SpeedButton2->setAccessibleName(plain(Label3->text()) + QStringLiteral(" −"));
  cbCom->setAccessibleName(plain(Label4->text()));
  rbLAN->setAccessibleName(plain(lbLAN->text()));
  rbCOM->setAccessibleName(plain(lbCOM->text()));
  BSend->setAccessibleName(plain(BSend->text()));
  BSend->setAccessibleDescription(BSend->toolTip());
  BClear->setAccessibleName(BClear->toolTip());
  BZamknij->setAccessibleName(BZamknij->toolTip());
  ToolButton1->setAccessibleName(QStringLiteral("Polski"));
  ToolButton2->setAccessibleName(QStringLiteral("English"));
  LTypWysw->setAccessibleName(LTypWysw->text());
  mInfo->setAccessibleName(QStringLiteral("Log"));
  Image2->setAccessibleName(QStringLiteral("Telmar Vardel"));
}

IMessageBoxPresenter& TFRoot::MessageBoxes() {
  // A service left unset falls back to the system's own. The keyboard and the file dialog below
  // follow the same rule, and an empty program path falls back to the running executable.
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
  // Qt sends a show event again when a hidden window comes back; restoring the settings then would
  // overwrite what the user has entered. The flag is set before FormShow, so a show event that
  // arrives while it runs does not start it a second time.
  if (shown_) return;
  shown_ = true;
  // Centres the window in the area the desktop leaves free. For 1920 by 1040 the centre is (959,
  // 519), less the window's own (234, 173), which puts the corner at (725, 346).
  if (QScreen* screen = this->screen())
    move(screen->availableGeometry().center() - rect().center());
  Guarded(MessageBoxes(), [this] { FormShow(); })();
}

void TFRoot::FormShow() {
  // The stored settings go first, so that they cannot overwrite what opening the start file puts
  // in the window.
  RestoreSettings();
  OpenStartFile();
}

void TFRoot::closeEvent(QCloseEvent* event) {
  if (runInProgress_) {
    // The run still uses the window; it closes as soon as the run has ended.
    closePending_ = true;
    // A refused close skips FormClose, so the image is not released under a run that is still
    // going.
    event->ignore();
    return;
  }
  Guarded(MessageBoxes(), [this] { FormClose(); })();
  event->accept();
}

void TFRoot::FormClose() {
  // Released before the settings are written, so the image is let go even if storing them throws.
  FirmwareImage.Release();
  StoreSettings();
}

// Goes through closeEvent, and so waits for a run just as the title bar's button does.
void TFRoot::BZamknijClick() { close(); }

void TFRoot::BClearClick() { mInfo->clear(); }

// ---- program button ----

void TFRoot::BSendClick() {
  // While a run is going on (its waits let this handler run again) a second
  // press starts nothing: the protocol state and the links belong to the run.
  if (runInProgress_) return;
  runInProgress_ = true;
  BSend->setCursor(Qt::BusyCursor);
  // The destructor does the tidying, so it happens on a normal return and on an exception alike.
  // The flag has to be cleared before the close is asked for, or closeEvent would refuse it again.
  struct RunEnd {
    TFRoot* window;
    ~RunEnd() {
      window->runInProgress_ = false;
      window->BSend->unsetCursor();
      if (window->closePending_) {
        window->closePending_ = false;
        // Queued, so the window closes from the event loop after this handler has returned, not
        // while the handler is still on the stack.
        QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
      }
    }
  } runEnd{this};
  // The transport is read once, at the press; changing the radio buttons later does not redirect a
  // run already started.
  if (rbCOM->isChecked())
    ProgramOverCom(*this);
  else
    ProgramOverLan(*this);
}

// ---- log panel and boxes ----

void TFRoot::AddInfoLine(const QString& line) { mInfo->appendPlainText(line); }

// Dots gather on one line: after a line of text the first call adds ".", the next makes it "..",
// then "...". Pending events are handled before the log is looked at, because one of them may be a
// press of BClear that empties it.
void TFRoot::AddProgressDot() {
  ProcessPendingEvents();
  QTextDocument* log = mInfo->document();
  // An empty document still has one block, so the count alone does not tell an empty log from one
  // with a single line.
  const bool empty = log->blockCount() == 1 && log->firstBlock().text().isEmpty();
  const QString last = log->lastBlock().text();
  if (empty || !last.startsWith(QLatin1Char('.'))) {
    AddInfoLine(QStringLiteral("."));
    return;
  }
  // A cursor of its own on the document leaves the user's selection in the panel alone, and it can
  // insert although the panel is read-only for the user.
  QTextCursor cursor(log);
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(QStringLiteral("."));
}

// The leading :: is needed here and in ShowError: the member of the same name hides the free
// function.
int TFRoot::ShowWarning(const QString& text) { return ::ShowWarning(MessageBoxes(), text); }

int TFRoot::ShowError(const QString& text) { return ::ShowError(MessageBoxes(), text); }

// Lets user input through too, so any handler of this window may run inside this call, BSendClick
// and closeEvent included; both check runInProgress_ for that reason.
void TFRoot::ProcessPendingEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// ---- what the programming sequences read ----

QString TFRoot::IpOctetText(int index) const {
  // The index must be 0 to 3, left to right; it is not checked.
  const QLineEdit* octets[] = {EIP1, EIP2, EIP3, EIP4};
  return octets[index]->text();
}

QString TFRoot::PortText() const { return EPort->text(); }

QString TFRoot::PathText() const { return ESciezka->text(); }

// Tells whether the keys are down at the moment of the call; nothing is remembered from the press
// of the button.
bool TFRoot::ServiceOverrideHeld() { return Keyboard().LeftCtrlAndAltHeld(); }

// ---- firmware file ----

bool TFRoot::LoadFirmwareImage(bool reportUnknown) {
  // The window is passed twice because it fills two roles for the free function. No path is
  // passed, so the path field must be set before this is called.
  return ::LoadFirmwareImage(*this, *this, reportUnknown);
}

void TFRoot::SetPathText(const QString& path) { ESciezka->setText(path); }

void TFRoot::SetDeviceType(int deviceTypeIndex) {
  // Index, visible label and spoken label change together here; setting only one of them would
  // leave the window contradicting itself.
  DeviceTypeIndex = deviceTypeIndex;
  LTypWysw->setText(DeviceTypeLabel(deviceTypeIndex));
  LTypWysw->setAccessibleName(LTypWysw->text());
}

QString TFRoot::BrowseFolder() const {
  // Everything up to and including the last separator of the current path;
  // without one, the folder of the program itself.
  const QString path = ESciezka->text();
  // "/srv/fw/a.bin" has its last separator at 7 and gives "/srv/fw/". For "/a.bin" it is at 0,
  // which still counts and gives "/".
  const int cut = path.lastIndexOf(QLatin1Char('/'));
  if (cut >= 0) return path.left(cut + 1);
  return QFileInfo(ProgramPath()).absolutePath() + QLatin1Char('/');
}

void TFRoot::BSciezkaClick() {
  // Read before the dialog opens, since the keys will probably be up again by the time a file is
  // chosen. Holding them turns off the report of an unknown file.
  const bool reportUnknown = !Keyboard().LeftCtrlAndAltHeld();
  TOpenFileRequest request;
  request.owner = this;
  // The description keeps its historical form "Binary file (*BIN) "; the
  // pattern is what the dialog filters with.
  request.filter = Msg(23) + QStringLiteral(" (*") + FirmwareFileExtension +
                   QStringLiteral(") (*.") + FirmwareFileExtension + QLatin1Char(')');
  request.initialFolder = BrowseFolder();
  std::optional<QString> chosen;
  // Only running out of memory in the dialog is answered here; any other exception leaves the
  // handler and reaches the Guarded wrapper set up in ConnectHandlers.
  try {
    chosen = OpenFileDialog().Choose(request);
  } catch (const std::bad_alloc&) {
    ShowError(Msg(6));
    return;
  }
  // A cancelled dialog changes nothing: the path and the loaded image stay as they were.
  if (!chosen) return;
  // Has to come before the load, which is not handed the chosen path.
  ESciezka->setText(*chosen);
  LoadFirmwareImage(reportUnknown);
}
