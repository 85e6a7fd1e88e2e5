// PLACEHOLDER: the language helper replaces this file.
#include "app/f_root.h"
void TFRoot::RegisterLanguages() {}
void TFRoot::ChooseStartLanguage() {}
void TFRoot::acPLExecute() {}
void TFRoot::acENExecute() {}
