// The form of the main window: every control with its place and size, the
// names the language changer knows them by, the tab order and the names a
// screen reader gives them.
#include <QKeySequence>
#include <QStyle>

#include "app/main_window/f_root.h"
#include "app/main_window/f_root_look.h"
#include "app/main_window/program_button.h"
#include "lang/ulngstrings.h"

namespace {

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

TLabeledEdit::TLabeledEdit(QWidget* parent) : QLineEdit(parent), EditLabel(new QLabel(parent)) {}

void TFRoot::Register(const QString& name, const QString& kind, QObject* object) {
  object->setObjectName(name);
  ownedComponents_.push_back({name, kind, object});
}

void TFRoot::BuildControls() {
  InstallFonts();
  setObjectName(QStringLiteral("FRoot"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(470, 347);
  setFont(PixelFont(QStringLiteral("Tahoma"), 11));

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
  acJournal =
      new QAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView), QString(), this);
  acJournal->setObjectName(QStringLiteral("acJournal"));
  acJournal->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));
  addAction(acJournal);
  ToolButton3 = new QToolButton(ToolBar1);
  ToolButton3->setObjectName(QStringLiteral("ToolButton3"));
  ToolButton3->setDefaultAction(acJournal);
  ToolButton3->setAutoRaise(true);
  ToolButton3->setFocusPolicy(Qt::NoFocus);
  ToolBar1->addWidget(ToolButton3);

  BSend = new TProgramButton(this);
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
  LTypWysw->setTextFormat(Qt::PlainText);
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
  cbPresets->setInsertPolicy(QComboBox::NoInsert);
  Register(QStringLiteral("cbPresets"), QStringLiteral("TComboBox"), cbPresets);

  SpeedButton1 = FlatButton(this, QRect(315, 85, 23, 22));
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

  QLineEdit** octets[] = {&EIP1, &EIP2, &EIP3, &EIP4};
  for (int i = 0; i < 4; ++i) {
    QLineEdit* field = Edit(this, QRect(8 + 33 * i, 195, 33, 21));
    field->setAlignment(Qt::AlignCenter);
    field->setMaxLength(3);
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
  EPort->EditLabel->setGeometry(148, 195 - 3 - 14, 52, 14);
  EPort->EditLabel->setObjectName(QStringLiteral("SubLabel"));
  Register(QStringLiteral("EPort"), QStringLiteral("TLabeledEdit"), EPort);

  cbCom = new QComboBox(this);
  cbCom->setGeometry(206, 195, 109, 21);
  cbCom->setEnabled(false);
  Register(QStringLiteral("cbCom"), QStringLiteral("TComboBox"), cbCom);

  mInfo = new QPlainTextEdit(this);
  mInfo->setGeometry(5, 220, 353, 92);
  mInfo->setReadOnly(true);
  mInfo->setFrameStyle(QFrame::NoFrame);
  mInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mInfo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  mInfo->setFont(PixelFont(QStringLiteral("Courier New"), 11));
  Register(QStringLiteral("mInfo"), QStringLiteral("TMemo"), mInfo);

  Panel2 = new QFrame(this);
  Panel2->setGeometry(0, 347 - 33, 470, 33);
  Panel2->setFrameStyle(QFrame::NoFrame);
  Register(QStringLiteral("Panel2"), QStringLiteral("TPanel"), Panel2);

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

  // Not one of the layout's components: the language files have no key for
  // it, and the window sets its text itself (ShowLastOutcome).
  // On the caption's row, right of its text, over the preset buttons' edge.
  LZapis = new QLabel(this);
  LZapis->setObjectName(QStringLiteral("LZapis"));
  LZapis->setTextFormat(Qt::PlainText);
  LZapis->setGeometry(120, 69, 241, 14);
  LZapis->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  LWynik = new QLabel(Panel2);
  LWynik->setObjectName(QStringLiteral("LWynik"));
  LWynik->setTextFormat(Qt::PlainText);
  LWynik->setGeometry(204, 0, 176, 33);
  LWynik->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  LWynik->setFont(PixelFont(QStringLiteral("Tahoma"), 13, true));

  // Components without a place on the screen, owned by the window as well.
  Register(QStringLiteral("ImageList"), QStringLiteral("TImageList"), new QObject(this));
  Register(QStringLiteral("ActionList"), QStringLiteral("TActionList"), new QObject(this));
  Register(QStringLiteral("acDelete"), QStringLiteral("TAction"), acDelete);
  Register(QStringLiteral("acSave"), QStringLiteral("TAction"), acSave);
  Register(QStringLiteral("acPL"), QStringLiteral("TAction"), acPL);
  Register(QStringLiteral("acEN"), QStringLiteral("TAction"), acEN);
  Register(QStringLiteral("IdIcmpClient"), QStringLiteral("TIdIcmpClient"), new QObject(this));
  Register(QStringLiteral("sock"), QStringLiteral("TClientSocket"), new QObject(this));
  Register(QStringLiteral("ComPort"), QStringLiteral("TComPort"), new QObject(this));
}

void TFRoot::SetTabOrder() {
  QWidget* order[] = {cbPresets, ESciezka, rbLAN, rbCOM, EIP1, EIP2,
                      EIP3,      EIP4,     EPort, cbCom, mInfo};
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

void TFRoot::UpdateAccessibleNames() {
  // A screen reader says a control's caption, or the caption it sits under.
  auto plain = [](const QString& text) { return QString(text).remove(QLatin1Char('&')); };
  const QString address = plain(Label2->text());
  QLineEdit* octets[] = {EIP1, EIP2, EIP3, EIP4};
  for (int i = 0; i < 4; ++i)
    octets[i]->setAccessibleName(QStringLiteral("%1 %2").arg(address).arg(i + 1));
  EPort->setAccessibleName(plain(EPort->EditLabel->text()));
  ESciezka->setAccessibleName(plain(Label1->text()));
  // The browse button says what it does, not the name of the field beside it.
  BSciezka->setAccessibleName(Msg(MsgBrowseButtonName));
  BSciezka->setToolTip(Msg(MsgBrowseButtonName));
  acSave->setToolTip(Msg(MsgPresetSaveTip));
  acDelete->setToolTip(Msg(MsgPresetDeleteTip));
  SpeedButton1->setAccessibleDescription(acSave->toolTip());
  SpeedButton2->setAccessibleDescription(acDelete->toolTip());
  ShowPresetSaved(LZapis->property("Preset").toString());
  cbPresets->setAccessibleName(plain(Label3->text()));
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
