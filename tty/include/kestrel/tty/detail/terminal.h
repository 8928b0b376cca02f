/// \file
/// The POSIX terminal as a session's backend: a program on the emulated PC shown in the terminal
/// it was started in. Raw mode for as long as it lives; every way out, and every signal that
/// ends or stops the process, hands the terminal back as it was (its palette too); a resize or a
/// resume draws everything afresh. Each backend's terminal state is its own: two runs on two
/// terminals never touch each other's, and one terminal has one run at a time, in this process
/// and across processes (an advisory lock on the terminal's device, for as long as the run
/// lives). A run with the signal handlers has their ending ones run on an alternate signal stack
/// on its thread (its own unless the thread has one), so that a stack overflow there hands the
/// terminal back too.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "kestrel/term/detail/live.h"
#include "kestrel/term/detail/session.h"
#include "kestrel/term/frame.h"
#include "kestrel/term/screen_writer.h"

namespace kestrel::kestrel_internal {

/// How the terminal backend runs: what every live run asks for (its stream left out: the
/// terminal is the descriptors'), and what a test may fix besides.
struct TerminalOptions : LiveRequest {
  /// What the terminal offers; from the terminfo entry of TERM when not given.
  std::optional<TerminalCapabilities> capabilities;
  /// The reports in SGR's encoding (1006) as well as the older one; from the terminfo entry of
  /// TERM when not given (SGR unless the entry names the older encoding alone, or in tmux).
  std::optional<bool> mouse_sgr;
};

/// Takes the terminal (raw mode, the signal handlers, the first bytes); the backend hands it
/// back when it goes. Throws TerminalRefused when another live run has the terminal or the
/// signal handlers, std::runtime_error when the terminal cannot be taken; either way everything
/// taken on the way is handed back (mode, handlers, mask, alternate stack, claim and lock).
std::unique_ptr<SessionBackend> OpenTerminal(const TerminalOptions& options);

/// The terminal protocol over a terminal at the other end of stream (borrowed for as long as
/// the backend lives): its colours and what it offers from the terminfo entry of its type, UTF-8
/// (code page 437 bytes and no queries for a bulletin-board client's), the palette and mouse as
/// asked. The bytes that hand it back are written when the backend goes. Throws
/// std::runtime_error when the stream can no longer be written to.
std::unique_ptr<SessionBackend> OpenStreamTerminal(TerminalStream& stream,
                                                   const LiveRequest& request);

}  // namespace kestrel::kestrel_internal
