/// \file
/// A terminal at the other end of a byte stream (a network connection, a pipe): the bytes both
/// ways, its size and type as its end told them, and the waits for either. The terminal
/// protocol (the writer, the input parser, the queries) runs over it the same way whatever
/// carries the bytes; the server (kestrel/serve/serve.h) gives one for each ssh or telnet caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrel {

/// True for the type names of the terminals of bulletin-board clients (`ansi`, `ansi-bbs`,
/// `syncterm`, `pcansi`, in any case): terminals that show code page 437 bytes as they are and
/// know the ANSI colours, and that are sent neither palette nor colour queries.
bool IsBbsTerminal(std::string_view type);

/// A duplex byte stream to a terminal at its other end, and what is known of that terminal.
///
/// One thread uses a stream at a time (the session's), but for Wake, which any thread may call.
/// Nothing of it blocks but Wait, and Write while more than its bound is waiting to go out.
class TerminalStream {
 public:
  /// The clock of Wait's deadlines.
  using Clock = std::chrono::steady_clock;
  /// What Wait found; more than one may be true.
  struct Events {
    bool readable = false;  ///< bytes wait to be read (Read gives them)
    bool resized = false;   ///< the terminal's size changed since the last Wait
    /// The session should end: the other end went away (then Write fails), or the stream's owner
    /// ends the session (a limit, a shutdown), in which case Write still takes the bytes that
    /// hand the terminal back, for a few seconds.
    bool closed = false;
    bool woken = false;  ///< Wake was called since the last Wait
    /// The terminal was away and is back (the local terminal's process was stopped and is
    /// continued): it may show anything, so everything is drawn afresh.
    bool resumed = false;
  };
  virtual ~TerminalStream() = default;

  /// Blocks until an event or until the clock reaches until (none: no limit; a moment past: it
  /// only looks), and returns what it found (nothing: the time came). Bytes queued by Write go
  /// out meanwhile.
  virtual Events Wait(std::optional<Clock::time_point> until) = 0;
  /// Moves what came from the terminal (as typed: the transport's own bytes taken out) into
  /// into, without blocking, and returns how many bytes; 0: nothing waits (or the stream is
  /// closed).
  virtual std::size_t Read(std::span<char> into) = 0;
  /// Writes bytes to the terminal, or queues what cannot go out at once. The queue is bounded:
  /// while it is over its bound (the bytes taken), Write blocks until it is under, the other end
  /// is gone, or the session's end by the stream's owner is past its grace. False: the other end
  /// is gone or the grace is past (nothing more will go out).
  virtual bool Write(std::string_view bytes) = 0;
  /// How many bytes were written and have not yet gone out (queued, or in the transport's and
  /// the system's buffers). A backend presents only the latest frame while this is high.
  virtual std::size_t Backlog() const = 0;
  /// The terminal's width now, in columns (at least 1).
  virtual int Columns() const = 0;
  /// The terminal's height now, in rows (at least 1).
  virtual int Rows() const = 0;
  /// The terminal's type (TERM) as its end gave it, printable ASCII; "" when unknown.
  virtual std::string Type() const = 0;
  /// True when the terminal takes code page 437 bytes and the ANSI colours and must not be
  /// asked for its palette or colours (a bulletin-board client's, IsBbsTerminal of its Type).
  virtual bool Cp437() const { return IsBbsTerminal(Type()); }
  /// From any thread: the Wait now running, or the next one, returns with woken.
  virtual void Wake() = 0;
};

}  // namespace kestrel
