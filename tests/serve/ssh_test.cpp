// ssh callers, by OpenSSH's client: a session reached in a terminal, sizes and resizes, callers
// with no terminal or a command, what is refused, authorized keys, and the host key's file (also
// made by servers started at once).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <latch>
#include <set>

#include "ssh_client.h"

namespace {

using namespace kestrel;
using namespace kestrel::test;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: here that
// is the test itself, which must stop before it starts a server or ssh.
#define REQUIRE_OPENSSH() \
  if (!HaveOpenSsh()) GTEST_SKIP() << "OpenSSH's client is missing"

// Port 0 lets the system pick a free port, so a test must ask server.Port() for the real one
// before it builds ssh's arguments.
ServeOptions SshOptions() {
  return LoopbackOptions({"ssh://127.0.0.1:0"});
}

// Writes who came and how, then takes one key and says which before it returns.
void GreetAndTakeAKey(TerminalStream& terminal, const CallerInfo& caller) {
  terminal.Write("hello " + caller.user + " " + caller.type + " " + std::to_string(caller.columns) +
                 "x" + std::to_string(caller.rows) + "\r\n");
  // Readable is looked at before closed, so a key that arrives together with the end of the
  // connection is still answered. A read that gives nothing falls through to the closed check and
  // then waits again.
  for (;;) {
    const auto events = terminal.Wait(std::nullopt);
    char key[16];
    if (events.readable && terminal.Read(key) > 0) {
      // One read may bring up to 16 bytes, but only the first is named; the session returns after
      // it.
      terminal.Write(std::string("got ") + key[0] + "\r\n");
      return;
    }
    if (events.closed) return;
  }
}

// The greeting carries back what ssh was told by three ways: "alice" from -l, the type from TERM
// and 100x30 from the pseudo-terminal. One key then lets the session function return, which ssh
// must see as exit status 0.
TEST(SshSessions, ACallerInATerminalReachesTheSession) {
  REQUIRE_OPENSSH();
  RunningServer server(SshOptions(), GreetAndTakeAKey);
  auto arguments = SshArguments(server.Port(), "alice");
  arguments.push_back("127.0.0.1");
  SshInTerminal ssh(arguments, 100, 30, "xterm-256color");
  ASSERT_TRUE(ssh.pty().WaitFor("hello alice xterm-256color 100x30\r\n", kPatience))
      << ssh.pty().Output();
  ssh.pty().Type("x");
  ASSERT_TRUE(ssh.pty().WaitFor("got x", kPatience)) << ssh.pty().Output();
  EXPECT_EQ(ssh.Wait(), 0);
  // Waited for, since ssh's own exit does not show that the server has written its line yet. Field
  // gives an optional, so a field that is missing compares unequal and fails the check.
  const std::string end = server.WaitForLog("end", {{"user", "alice"}});
  EXPECT_EQ(Field(end, "reason"), "the program ended") << end;
  EXPECT_EQ(Field(end, "term"), "xterm-256color");
  EXPECT_EQ(Field(end, "columns"), "100");
  EXPECT_EQ(Field(end, "rows"), "30");
  EXPECT_EQ(Field(end, "bytes_in"), "1");
  EXPECT_EQ(Field(end, "address"), "127.0.0.1");
  EXPECT_EQ(Field(end, "protocol"), "ssh");
}

TEST(SshSessions, TheSizeIsThePseudoTerminalsAndFollowsItsChanges) {
  REQUIRE_OPENSSH();
  struct Case {
    int columns, rows;
    const char* seen;
  };
  // A size of 0x0 becomes the default 80x25, and 65535, the most a winsize can hold, is cut to
  // 1000 each way; 120x40 is within the limits and passes unchanged.
  const Case cases[] = {{0, 0, "80x25"}, {65535, 65535, "1000x1000"}, {120, 40, "120x40"}};
  Seen seen;
  RunningServer server(SshOptions(), Recorder(seen));
  std::size_t i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seen);
    auto arguments = SshArguments(server.Port());
    arguments.push_back("127.0.0.1");
    SshInTerminal ssh(arguments, c.columns, c.rows, "vt220");
    ASSERT_TRUE(ssh.pty().WaitFor("ready", kPatience)) << ssh.pty().Output();
    // Sessions are looked up by their order of arrival. Each case waits for "ready" before the
    // next ssh starts, so session i belongs to case i.
    const Seen::Session session = seen.At(i++);
    EXPECT_EQ(std::to_string(session.caller.columns) + "x" + std::to_string(session.caller.rows),
              c.seen);
    EXPECT_EQ(session.caller.type, "vt220");
    EXPECT_FALSE(session.cp437);
    // Setting the size signals ssh in the terminal's foreground, and ssh passes the new size on.
    // 90x20 differs from every case's first size, so there is always a change to report.
    ssh.Resize(90, 20);
    EXPECT_TRUE(ssh.pty().WaitFor("size 90x20", kPatience)) << ssh.pty().Output();
  }
}

TEST(SshSessions, CallersWithoutATerminalOrWithACommandAreToldHowToConnect) {
  REQUIRE_OPENSSH();
  Seen seen;
  RunningServer server(SshOptions(), Recorder(seen));
  // Each pair holds the arguments added after the common ones, and the words the caller must be
  // shown.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-T", "127.0.0.1"}, "no terminal: connect with ssh -t"},
      {{"127.0.0.1", "cat", "/etc/passwd"}, "commands are not run here: connect with ssh -t"},
  };
  for (const auto& [extra, line] : cases) {
    SCOPED_TRACE(line);
    auto arguments = SshArguments(server.Port());
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const Ran ran = RunToEnd(arguments);
    // Status 1 comes from the server's side of the session; ssh uses 255 for failures of its own,
    // such as a refused login.
    EXPECT_EQ(ran.status, 1) << ran.output;
    EXPECT_NE(ran.output.find("kestrel: " + line), std::string::npos) << ran.output;
    // Had cat been run, the password file's root entry would be in the output.
    EXPECT_EQ(ran.output.find("root:"), std::string::npos) << ran.output;
  }
  // A command with a terminal asked for is no different.
  auto arguments = SshArguments(server.Port());
  // This one needs SshInTerminal: with RunToEnd's /dev/null as input, a single -t would not make
  // ssh ask for a terminal.
  for (const char* a : {"-t", "127.0.0.1", "ls"}) arguments.push_back(a);
  SshInTerminal ssh(arguments, 80, 25);
  EXPECT_TRUE(ssh.pty().WaitFor("commands are not run here", kPatience)) << ssh.pty().Output();
  EXPECT_EQ(ssh.Wait(), 1);
  // Counted after all three callers have ended, so it covers each of them: no session was started
  // for a refused caller.
  EXPECT_EQ(server.CountLog("start"), 0u);
  EXPECT_EQ(server
                .WaitForLog("refused", {{"reason",
                                         "no terminal: connect with ssh -t to see "
                                         "the program"}})
                .empty(),
            false);
}

TEST(SshSessions, SubsystemsAndForwardingsAreRefused) {
  REQUIRE_OPENSSH();
  Seen seen;
  RunningServer server(SshOptions(), Recorder(seen));
  auto subsystem = SshArguments(server.Port());
  // With -s, ssh takes the word after the host as the name of a subsystem and not as a command.
  for (const char* a : {"-s", "127.0.0.1", "sftp"}) subsystem.push_back(a);
  const Ran sftp = RunToEnd(subsystem);
  EXPECT_NE(sftp.status, 0);
  EXPECT_NE(sftp.output.find("subsystem request failed"), std::string::npos) << sftp.output;

  auto forwarding = SshArguments(server.Port());
  // -N asks for no session, and ExitOnForwardFailure makes ssh leave when the forwarding is
  // refused. Without it ssh would stay connected and RunToEnd, which reads until the output ends,
  // would not return.
  for (const char* a :
       {"-N", "-o", "ExitOnForwardFailure=yes", "-R", "0:127.0.0.1:9", "127.0.0.1"}) {
    forwarding.push_back(a);
  }
  const Ran remote = RunToEnd(forwarding);
  EXPECT_NE(remote.status, 0);
  EXPECT_NE(remote.output.find("forwarding failed"), std::string::npos) << remote.output;

  auto stdio = SshArguments(server.Port());  // a direct-tcpip channel, as -L opens
  for (const char* a : {"-W", "127.0.0.1:9", "127.0.0.1"}) stdio.push_back(a);
  const Ran direct = RunToEnd(stdio);
  EXPECT_NE(direct.status, 0);
  EXPECT_NE(direct.output.find("stdio forwarding failed"), std::string::npos) << direct.output;
  // This has to come before the X11 caller below, whose session does start.
  EXPECT_EQ(server.CountLog("start"), 0u);

  // X11 asked for with a terminal: the session goes on without it.
  auto x11 = SshArguments(server.Port());
  for (const char* a : {"-o", "ForwardX11=yes", "-o", "ForwardX11Trusted=yes", "-o",
                        "XAuthLocation=/nonexistent", "127.0.0.1"}) {
    x11.push_back(a);
  }
  // SshInTerminal builds the environment anew from TERM, PATH and HOME, so DISPLAY has to be given
  // here; without it ssh would not ask for X11 at all.
  SshInTerminal ssh(x11, 80, 25, "xterm", {"DISPLAY=127.0.0.1:93"});
  EXPECT_TRUE(ssh.pty().WaitFor("ready", kPatience)) << ssh.pty().Output();
  EXPECT_TRUE(ssh.pty().WaitFor("X11 forwarding request failed", kPatience)) << ssh.pty().Output();
}

TEST(SshSessions, WithAuthorizedKeysOnlyTheirKeysLogIn) {
  REQUIRE_OPENSSH();
  ScratchDir keys;
  const std::string allowed = MakeKey(keys / "allowed");
  const std::string other = MakeKey(keys / "other");
  {
    // The end of this block closes the file and so flushes it, before the server is given its
    // path.
    std::ifstream pub(allowed + ".pub");
    std::ofstream file(keys / "authorized_keys");
    // The comment line ahead of the key also checks that such lines are passed over.
    file << "# the test's key\n" << pub.rdbuf();
  }
  ServeOptions options = SshOptions();
  options.authorized_keys = keys / "authorized_keys";
  Seen seen;
  RunningServer server(options, Recorder(seen));
  // Tries a login with one key alone: IdentitiesOnly keeps ssh to the -i key, and the common
  // arguments rule out an agent and questions. With -T no session starts, so the status tells the
  // outcome: 1 after a login, 255 without one.
  auto with_key = [&](const std::string& key) {
    auto arguments = SshArguments(server.Port());
    for (const std::string& a :
         {std::string("-i"), key, std::string("-o"), std::string("IdentitiesOnly=yes"),
          std::string("-T"), std::string("127.0.0.1")}) {
      arguments.push_back(a);
    }
    return RunToEnd(arguments);
  };
  const Ran in = with_key(allowed);
  EXPECT_EQ(in.status, 1) << in.output;  // logged in: told to ask for a terminal
  EXPECT_NE(in.output.find("connect with ssh -t"), std::string::npos) << in.output;
  const Ran out = with_key(other);
  EXPECT_EQ(out.status, 255) << out.output;
  EXPECT_NE(out.output.find("Permission denied (publickey)"), std::string::npos) << out.output;
  // No key at all: "none" is not enough.
  auto none = SshArguments(server.Port());
  for (const char* a : {"-o", "PubkeyAuthentication=no", "-T", "127.0.0.1"}) none.push_back(a);
  EXPECT_EQ(RunToEnd(none).status, 255);
  EXPECT_FALSE(server.WaitForLog("error", {{"reason", "the caller left"}}).empty());
  // Three refused keys are as many attempts as a caller has: the fourth is never asked.
  auto many = SshArguments(server.Port());
  for (int i = 0; i < 4; ++i) {
    many.push_back("-i");
    many.push_back(MakeKey(keys / ("wrong" + std::to_string(i))));
  }
  for (const char* a : {"-o", "IdentitiesOnly=yes", "-T", "127.0.0.1"}) many.push_back(a);
  // ssh gives 255 for a plain denial too, so it is the reason in the log that shows the limit was
  // reached.
  EXPECT_EQ(RunToEnd(many).status, 255);
  EXPECT_FALSE(
      server.WaitForLog("error", {{"reason", "too many failed authentication attempts"}}).empty());
}

TEST(SshHostKey, AMissingKeyIsMadeForTheOwnerAlone) {
  RunningServer server(SshOptions(), GreetAndTakeAKey);
  const std::string path = server.dir() / "host_key";
  struct stat st {};
  // lstat does not follow links, so a link in the key's place would fail the regular file check.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask drops the file type and keeps the permission and special bits: 0100600 becomes 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string made = server.WaitForLog("host key made");
  // rfind from position 0 can match only at the start, so this tests a prefix; a missing field
  // becomes "" and fails.
  EXPECT_EQ(Field(made, "fingerprint").value_or("").rfind("SHA256:", 0), 0u) << made;
  // The same key at the next start.
  server.Stop();
  ServeOptions again = SshOptions();
  again.host_key = path;
  // A log of its own, as the first server's log already has a "host key made" line that would
  // spoil the search below.
  again.log = server.dir() / "log2.jsonl";
  Server second(again, GreetAndTakeAKey);
  std::ifstream log(again.log);
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("host key made"), std::string::npos);
  EXPECT_NE(text.find(*Field(made, "fingerprint")), std::string::npos) << text;
}

// Servers started at the same moment on one key file that is not there yet (instances of one
// service at their first start) all come up, with the one key that one of them made.
TEST(SshHostKey, ServersStartedAtOnceShareTheKeyOneOfThemMade) {
  ScratchDir dir;
  constexpr int kServers = 4;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string key = dir / ("key" + std::to_string(round));
    // problems has its full size before the threads start, so each thread writes only its own
    // element and needs no lock.
    std::vector<std::string> logs, problems(kServers);
    for (int i = 0; i < kServers; ++i) {
      logs.push_back(dir / ("log" + std::to_string(round) + "-" + std::to_string(i)));
    }
    std::latch go(kServers);
    std::vector<std::thread> servers;
    for (int i = 0; i < kServers; ++i) {
      // i is captured by value because the loop goes on changing it; the rest is by reference and
      // outlives the threads, which are joined within the round.
      servers.emplace_back([&, i] {
        ServeOptions options = SshOptions();
        options.host_key = key;
        options.log = logs[i];
        // The options are ready before this point, so the last of the four arrivals releases all
        // the threads straight into the constructor, where the race for the key file is.
        go.arrive_and_wait();
        // An exception that left the thread's function would end the whole test program, so its
        // text is kept and checked after the join.
        try {
          Server server(options, GreetAndTakeAKey);
        } catch (const std::exception& e) {
          problems[i] = e.what();
        }
      });
    }
    for (std::thread& t : servers) t.join();
    std::set<std::string> fingerprints;
    int made = 0;
    for (int i = 0; i < kServers; ++i) {
      EXPECT_EQ(problems[i], "");
      std::ifstream log(logs[i]);
      for (std::string line; std::getline(log, line);) {
        if (Field(line, "event") == "host key")
          fingerprints.insert(Field(line, "fingerprint").value_or(""));
        // Adds 1 for a matching line and 0 for others, summed over all four logs: exactly one
        // server may have made the key.
        made += Field(line, "event") == "host key made";
      }
    }
    EXPECT_EQ(fingerprints.size(), 1u);
    EXPECT_EQ(made, 1);
  }
  // Nothing but the keys and the logs is left in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name.rfind("key", 0) == 0 || name.rfind("log", 0) == 0) << name;
    // A leftover such as "key3.new-1" begins with "key" and would pass the check above, so it is
    // looked for by itself.
    EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
  }
}

TEST(SshHostKey, AKeyOthersMayReadOrALinkIsRefusedWithWords) {
  ScratchDir dir;
  ServeOptions options = SshOptions();
  options.log = dir / "log.jsonl";
  options.host_key = dir / "made";
  { Server make(options, GreetAndTakeAKey); }
  const std::string open_key = dir / "open";
  std::filesystem::copy_file(options.host_key, open_key);
  ::chmod(open_key.c_str(), 0644);
  const std::string link = dir / "link";
  // The link leads to the good key made above, so only its being a link can be the ground for
  // refusal.
  std::filesystem::create_symlink(options.host_key, link);
  const std::pair<std::string, std::string> cases[] = {
      {open_key, "may be read or written by others (mode 0644)"},
      {link, "is a symbolic link"},
      {dir.path(), "is not a regular file"},
  };
  for (const auto& [path, words] : cases) {
    SCOPED_TRACE(path);
    options.host_key = path;
    try {
      Server refused(options, GreetAndTakeAKey);
      // Reached only when the constructor did not throw; the failure is recorded and the remaining
      // cases still run.
      ADD_FAILURE() << "taken";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat(open_key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // left as it was
}

}  // namespace
