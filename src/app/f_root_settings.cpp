// PLACEHOLDER: the settings helper replaces this file.
#include "app/f_root.h"
void TFRoot::RestoreSettings() {}
void TFRoot::StoreSettings() {}
void TFRoot::FillPresetList() {}
void TFRoot::SavePreset() {}
void TFRoot::LoadPreset() {}
void TFRoot::DeletePreset() {}
void TFRoot::cbPresetsSelect() {}
void TFRoot::acSaveExecute() {}
void TFRoot::acDeleteExecute() {}
