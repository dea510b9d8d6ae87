// app/file_options.h: the files a run's options name, checked before
// anything runs.
#pragma once

#include <optional>
#include <string>

class AppParameters;

// The message refusing the run when two options name one file (the same
// path, or the same file through another name or a link), which the run
// would otherwise overwrite or mix: -world, -calllog, -log and -saveworld.
// -world and -saveworld naming one file is the usual way to keep a world
// from run to run, and allowed: the save replaces the file whole at the
// end. Nothing when every file is its own.
std::optional<std::string> SharedFileMessage(const AppParameters& settings);
