// A program on kestrel::Serve, as a user builds it against the installed package: it listens for
// ssh and telnet on ports the system picks (the host key, its one argument, made at the start),
// prints where, and stops the server from its start callback, so that a run shows the package
// files link libssh and libtelnet and the server starts and ends cleanly.
#include <kestrel/kestrel.h>
#include <kestrel/run/serve.h>

#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: served HOST_KEY\n";
    return 2;
  }
  kestrel::ServeOptions options;
  options.listen = {"ssh://127.0.0.1:0", "telnet://127.0.0.1:0"};
  options.host_key = argv[1];
  options.log = "-";
  kestrel::Serve(
      options, kestrel::ProgramInfo{"served", "1.0", "A window for each caller."},
      [] { kestrel::MakeWindow(8, 20, 7, 40, kestrel::fnattr(15, 4), 2, 2, 0); }, {},
      [](kestrel::Server& server) {
        for (const kestrel::ListenUrl& url : server.Endpoints()) {
          std::cout << "serving " << kestrel::ListenUrlText(url) << std::endl;
        }
        server.Stop();
      });
  return 0;
}
