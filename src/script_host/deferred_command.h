// script_host/deferred_command.h: one delayed or assigned command of the
// script host.
//
// AssignCommand and DelayCommand keep the code that the script stored just
// before the action (the VM's saved situation) in a DeferredCommand, with a
// timer of the host's TimerManager that runs it later. The host holds every
// command by a shared reference in one of its two lists: new commands
// (queued, timer stopped) until the main loop's next StartDeferredCommands,
// then armed commands (timer running) until the timer fires, runs the code
// and removes the command, which destroys it and its timer.
//
// The timer's context is the host and its user data the command.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "script_host/timer_manager.h"
#include "script_vm/script_vm.h"

struct DeferredCommand {
  // A copy of the saved situation, its self id replaced by the command's
  // object.
  ScriptSituation situation;
  // Runs the command when it fires; created stopped.
  TimerHandle timer;
  // The timer period in milliseconds; never below 1.
  uint32_t delay = 1;
  // Where the command sits in the host's lists: in the new list until it is
  // started, then (the same node, spliced over) in the armed list.
  std::list<std::shared_ptr<DeferredCommand>>::iterator position;
  bool armed = false;
};

// The delay of DelayCommand(seconds): seconds x 1000 in single precision,
// truncated toward zero. A negative or NaN delay gives 0 (the command then
// runs after 1 millisecond); one of 0xFFFFFFFF milliseconds or more gives
// 0xFFFFFFFE, the longest period a timer can run.
uint32_t DelayCommandMilliseconds(float seconds);
