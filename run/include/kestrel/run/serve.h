/// \file
/// A program served to many callers at once, over ssh and telnet, from one process: each caller
/// gets a run of its own (its machine, its toolkit state, its terminal) on a thread of its own.
/// POSIX hosts only; RunMain's --serve is the same from the command line.
#pragma once

#if defined(_WIN32) || defined(__EMSCRIPTEN__)
#error "kestrel::Serve is for POSIX hosts: no server in the Windows or browser build"
#endif

#include <functional>

#include "kestrel/run/run.h"
#include "kestrel/serve/serve.h"

namespace kestrel {

/// Serves program as options say until SIGTERM or SIGINT (or Server::Stop from the callback
/// given the server), then ends every session (each caller told in one line and handed back)
/// and returns. Each caller's run is a live run of base on the caller's terminal: its speed,
/// pace, colours, charset, palette, mouse, time limit; no signal handled by the run and no
/// recording. The program's messages and the server's are named after info.name. Throws
/// std::invalid_argument or std::runtime_error (ListenUrlError among them) when the server
/// cannot start, naming what and why.
void Serve(const ServeOptions& options, const ProgramInfo& info,
           const std::function<void()>& program, const RunOptions& base = {},
           const std::function<void(Server&)>& started = {});

}  // namespace kestrel
