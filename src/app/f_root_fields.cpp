// PLACEHOLDER: the COM helper replaces this file.
#include "app/f_root.h"
bool TFRoot::EIP1KeyPress(QLineEdit*, const QString&) { return true; }
void TFRoot::EIP1KeyUp(QLineEdit*, int) {}
void TFRoot::EIP1Exit(QLineEdit*) {}
void TFRoot::rbCOMClick() {}
void TFRoot::FillComPortList() {}
void TFRoot::InitialiseFieldHandlers() {}
int TFRoot::SelectedComPortNumber() { return 0; }
SerialLink& TFRoot::ComPort() { return *comPort_; }
