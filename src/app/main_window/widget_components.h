#pragma once
// The main window seen as the language changer sees it: the window owns every
// component it registered, in creation order, wherever the component sits on
// screen, and the labelled port field owns its caption label "SubLabel".

#include <memory>

#include "lang/component_model.h"

class TFRoot;

// Built afresh for each walk; valid while the window lives.
std::unique_ptr<IComponent> WindowComponentTree(TFRoot& window);
