// script_host/script_host_fixed.cpp: game queries answered with fixed values,
// and actions that only consume their arguments.
#include "script_host/action_helpers.h"

QRL_ACTION(DoSinglePlayerAutoSave) {}
QRL_ACTION(SpawnScriptDebugger) {}

QRL_ACTION(GetGameDifficulty) { stack.PushInt(0); }
QRL_ACTION(GetIsSinglePlayer) { stack.PushInt(0); }
QRL_ACTION(GetOnePartyMode) { stack.PushInt(0); }
QRL_ACTION(GetTalkTableLanguage) { stack.PushInt(0); }

QRL_ACTION(GetPartyName) { stack.PushString("default-party-name"); }
QRL_ACTION(GetPartyMotto) { stack.PushString("default-party-motto"); }

QRL_ACTION(PackCampaignDatabase) { stack.PopString(); }

QRL_ACTION(GetSoundFileDuration) {
  stack.PopString();
  stack.PushInt(0);
}

namespace {

// The three strings and the int that every QRLX action takes first.
void PopQrlxKey(QRScriptStack& stack) {
  stack.PopString();
  stack.PopString();
  stack.PopString();
  stack.PopInt();
}

}  // namespace

QRL_ACTION(QRLXGetInt) {
  PopQrlxKey(stack);
  stack.PushInt(0);
}

QRL_ACTION(QRLXGetFloat) {
  PopQrlxKey(stack);
  stack.PushFloat(0.0f);
}

QRL_ACTION(QRLXGetString) {
  PopQrlxKey(stack);
  stack.PushString("");
}

QRL_ACTION(QRLXSetInt) {
  PopQrlxKey(stack);
  stack.PopInt();
}

QRL_ACTION(QRLXSetFloat) {
  PopQrlxKey(stack);
  stack.PopFloat();
}

QRL_ACTION(QRLXSetString) {
  PopQrlxKey(stack);
  stack.PopString();
}
