// The two languages of the window: the start-up choice and the two commands
// that switch between them.
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/main_window/f_root.h"
#include "app/main_window/run_controller.h"
#include "app/main_window/widget_components.h"
#include "app/main_window/window_journal.h"
#include "firmware/device_types.h"
#include "lang/utlanguagechanger.h"

namespace {

const QString kPolish = QStringLiteral("PL");
const QString kEnglish = QStringLiteral("EN");

// Loads the language into the catalogue, puts its texts on the controls and
// relabels the device type from the fresh catalogue.
void SwitchLanguage(TFRoot& window, const QString& code) {
  TLanguageChanger& changer = window.LanguageChanger();
  changer.LoadLanguage(code);
  window.LoadQtTranslation(code);
  changer.ApplyTexts(*WindowComponentTree(window), window.objectName(), QString(), 0);
  window.LTypWysw->setText(DeviceTypeLabel(window.DeviceTypeIndex));
  window.RetranslateFindDevices();
  window.RetranslateStation();
  window.UpdateAccessibleNames();
}

bool SystemLanguageIsPolish(const TFRootServices& services) {
  const QString name =
      services.systemLocaleName.isEmpty() ? QLocale::system().name() : services.systemLocaleName;
  return QLocale(name).language() == QLocale::Polish;
}

}  // namespace

void TFRoot::LoadQtTranslation(const QString& code) {
  // Destroying a translator takes it out of the application.
  qtTranslator_.reset();
  if (code == kEnglish) return;
  const QString folder = services_.qtTranslationsFolder.isEmpty()
                             ? QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                             : services_.qtTranslationsFolder;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_") + code.toLower(), folder)) return;
  QCoreApplication::installTranslator(translator.get());
  qtTranslator_ = std::move(translator);
}

void TFRoot::RegisterLanguages() {
  std::vector<TLangData>& languages = LanguageChanger().Languages;
  languages.emplace_back(kPolish, QStringLiteral("Polski"), 18, nullptr);
  languages.emplace_back(kEnglish, QStringLiteral("English"), 19, nullptr);
}

void TFRoot::ChooseStartLanguage() {
  if (!SystemLanguageIsPolish(Services()) && acEN->isVisible()) {
    acENExecute();
    acEN->setChecked(true);
  } else if (acPL->isVisible()) {
    acPLExecute();
    acPL->setChecked(true);
  }
}

// A run's progress on the program button follows the switch at once.
void TFRoot::acPLExecute() {
  SwitchLanguage(*this, kPolish);
  ShowLastOutcome();
  journal_->LanguageChanged();
  runs_->LanguageChanged();
}

void TFRoot::acENExecute() {
  SwitchLanguage(*this, kEnglish);
  ShowLastOutcome();
  journal_->LanguageChanged();
  runs_->LanguageChanged();
}
