// The firmware file of the main window: the browse button, loading the file
// named by the path field, and the device-type label.
#include <QDir>
#include <QFileInfo>

#include "app/main_window/f_root.h"
#include "app/shared/platform_services.h"
#include "firmware/device_types.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_load.h"
#include "lang/ulngstrings.h"

bool TFRoot::LoadFirmwareImage(bool reportUnknown) {
  return LoadFirmwareFile(reportUnknown, false);
}

bool TFRoot::LoadFirmwareImageForRun() { return LoadFirmwareFile(false, true); }

bool TFRoot::LoadFirmwareFile(bool reportUnknown, bool forRun) {
  // Every run loads the file anew; its record carries the image's digest,
  // made beside the check as it reads. The browse button, a preset and the
  // restored settings only check the file and do not pay for a digest.
  TFirmwareLoadOptions options;
  options.Sha256 = forRun;
  // A file chosen (browse, preset, the command line) ends what the last run's
  // outcome said; the run's own load of its file does not.
  if (!forRun) ClearRunOutcome();
  const TFirmwareLoad load = ::LoadFirmwareImage(ESciezka->text(), options);
  const TFirmwareLoadNotice notice = FirmwareLoadNotice(load, reportUnknown);
  // The box's own text, then the file's name and why (Msg 3 and 4).
  if (notice.ErrorMessage) {
    const QString reason = FirmwareLoadReason(ESciezka->text(), load);
    ShowError(reason.isEmpty() ? Msg(*notice.ErrorMessage)
                               : Msg(*notice.ErrorMessage) + QLatin1Char('\n') + reason);
  }
  if (notice.ClearPath) ESciezka->clear();
  if (notice.DeviceTypeIndex) SetDeviceType(*notice.DeviceTypeIndex);
  return load.Recognised();
}

void TFRoot::SetDeviceType(int deviceTypeIndex) {
  DeviceTypeIndex = deviceTypeIndex;
  LTypWysw->setText(DeviceTypeLabel(deviceTypeIndex));
  LTypWysw->setAccessibleName(LTypWysw->text());
}

QString TFRoot::BrowseFolder() const {
  // Everything up to and including the last separator of the current path;
  // a bare name is taken as one beside the program itself. With no path at
  // all (the first start) the user's own folder, where images are downloaded
  // and kept: the program's folder is a system one.
  const QString path = ESciezka->text();
  const int cut = path.lastIndexOf(QLatin1Char('/'));
  if (cut >= 0) return path.left(cut + 1);
  if (path.isEmpty()) return QDir::homePath() + QLatin1Char('/');
  return QFileInfo(ProgramPath()).absolutePath() + QLatin1Char('/');
}

void TFRoot::BSciezkaClick() {
  const bool reportUnknown = !Keyboard().LeftCtrlAndAltHeld();
  TOpenFileRequest request;
  request.owner = this;
  // The description keeps its historical form "Binary file (*BIN) "; the
  // pattern is what the dialog filters with.
  request.filter = Msg(23) + QStringLiteral(" (*") + FirmwareFileExtension +
                   QStringLiteral(") (*.") + FirmwareFileExtension + QLatin1Char(')');
  request.initialFolder = BrowseFolder();
  std::optional<QString> chosen;
  try {
    chosen = OpenFileDialog().Choose(request);
  } catch (const std::bad_alloc&) {
    ShowError(Msg(6));
    return;
  }
  if (!chosen) return;
  ESciezka->setText(*chosen);
  LoadFirmwareImage(reportUnknown);
}
