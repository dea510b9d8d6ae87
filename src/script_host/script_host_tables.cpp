// script_host/script_host_tables.cpp: the talk-table and 2DA actions, which
// read game data through the resource manager.
//
// Texts are pushed as the resource manager left them: the empty text when
// nothing was found or the table is unavailable, a cell's own text otherwise
// (a "****" cell included). The 2DA services catch and report their own
// failures; a text lying outside its talk table raises, and OnExecuteAction
// reports it and aborts the script.
#include <cassert>
#include <cstdint>
#include <string>

#include "resources/resource_manager.h"
#include "script_host/action_helpers.h"

namespace {

// The application always gives the host a resource manager; a host made
// without one (tests of other actions) must not reach these rows.
ResourceManager& Manager(ResourceManager* resources) {
  assert(resources != nullptr && "the talk-table and 2DA actions need a resource manager");
  return *resources;
}

// Row and column counts come from files far below 2^31 lines.
int32_t CountAsInt(size_t count) { return static_cast<int32_t>(count); }

}  // namespace

// GetStringByStrRef(int strref, int gender = 0): the gender is popped when
// given and has no effect.
QRL_ACTION(GetStringByStrRef) {
  uint32_t strref = static_cast<uint32_t>(stack.PopInt());
  if (argc >= 2) stack.PopInt();
  std::string text;
  Manager(resources_).StrRefToString(strref, text);
  stack.PushString(text);
}

// Get2DAString(string table, string column, int row): a negative row is the
// unsigned number of the same bits, which no table has.
QRL_ACTION(Get2DAString) {
  std::string table = stack.PopString();
  std::string column = stack.PopString();
  uint32_t row = static_cast<uint32_t>(stack.PopInt());
  std::string text;
  Manager(resources_).Get2DAString(table, column, row, text);
  stack.PushString(text);
}

QRL_ACTION(GetNum2DARows) { stack.PushInt(CountAsInt(Manager(resources_).Get2DARowCount(stack.PopString()))); }

QRL_ACTION(GetNum2DAColumns) {
  stack.PushInt(CountAsInt(Manager(resources_).Get2DAColumnCount(stack.PopString())));
}

QRL_ACTION(Clear2DACache) { Manager(resources_).Clear2DACache(); }
