// A telnet caller's terminal as a TerminalStream, over libtelnet: the server's options offered
// (ECHO, SGA, BINARY both ways) and the client's asked for (NAWS for the size, TTYPE for the
// type), IAC escaped both ways, CR NUL and CR LF taken as the CR of Enter.
#pragma once

#include <string>
#include <string_view>

#include "connection.h"

struct telnet_t;
union telnet_event_t;

namespace kestrel::kestrel_internal {

class TelnetStream : public StreamCore {
 public:
  // On the connected socket (made non-blocking here; closed through control).
  TelnetStream(ConnectionControl& control, StreamSettings settings);
  ~TelnetStream() override;

  // Offers and asks for the options, then waits for the client to tell its size and type
  // until answer_until (or login_until, when sooner): one that has not told them by then is
  // 80x25 and "ansi". False when the caller went away, its input was bad or the server ended
  // the connection meanwhile (Failure, or the control's end, says which).
  bool Negotiate(Clock::time_point answer_until, Clock::time_point login_until);
  // The connection's end: line (if not empty) on a line of its own, what is queued sent for a
  // moment at most, and the socket closed.
  void Finish(std::string_view line);

  bool Write(std::string_view bytes) override;
  std::size_t Backlog() const override;

 private:
  void Exchange() override;
  void Block(int timeout_ms) override { Pump(timeout_ms); }
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Event(const telnet_event_t& event);
  void Arrive(std::string_view data);
  // Looks at the bytes as they come for the client's refusals of what the server asked (IAC
  // WONT NAWS, IAC WONT TTYPE), which libtelnet takes without telling.
  void WatchRefusals(std::string_view bytes);
  // Waits for the socket (reads what comes, writes what is queued) or the wake pipe, at most
  // timeout_ms (-1: no limit).
  void Pump(int timeout_ms);
  void Receive();
  void Send();
  std::size_t Queued() const { return out_.size() - out_at_; }

  int socket_;
  telnet_t* telnet_ = nullptr;
  std::string out_;  // what is to go out
  std::size_t out_at_ = 0;
  bool after_cr_ = false;  // the last byte given to the session was a CR
  bool size_told_ = false, type_told_ = false;
  enum class Watch { kData, kIac, kOption, kSub, kSubIac } watch_ = Watch::kData;
  unsigned char watch_verb_ = 0;
};

}  // namespace kestrel::kestrel_internal
